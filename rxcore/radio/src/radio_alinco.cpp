/*
 * Implements the radio driver for an Alinco module with 30 fixed channels, one protocol and one
 * air baud. Settings go out as LINK text commands through the base class's Exchange, and several
 * are judged by an answer code. Escape switches the module between configuration and data mode and
 * keeps _cfgmode in step, which in turn lets the base class send data or holds it back. One shared
 * instance fills the static lists when it is constructed.
 */
#include "radio/radio_alinco.h"

#include <array>
#include <cstdlib>
#include <thread>

#include "driver_tables.h"
#include "logging/logger_helper.h"

namespace {

using namespace std::chrono_literals;

constexpr int kChannels = 30;
constexpr double kFirstChannel = 351.2;  // MHz
constexpr double kChannelStep = 0.00625;
constexpr int kProtocol4Fsk = 7;
constexpr int kAirBaud = 4800;
constexpr int kSerialBaud = 115200;
constexpr int kBytesPerSecond = 400;
constexpr int kFlushBoth = 3;
constexpr auto kAnswerPause = 20ms;  // channel and role commands

constexpr const char* kEscape = "\r\n++++\r\n";
constexpr std::string_view kAccepted = "@00";  // accepted; after an escape: now in configuration mode
constexpr std::string_view kDataMode = "@02";  // after an escape: now in data mode

// The left number is the caller's level and the right one goes to the module: level 2 is sent as
// 27 and level 1 as 23. Any other level is sent as 20, which GetPower reports as 0 because it has
// no row.
constexpr ValueRow kPowerValues[] = {{2, 27}, {1, 23}};
constexpr int kDefaultPowerValue = 20;
constexpr ValueRow kRoleValues[] = {{1, 12}, {2, 13}};
constexpr const char* kLinkSettings[] = {"\r\nLINK UCODE 0\r\n", "\r\nLINK FLOW 01\r\n", "\r\nLINK BUFFSIZE 512\r\n"};

constexpr std::array<double, kChannels> MakeChannelTable() {
    std::array<double, kChannels> table{};
    for (int k = 0; k < kChannels; ++k) {
        // Each entry is computed from the first instead of the one before, so rounding errors do
        // not add up. Index 29 gives 351.2 + 29 * 0.00625 = 351.38125.
        table[static_cast<size_t>(k)] = kFirstChannel + k * kChannelStep;
    }
    return table;
}

constexpr std::array<double, kChannels> kAlincoChannels = MakeChannelTable();

bool Contains(const std::optional<std::string>& reply, std::string_view code) {
    return reply && reply->find(code) != std::string::npos;
}

// Stricter than Contains: Escape needs the code at the very front, while the setting commands
// accept it anywhere in the answer. A missing reply fails both tests.
bool StartsWith(const std::optional<std::string>& reply, std::string_view code) {
    return reply && reply->starts_with(code);
}

// A reply read as a decimal integer: leading blanks skipped, up to the first
// character that is not a digit.
int DecimalOf(const std::string& reply) { return static_cast<int>(std::strtol(reply.c_str(), nullptr, 10)); }

}  // namespace

CRadioAlinco* CRadioAlinco::GetInstance() {
    // Created on the first call and never deleted, so no destructor runs at exit while other
    // threads still use the radio.
    static CRadioAlinco* const instance = new CRadioAlinco;
    return instance;
}

CRadioAlinco::CRadioAlinco() {
    _airbaud = kAirBaud;
    _protocol = kProtocol4Fsk;
    // Called from this constructor, these run the versions of this class, so the lists and
    // frequency limits are ready before anyone gets the instance.
    initFreqList();
    initProtList();
    initAirbaudList();
}

void CRadioAlinco::SwInit() {
    std::this_thread::sleep_for(Timings().swInit);
    CRadio::SwInit();
}

// Role 1 sends LINK PROT 12 and gives 0 if the answer contains @00. Roles without a row, such as 0
// and 255, send nothing and leave _rxtx unchanged.
int CRadioAlinco::SetRxTx(int role) {
    const std::optional<int> value = FindValue(kRoleValues, role);
    if (!value) {
        return _rxtx;
    }
    _rxtx = role;
    return Contains(Exchange(Command("\r\nLINK PROT %02d\r\n", *value), kAnswerPause), kAccepted) ? 0 : _rxtx;
}

// The escape is a toggle, and the answer tells which mode it led to. Escape(true) on a module
// already in configuration mode gets @02, meaning data mode; a second escape then brings @00 and
// _cfgmode ends at 1. Only the opposite code causes a second try, so with no answer the wanted
// mode is assumed.
void CRadioAlinco::Escape(bool toConfiguration) {
    const std::string_view wanted = toConfiguration ? kAccepted : kDataMode;
    const std::string_view other = toConfiguration ? kDataMode : kAccepted;
    std::this_thread::sleep_for(Timings().escapePause);
    {
        // Held across both escapes and the pause between them, so no paced data can slip in and be
        // read as part of a command. ExchangeLocked is used because the lock is already taken.
        const std::lock_guard lock(_iolock);
        if (ChannelOpenLocked()) {
            RTK_LOGD(toConfiguration ? "Set Radio Config Mode..." : "Set Data Mode--->");
            _cfgmode = toConfiguration ? 1 : 0;
            // Old input must go first, or a leftover code could be taken for the answer to this
            // escape.
            _io->Flush(kFlushBoth);
            if (StartsWith(ExchangeLocked(kEscape, 0ms), other)) {
                // The escape toggled a module that was in the wanted mode already.
                _cfgmode = toConfiguration ? 0 : 1;
                std::this_thread::sleep_for(Timings().escapePause);
                const bool reached = StartsWith(ExchangeLocked(kEscape, 0ms), wanted);
                // Covers both directions: reaching the wanted mode gives 1 for configuration and 0
                // for data, and missing it gives the reverse.
                _cfgmode = reached == toConfiguration ? 1 : 0;
            }
        }
    }
    if (_cfgmode == 1) {
        RTK_LOGD("Set to Config Mode");
    } else if (_cfgmode == 0) {
        RTK_LOGD("Set to Data Mode");
    }
    std::this_thread::sleep_for(Timings().escapePause);
}

void CRadioAlinco::SetCfgMode() { Escape(true); }
void CRadioAlinco::SetDataMode() { Escape(false); }

// Other rates only cause a warning; the result is 0 for them as well, and nothing is sent.
int CRadioAlinco::SetSerialBaud(int baud) {
    if (baud != kSerialBaud) {
        RTK_LOGW("Alinco serial baud is fixed to 115200bps");
    }
    return 0;
}

int CRadioAlinco::GetSerialBaud() { return kSerialBaud; }

// Channels count from 0 here and from 1 in the module: 0 is sent as 01 and 29 as 30. GetChannel
// takes the 1 off again, so a reply of 05 becomes 4.
int CRadioAlinco::SetChannel(int channel) {
    if (channel < 0 || channel >= kChannels) {
        return -1;
    }
    return Contains(Exchange(Command("\r\nLINK CHAN %02d\r\n", channel + 1), kAnswerPause), kAccepted) ? 0 : -1;
}

int CRadioAlinco::GetChannel() {
    const std::optional<std::string> reply = Exchange("\r\nLINK CHAN\r\n", kAnswerPause);
    return reply ? DecimalOf(*reply) - 1 : 0;
}

int CRadioAlinco::SetTxFreq(double /*mhz*/) {
    RTK_LOGW("Alinco not support TX Freq setting");
    return 0;
}

double CRadioAlinco::GetTxFreq() { return 0.0; }

int CRadioAlinco::SetRxFreq(double /*mhz*/) {
    RTK_LOGW("Alinco not support RX Freq setting");
    return 0;
}

double CRadioAlinco::GetRxFreq() { return 0.0; }

// Unlike the separate transmit and receive setters, this one reports failure with -1; the
// frequency is chosen by index through SetChannel.
int CRadioAlinco::SetFreq(double /*mhz*/) {
    RTK_LOGW("Alinco not support Freq setting");
    return -1;
}

int CRadioAlinco::SetPower(int level) {
    Exchange(Command("\r\nLINK PWRB %02d\r\n", FindValue(kPowerValues, level).value_or(kDefaultPowerValue)));
    return 0;
}

// A reply of 27 gives level 2 and 23 gives level 1; any other number, or no reply, gives 0.
int CRadioAlinco::GetPower() {
    const std::optional<std::string> reply = Exchange("\r\nLINK PWRB\r\n");
    return reply ? FindKey(kPowerValues, DecimalOf(*reply)).value_or(0) : 0;
}

// The id is ignored, and the three link settings are sent whatever it is. Their answers are not
// examined, and the call blocks for a pause after each one.
int CRadioAlinco::SetProtocol(int /*id*/) {
    RTK_LOGW("Alinco ONLY support 4FSK");
    for (const char* setting : kLinkSettings) {
        Exchange(setting);
        std::this_thread::sleep_for(Timings().linkPause);
    }
    return 0;
}

std::string CRadioAlinco::GetRevision() { return Exchange("\r\nMODEM VERR\r\n").value_or(""); }
bool CRadioAlinco::CheckProtBaud(int protocol, int baud) { return protocol == kProtocol4Fsk && baud == kAirBaud; }
// A fixed rate in place of the base formula, which would give 408 for 4800; the pacer is stepped
// with this value.
int CRadioAlinco::MaxSpeed() { return kBytesPerSecond; }

// The fixed table only: no user frequency files, no trailing 0.0 channel.
void CRadioAlinco::initFreqList() {
    _freqlist.assign(kAlincoChannels.begin(), kAlincoChannels.end());
    // The table ascends, so its two ends, 351.2 and 351.38125, are the limits that GetChanByFreq
    // tests against.
    _minfreq = kAlincoChannels.front();
    _maxfreq = kAlincoChannels.back();
}

void CRadioAlinco::initProtList() { _protlist = {kProtocol4Fsk}; }
void CRadioAlinco::initAirbaudList() { _airbaudlist = {kAirBaud}; }
