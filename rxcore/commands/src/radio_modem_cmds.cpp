// Radio and modem configuration commands.

#include "controller/korvan_rtk.h"
#include "controller/not_built.h"

int CKorvanRTK::procRadioCfgReq(CStrParser&, int) { RX_NOT_BUILT(-1); }
int CKorvanRTK::procRadioFreqList(CStrParser&, int) { RX_NOT_BUILT(-1); }
int CKorvanRTK::procRadioFreqReq(int) { RX_NOT_BUILT(-1); }
int CKorvanRTK::procModemCfgReq(CStrParser&, int) { RX_NOT_BUILT(-1); }
