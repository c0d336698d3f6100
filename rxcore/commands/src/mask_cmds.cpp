// Satellite-system mask and elevation cut-off commands.

#include "controller/korvan_rtk.h"
#include "controller/not_built.h"

int CKorvanRTK::procMaskReq(CStrParser&, int) { RX_NOT_BUILT(-1); }
int CKorvanRTK::procMaskStat(int) { RX_NOT_BUILT(-1); }
int CKorvanRTK::restoreGnssMask() { RX_NOT_BUILT(-1); }
int CKorvanRTK::procEcutoffReq(CStrParser&, int) { RX_NOT_BUILT(-1); }
