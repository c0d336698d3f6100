#include "radio/radio_harxon_mini.h"

#include "uhf_channels.h"

namespace {

constexpr double kMinFreq = 410.0;
constexpr double kMaxFreq = 470.0;
constexpr int kProtocols[] = {0, 1, 3, 4, 5};
constexpr int kAirBauds[] = {4800, 8000, 9600, 16000, 19200};

}  // namespace

CRadioHarxonM* CRadioHarxonM::GetInstance() {
    static CRadioHarxonM* const instance = new CRadioHarxonM;
    return instance;
}

CRadioHarxonM::CRadioHarxonM() {
    _maxfreq = kMaxFreq;
    _minfreq = kMinFreq;
    initFreqList();
    initProtList();
    initAirbaudList();
    _chan = 0;
    _rxfreq = GetFreqByChan(0);
    _txfreq = GetFreqByChan(_chan);
}

void CRadioHarxonM::initFreqList() { AssembleFreqList(kUhfBuiltInChannels); }
void CRadioHarxonM::initProtList() { _protlist.assign(std::begin(kProtocols), std::end(kProtocols)); }
void CRadioHarxonM::initAirbaudList() { _airbaudlist.assign(std::begin(kAirBauds), std::end(kAirBauds)); }
