#include "radio/radio_harxon.h"

#include "logging/logger_helper.h"
#include "uhf_channels.h"

namespace {

constexpr double kMinFreq = 410.0;
constexpr double kMaxFreq = 470.0;
constexpr int kProtocols[] = {0, 1, 3, 4, 5};
constexpr int kAirBauds[] = {4800, 9600, 19200};

}  // namespace

CRadioHarxon* CRadioHarxon::GetInstance() {
    static CRadioHarxon* const instance = new CRadioHarxon;
    return instance;
}

CRadioHarxon::CRadioHarxon() {
    _minfreq = kMinFreq;
    _maxfreq = kMaxFreq;
    initFreqList();
    RTK_LOGD("init freqlist ok. size:%d", GetNumChans());
    initProtList();
    RTK_LOGD("init protlist ok.");
    initAirbaudList();
    RTK_LOGD("init airbaudlist ok.");
}

void CRadioHarxon::initFreqList() { AssembleFreqList(kUhfBuiltInChannels); }
void CRadioHarxon::initProtList() { _protlist.assign(std::begin(kProtocols), std::end(kProtocols)); }
void CRadioHarxon::initAirbaudList() { _airbaudlist.assign(std::begin(kAirBauds), std::end(kAirBauds)); }
