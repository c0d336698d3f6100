// The UHF radio and the cellular modem.

#include "controller/korvan_rtk.h"
#include "controller/not_built.h"

int CKorvanRTK::initRadio() { RX_NOT_BUILT(-1); }
int CKorvanRTK::openRadio() { RX_NOT_BUILT(-1); }
int CKorvanRTK::initRadioIn() { RX_NOT_BUILT(-1); }
int CKorvanRTK::initRadioOut() { RX_NOT_BUILT(-1); }
int CKorvanRTK::initModem() { RX_NOT_BUILT(-1); }
void CKorvanRTK::openModem() { RX_NOT_BUILT(); }
void CKorvanRTK::closeModem() { RX_NOT_BUILT(); }
int CKorvanRTK::sendModemCmdMsg(int) { RX_NOT_BUILT(-1); }
