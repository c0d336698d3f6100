// The IMU, tilt and bubble data path: bring-up, the data messages of the
// tilt calculation and the bubble, GGA rewriting and the fusion watch.

#include "controller/korvan_rtk.h"
#include "controller/not_built.h"

int CKorvanRTK::initImuDevice() { RX_NOT_BUILT(-1); }
int CKorvanRTK::initTiltCalc() { RX_NOT_BUILT(-1); }
int CKorvanRTK::initBubbleStat() { RX_NOT_BUILT(-1); }
int CKorvanRTK::procImuData(std::shared_ptr<CDataMsg>) { RX_NOT_BUILT(-1); }
int CKorvanRTK::procTiltData(std::shared_ptr<CDataMsg>) { RX_NOT_BUILT(-1); }
int CKorvanRTK::procBubbleData(std::shared_ptr<CDataMsg>) { RX_NOT_BUILT(-1); }
int CKorvanRTK::procMcuData(std::shared_ptr<CDataMsg>) { RX_NOT_BUILT(-1); }
int CKorvanRTK::procImuResetHandle(int) { RX_NOT_BUILT(-1); }
bool CKorvanRTK::syncNmeaTilt(std::shared_ptr<CMsg>) { RX_NOT_BUILT(false); }
int CKorvanRTK::NmeaTiltTimeChk(double, uint32_t) { RX_NOT_BUILT(-1); }
void CKorvanRTK::checkFusionData() { RX_NOT_BUILT(); }
