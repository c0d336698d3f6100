// Results of the IMU tilt calibration.

#include "controller/korvan_rtk.h"
#include "controller/not_built.h"

int CKorvanRTK::procTiltCalib(int, const char*, int) { RX_NOT_BUILT(-1); }
