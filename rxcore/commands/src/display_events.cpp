// Display events and queries.

#include "controller/korvan_rtk.h"
#include "controller/not_built.h"

int CKorvanRTK::procUICmd(int, char*, int) { RX_NOT_BUILT(-1); }
