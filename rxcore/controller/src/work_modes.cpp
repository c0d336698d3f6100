// The work modes: the switch request and the base, rover, single and idle
// switches.

#include "controller/korvan_rtk.h"
#include "controller/not_built.h"

int CKorvanRTK::setWorkMode(int) { RX_NOT_BUILT(-1); }
int CKorvanRTK::setBaseMode() { RX_NOT_BUILT(-1); }
int CKorvanRTK::setRoverMode() { RX_NOT_BUILT(-1); }
int CKorvanRTK::setSingleMode() { RX_NOT_BUILT(-1); }
int CKorvanRTK::setIdleMode() { RX_NOT_BUILT(-1); }
