// The hardware configuration taken from the device information.

#include "controller/korvan_rtk.h"
#include "controller/not_built.h"

int CKorvanRTK::initDeviceInfo() { RX_NOT_BUILT(-1); }
