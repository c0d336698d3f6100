// The mode command.

#include "controller/korvan_rtk.h"
#include "controller/not_built.h"

int CKorvanRTK::procModeCfg(CStrParser&, int) { RX_NOT_BUILT(-1); }
