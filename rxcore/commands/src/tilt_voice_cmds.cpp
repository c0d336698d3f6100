// Tilt, bubble and voice commands and their reports.

#include "controller/korvan_rtk.h"
#include "controller/not_built.h"

int CKorvanRTK::procTiltCfg(CStrParser&, int) { RX_NOT_BUILT(-1); }
int CKorvanRTK::updateTiltStat(int) { RX_NOT_BUILT(-1); }
int CKorvanRTK::updateTiltCalibStat(int) { RX_NOT_BUILT(-1); }
int CKorvanRTK::procBubbleCfg(CStrParser&, int) { RX_NOT_BUILT(-1); }
int CKorvanRTK::procVoiceCfg(CStrParser&, int) { RX_NOT_BUILT(-1); }
int CKorvanRTK::updateVoiceStat(int) { RX_NOT_BUILT(-1); }
