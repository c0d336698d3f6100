// Language, battery change, reset, shutdown, upgrade and VRS commands.

#include "controller/korvan_rtk.h"
#include "controller/not_built.h"

int CKorvanRTK::procLangSet(CStrParser&, int) { RX_NOT_BUILT(-1); }
int CKorvanRTK::procChangeBatReq(CStrParser&, int) { RX_NOT_BUILT(-1); }
int CKorvanRTK::procFactoryRst(CStrParser&, int) { RX_NOT_BUILT(-1); }
int CKorvanRTK::procShutdown(CStrParser&, int) { RX_NOT_BUILT(-1); }
int CKorvanRTK::procUpgradeReq(CStrParser&, int) { RX_NOT_BUILT(-1); }
int CKorvanRTK::procStreamVRSReq(CStrParser&, int) { RX_NOT_BUILT(-1); }
int CKorvanRTK::procDisplayReq(CStrParser&, int) { RX_NOT_BUILT(-1); }
int CKorvanRTK::procVersionUpdate(CStrParser&, int) { RX_NOT_BUILT(-1); }
