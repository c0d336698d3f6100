// The base and rover link commands.

#include "controller/korvan_rtk.h"
#include "controller/not_built.h"

int CKorvanRTK::procBaselink(CStrParser&, int) { RX_NOT_BUILT(-1); }
int CKorvanRTK::procRoverlink(CStrParser&, int) { RX_NOT_BUILT(-1); }
