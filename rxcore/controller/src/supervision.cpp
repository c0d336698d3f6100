// The supervision step the main thread runs once a second, and the
// stand-alone checks beside it.

#include "controller/korvan_rtk.h"
#include "controller/not_built.h"

int CKorvanRTK::Process() {
    ++m_supervision.counter;
    return m_runStatus;
}

int CKorvanRTK::checkGnss() { RX_NOT_BUILT(-1); }
int CKorvanRTK::checkRadio() { RX_NOT_BUILT(-1); }
int CKorvanRTK::checkNtrip() { RX_NOT_BUILT(-1); }
int CKorvanRTK::checkInput() { RX_NOT_BUILT(-1); }
int CKorvanRTK::checkModem() { RX_NOT_BUILT(-1); }
int CKorvanRTK::checkBtle() { RX_NOT_BUILT(-1); }
int CKorvanRTK::checkModemStat() { RX_NOT_BUILT(-1); }
int CKorvanRTK::checkSRecdStat() { RX_NOT_BUILT(-1); }
int CKorvanRTK::checkNtripStat() { RX_NOT_BUILT(-1); }
