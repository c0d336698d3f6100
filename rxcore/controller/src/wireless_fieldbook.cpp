// Wireless settings, the wireless start and reset, and the field-book
// link manager with its serial client.

#include "controller/korvan_rtk.h"
#include "controller/not_built.h"

int CKorvanRTK::initWifiConfig() { RX_NOT_BUILT(-1); }
int CKorvanRTK::initWiFi() { RX_NOT_BUILT(-1); }
int CKorvanRTK::initHbAdapter() { RX_NOT_BUILT(-1); }
int CKorvanRTK::initBluetooth() { RX_NOT_BUILT(-1); }
void CKorvanRTK::CreateSerialClient() { RX_NOT_BUILT(); }
void CKorvanRTK::resetWifi() { RX_NOT_BUILT(); }
