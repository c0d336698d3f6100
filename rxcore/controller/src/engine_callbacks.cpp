// The callbacks of an on-board RTK engine.

#include "controller/korvan_rtk.h"
#include "controller/not_built.h"

void CKorvanRTK::ZentaRtkNmeaCallback(void*, char*, int) { RX_NOT_BUILT(); }
void CKorvanRTK::ZentaRtkLogbCallback(void*, char*, int) { RX_NOT_BUILT(); }
void CKorvanRTK::ZentaRtkDebugCallback(void*, char*, int) { RX_NOT_BUILT(); }
