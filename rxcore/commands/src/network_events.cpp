// Network events and the firmware upgrade.

#include "controller/korvan_rtk.h"
#include "controller/not_built.h"

int CKorvanRTK::procNetCmd(int, int, char*, int) { RX_NOT_BUILT(-1); }
