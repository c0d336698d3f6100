// Debug and traffic-dump commands.

#include "controller/korvan_rtk.h"
#include "controller/not_built.h"

int CKorvanRTK::procDebugCmd(CStrParser&, int) { RX_NOT_BUILT(-1); }
int CKorvanRTK::procLogDumpReq(CStrParser&, int) { RX_NOT_BUILT(-1); }
int CKorvanRTK::restoreLogDumpCfg() { RX_NOT_BUILT(-1); }
