// The receiver's own devices: LEDs, power key, display, web channel, voice
// prompts, the GNSS board's first initialisation, static recording and the
// two resets.

#include "controller/korvan_rtk.h"
#include "controller/not_built.h"

int CKorvanRTK::initLedStat() { RX_NOT_BUILT(-1); }
int CKorvanRTK::initInput() { RX_NOT_BUILT(-1); }
int CKorvanRTK::initGnss() { RX_NOT_BUILT(-1); }
int CKorvanRTK::initStaticRecd() { RX_NOT_BUILT(-1); }
int CKorvanRTK::initMainUI(int) { RX_NOT_BUILT(-1); }
int CKorvanRTK::initWebIntf() { RX_NOT_BUILT(-1); }
int CKorvanRTK::initAudioDev() { RX_NOT_BUILT(-1); }
int CKorvanRTK::initKorvanRtk() { RX_NOT_BUILT(-1); }
int CKorvanRTK::startStaticRecd(bool) { RX_NOT_BUILT(-1); }
void CKorvanRTK::sysReset(int) { RX_NOT_BUILT(); }
