// The data outputs: switches and mask, the TCP cast server, the NTRIP
// caster, the serial output and the TCP push start.

#include "controller/korvan_rtk.h"
#include "controller/not_built.h"

uint32_t CKorvanRTK::updateDataOutCfg(bool) { RX_NOT_BUILT(0); }
int CKorvanRTK::initNetSrv() { RX_NOT_BUILT(-1); }
int CKorvanRTK::initNtripCast() { RX_NOT_BUILT(-1); }
int CKorvanRTK::initRtkSerial(unsigned, unsigned) { RX_NOT_BUILT(-1); }
int CKorvanRTK::initDataOut() { RX_NOT_BUILT(-1); }
