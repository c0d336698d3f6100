// Login, version, device information and diagnosis commands.

#include "controller/korvan_rtk.h"
#include "controller/not_built.h"

int CKorvanRTK::procVersionReq(CStrParser&, int) { RX_NOT_BUILT(-1); }
int CKorvanRTK::procVersionExeReq(CStrParser&, int) { RX_NOT_BUILT(-1); }
int CKorvanRTK::procDevinfoReq(CStrParser&, int) { RX_NOT_BUILT(-1); }
int CKorvanRTK::procModemStatReq(CStrParser&, int) { RX_NOT_BUILT(-1); }
int CKorvanRTK::procSysDiagReq(CStrParser&, int) { RX_NOT_BUILT(-1); }
