// RTK quality, antenna and datum commands and the coordinate system
// reports.

#include "controller/korvan_rtk.h"
#include "controller/not_built.h"

int CKorvanRTK::procRtkQualCfg(CStrParser&, int) { RX_NOT_BUILT(-1); }
int CKorvanRTK::updateRtkQualStat(int) { RX_NOT_BUILT(-1); }
int CKorvanRTK::procRtkReset(CStrParser&, int) { RX_NOT_BUILT(-1); }
int CKorvanRTK::procGnssRst(CStrParser&, int) { RX_NOT_BUILT(-1); }
int CKorvanRTK::procThisAntennaReq(CStrParser&, int) { RX_NOT_BUILT(-1); }
int CKorvanRTK::procThisAntennaStat(int) { RX_NOT_BUILT(-1); }
int CKorvanRTK::procRtkAntReq(CStrParser&, int) { RX_NOT_BUILT(-1); }
int CKorvanRTK::procRtkAntennaStat(int) { RX_NOT_BUILT(-1); }
int CKorvanRTK::procUserdatumCmd(CStrParser&, int) { RX_NOT_BUILT(-1); }
int CKorvanRTK::updateRtcmTransParam(const RtcmTransParam_tag*, int) { RX_NOT_BUILT(-1); }
int CKorvanRTK::updateRtcmOffsetParam(const RtcmTransParam_tag*, int) { RX_NOT_BUILT(-1); }
