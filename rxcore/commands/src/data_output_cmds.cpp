// The NMEA output and data output commands and their reports.

#include "controller/korvan_rtk.h"
#include "controller/not_built.h"

int CKorvanRTK::procNmeaoutReq(CStrParser&, int) { RX_NOT_BUILT(-1); }
int CKorvanRTK::procDataCastReq(CStrParser&, int) { RX_NOT_BUILT(-1); }
int CKorvanRTK::procNmeaoutStat(int) { RX_NOT_BUILT(-1); }
int CKorvanRTK::procDataCastStat(int) { RX_NOT_BUILT(-1); }
