// Wireless, serial port and source-table commands.

#include "controller/korvan_rtk.h"
#include "controller/not_built.h"

int CKorvanRTK::procWifiCfgReq(CStrParser&, int) { RX_NOT_BUILT(-1); }
int CKorvanRTK::procWifiStat(int) { RX_NOT_BUILT(-1); }
int CKorvanRTK::procLostWifiReq(CStrParser&, int) { RX_NOT_BUILT(-1); }
int CKorvanRTK::procSerialModeReq(CStrParser&, int) { RX_NOT_BUILT(-1); }
int CKorvanRTK::procSerialSwitchReq(CStrParser&, int) { RX_NOT_BUILT(-1); }
int CKorvanRTK::procSrcTblReq(CStrParser&, int) { RX_NOT_BUILT(-1); }
