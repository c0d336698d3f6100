#include "radio/radio_alinco.h"

#include <array>

namespace {

constexpr int kChannels = 30;
constexpr double kFirstChannel = 351.2;  // MHz
constexpr double kChannelStep = 0.00625;
constexpr int kProtocol4Fsk = 7;
constexpr int kAirBaud = 4800;

constexpr std::array<double, kChannels> MakeChannelTable() {
    std::array<double, kChannels> table{};
    for (int k = 0; k < kChannels; ++k) {
        table[static_cast<size_t>(k)] = kFirstChannel + k * kChannelStep;
    }
    return table;
}

constexpr std::array<double, kChannels> kAlincoChannels = MakeChannelTable();

}  // namespace

CRadioAlinco* CRadioAlinco::GetInstance() {
    static CRadioAlinco* const instance = new CRadioAlinco;
    return instance;
}

CRadioAlinco::CRadioAlinco() {
    _airbaud = kAirBaud;
    _protocol = kProtocol4Fsk;
    initFreqList();
    initProtList();
    initAirbaudList();
}

// The fixed table only: no user frequency files, no trailing 0.0 channel.
void CRadioAlinco::initFreqList() {
    _freqlist.assign(kAlincoChannels.begin(), kAlincoChannels.end());
    _minfreq = kAlincoChannels.front();
    _maxfreq = kAlincoChannels.back();
}

void CRadioAlinco::initProtList() { _protlist = {kProtocol4Fsk}; }
void CRadioAlinco::initAirbaudList() { _airbaudlist = {kAirBaud}; }
