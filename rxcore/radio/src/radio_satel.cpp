#include "radio/radio_satel.h"

#include "uhf_channels.h"

namespace {

constexpr double kMinFreq = 403.0;
constexpr double kMaxFreq = 473.0;
constexpr int kProtocols[] = {1, 4, 6, 7, 8, 9};
constexpr int kAirBauds[] = {9600, 14400};

}  // namespace

CRadioSatel* CRadioSatel::GetInstance() {
    static CRadioSatel* const instance = new CRadioSatel;
    return instance;
}

CRadioSatel::CRadioSatel() {
    _minfreq = kMinFreq;
    _maxfreq = kMaxFreq;
    initFreqList();
    initProtList();
    initAirbaudList();
}

void CRadioSatel::initFreqList() { AssembleFreqList(kUhfBuiltInChannels); }
void CRadioSatel::initProtList() { _protlist.assign(std::begin(kProtocols), std::end(kProtocols)); }
void CRadioSatel::initAirbaudList() { _airbaudlist.assign(std::begin(kAirBauds), std::end(kAirBauds)); }
