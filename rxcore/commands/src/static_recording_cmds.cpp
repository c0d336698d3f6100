// Static recording commands.

#include "controller/korvan_rtk.h"
#include "controller/not_built.h"

int CKorvanRTK::procStaticRecd(CStrParser&, int) { RX_NOT_BUILT(-1); }
int CKorvanRTK::procStaticReq(CStrParser&, int, int) { RX_NOT_BUILT(-1); }
int CKorvanRTK::procStopGoReq(CStrParser&, int) { RX_NOT_BUILT(-1); }
int CKorvanRTK::procMeasureReq(CStrParser&, int) { RX_NOT_BUILT(-1); }
