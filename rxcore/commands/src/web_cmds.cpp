// Messages of the web application.

#include "controller/korvan_rtk.h"
#include "controller/not_built.h"

int CKorvanRTK::procWebCmd(int, char*, int) { RX_NOT_BUILT(-1); }
