/*
 * Controls a modem mostly through numbered registers: setters translate a value with a table and
 * SetRegister writes the result. Frequencies go another way, since ProgramChannel writes transmit
 * and receive together into the slot named by _chan. The cached _txfreq and _rxfreq therefore
 * supply the half that is not changing, and _chan has to be right before a frequency is set. As in
 * the larger driver, a GPIO line selects the mode under _iolock.
 */
#include "radio/radio_harxon_mini.h"

#include <cstdint>
#include <thread>

#include "driver_tables.h"
#include "iobase/cutil.h"
#include "logging/logger_helper.h"
#include "uhf_channels.h"

namespace {

constexpr double kMinFreq = 410.0;
constexpr double kMaxFreq = 470.0;
constexpr int kProtocols[] = {0, 1, 3, 4, 5};
constexpr int kAirBauds[] = {4800, 8000, 9600, 16000, 19200};
constexpr unsigned long kDrainUsPerMs = 1000;
constexpr int kReplyMax = 127;

constexpr int kRegSerialBaud = 102;
constexpr int kRegAirBaud = 103;
constexpr int kRegTransparent = 127;
constexpr int kRegTxSlot = 131;
constexpr int kRegRxSlot = 132;
constexpr int kRegProtocol = 186;
constexpr int kRegCompat = 226;
constexpr int kRegRole = 300;

// In this and the next four tables the first number is what callers pass and the second is what
// goes into the register.
constexpr ValueRow kAirBaudValues[] = {{8000, 1},  {9600, 2},  {16000, 3}, {19200, 4},
                                       {11000, 5}, {12000, 6}, {15000, 7}, {18000, 8}};
constexpr ValueRow kSerialBaudValues[] = {{115200, 1}, {57600, 2}, {38400, 3}, {19200, 5}, {9600, 7}};
constexpr ValueRow kRoleValues[] = {{2, 1}, {1, 2}, {255, 0}};
constexpr ValueRow kTransparentValues[] = {{0, 0}, {13, 1}};
// Ids 0 and 13 share the value 5 and differ in the transparent register: id 0 writes 0 there and
// id 13 writes 1.
constexpr ValueRow kProtocolValues[] = {{0, 5}, {1, 4}, {3, 9}, {4, 13}, {5, 2}, {13, 5}, {14, 26}};

// Baud comes first, then protocol. Protocol 14 pairs with rates that no other protocol here uses.
constexpr ProtBaudPair kValidPairs[] = {
    {4800, 0},  {4800, 1},  {4800, 3},  {4800, 4},   {9600, 0},   {9600, 1},   {9600, 3},   {9600, 4},   {19200, 3},
    {19200, 4}, {19200, 5}, {8000, 14}, {11000, 14}, {12000, 14}, {15000, 14}, {16000, 14}, {18000, 14},
};

constexpr SpeedRow kSpeeds[] = {
    {4800, 0, 260},   {4800, 1, 320},   {4800, 6, 320},   {9600, 4, 300}, {9600, 0, 500},
    {9600, 3, 500},   {9600, 13, 500},  {9600, 1, 610},   {9600, 6, 610}, {19200, 4, 750},
    {19200, 0, 1000}, {19200, 3, 1000}, {19200, 5, 1800},
};
// Rates whose other protocols get the base formula; any other rate gets 70 % of it.
constexpr int kFormulaRates[] = {4800, 9600, 19200};
constexpr double kOtherRateShare = 0.7;

// Five decimals, truncated toward zero, as the module takes frequencies.
double CutToFiveDecimals(double mhz) { return static_cast<int32_t>(mhz * 100000) / 100000.0; }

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
    // The list has to be filled before these lookups. Both frequencies need a starting value
    // because the first SetTxFreq already sends the cached receive frequency along.
    _rxfreq = GetFreqByChan(0);
    _txfreq = GetFreqByChan(_chan);
}

// Role 2, for example, goes out as ATS300=1.
int CRadioHarxonM::SetRegister(int reg, int value) {
    return Accepted(Exchange(Command("ATS%d=%d\r\n", reg, value))) ? 0 : -1;
}

// 0 means accepted. A refused role is returned and stays stored, while an unlisted role sends
// nothing and returns the stored one.
int CRadioHarxonM::SetRxTx(int role) {
    const std::optional<int> value = FindValue(kRoleValues, role);
    if (!value) {
        return _rxtx;
    }
    _rxtx = role;
    if (SetRegister(kRegRole, *value) != 0) {
        return _rxtx;
    }
    RTK_LOGD("Radio Set RXTX %d", role);
    return 0;
}

void CRadioHarxonM::SetCfgMode() {
    RTK_LOGD("Harxon radio set to config mode...");
    {
        const std::lock_guard lock(_iolock);
        CUtil::GpioSetVal(kModeLine, 0);
        _cfgmode = 1;
        // Bytes that arrived before the switch are read and dropped here, so that they are not
        // taken for the answer to the next command. This happens under the lock, which keeps other
        // users of _iolock from reading at the same time.
        if (_io) {
            // The extra zeroed byte keeps a full read of 127 bytes terminated for the %s below.
            char stale[kReplyMax + 1] = {};
            // The wait is scaled by 1000 for TimedRead: a count of 50 is passed as 50000.
            const auto waitUs = static_cast<unsigned long>(Timings().miniDrain.count()) * kDrainUsPerMs;
            if (_io->TimedRead(stale, kReplyMax, waitUs) > 0) {
                RTK_LOGD("Radio Flush--->: %s", stale);
            }
        }
    }
    std::this_thread::sleep_for(Timings().miniSettle);
}

void CRadioHarxonM::SetDataMode() {
    {
        const std::lock_guard lock(_iolock);
        CUtil::GpioSetVal(kModeLine, 1);
        _cfgmode = 0;
    }
    std::this_thread::sleep_for(Timings().miniSettle);
    RTK_LOGD("Harxon radio set to data mode...");
}

// A rate missing from the table, 4800 among them, is written as 0. The rate asked for, not the
// register value, is what _airbaud keeps for MaxSpeed.
int CRadioHarxonM::SetAirBaud(int baud) {
    if (SetRegister(kRegAirBaud, FindValue(kAirBaudValues, baud).value_or(0)) != 0) {
        return -1;
    }
    _airbaud = baud;
    return 0;
}

int CRadioHarxonM::SetSerialBaud(int baud) {
    return SetRegister(kRegSerialBaud, FindValue(kSerialBaudValues, baud).value_or(0));
}

int CRadioHarxonM::GetSerialBaud() { return ScanInt(Exchange("\r\nSBAUD\r\n"), "SBAUD %d"); }

int CRadioHarxonM::SetChannel(int channel) {
    const double mhz = GetFreqByChan(channel);
    // Set before the frequencies, because ProgramChannel writes into the slot _chan names; set
    // later, the new frequency would land in the previous slot. For channel 3 the order is ATP0=3
    // with the new transmit and old receive frequency, ATP0=3 with both new, then ATS131=3 and
    // ATS132=3. Without a positive frequency the slot is still selected.
    _chan = channel;
    if (mhz > 0) {
        SetTxFreq(mhz);
        SetRxFreq(mhz);
    }
    SetTxChan(channel);
    SetRxChan(channel);
    return channel;
}

int CRadioHarxonM::ProgramChannel(double txMhz, double rxMhz) {
    return Accepted(Exchange(Command("ATP0=%d %.5f %.5f\r\n", _chan, txMhz, rxMhz))) ? 0 : -1;
}

int CRadioHarxonM::SetTxFreq(double mhz) {
    // Cut before sending, so the cache holds the same digits the modem got. The %.5f format alone
    // would round: 457.123456789 would go out as 457.12346, but cut first it is 457.12345.
    const double cut = CutToFiveDecimals(mhz);
    if (ProgramChannel(cut, _rxfreq) != 0) {
        return -1;
    }
    // Updated after acceptance, so a later SetRxFreq does not resend a refused transmit frequency.
    _txfreq = cut;
    return 0;
}

int CRadioHarxonM::SetRxFreq(double mhz) {
    const double cut = CutToFiveDecimals(mhz);
    if (ProgramChannel(_txfreq, cut) != 0) {
        return -1;
    }
    _rxfreq = cut;
    return 0;
}

double CRadioHarxonM::GetTxFreq() { return ScanDouble(Exchange("\r\nTX\r\n"), "TX %lf MHz"); }
double CRadioHarxonM::GetRxFreq() { return ScanDouble(Exchange("\r\nRX\r\n"), "RX %lf MHz"); }

int CRadioHarxonM::SetFreq(double mhz) {
    SetTxFreq(mhz);
    SetRxFreq(mhz);
    return 0;
}

int CRadioHarxonM::SetPower(int level) {
    // There are two settings here, so level 1 is sent as L just like 0.
    const bool high = level >= 2;
    RTK_LOGD("Radio set power 1");
    RTK_LOGD("Radio set power 2");
    RTK_LOGD(high ? "Radio set power high" : "Radio set power low");
    return Accepted(Exchange(Command("ATS108=%c\r\n", high ? 'H' : 'L'))) ? 0 : -1;
}

int CRadioHarxonM::GetPower() { return PowerLevelOfLetter(Exchange("\r\nPWR\r\n")); }

int CRadioHarxonM::SetProtocol(int id) {
    // Writes a register for ids 0 and 13 alone; for other ids it sends nothing and its -1 is
    // ignored. It runs before the table check, but both of its ids are in that table too, so an
    // unlisted id still sends nothing.
    SetTranspMod(id);
    const std::optional<int> value = FindValue(kProtocolValues, id);
    if (!value) {
        return -1;
    }
    _protocol = id;
    return SetRegister(kRegProtocol, *value);
}

int CRadioHarxonM::SetFEC(int on) {
    // Values other than 0 and 1 are refused without a command.
    if (on != 0 && on != 1) {
        return -1;
    }
    return Accepted(Exchange(on == 1 ? "FEC ON\r\n" : "FEC OFF\r\n")) ? 0 : -1;
}

int CRadioHarxonM::SetCompat(int value) { return SetRegister(kRegCompat, value); }
std::string CRadioHarxonM::GetRevision() { return Exchange("\r\nAT&V\r\n").value_or(""); }
std::string CRadioHarxonM::GetSerial() { return Exchange("\r\nSER\r\n").value_or(""); }
bool CRadioHarxonM::CheckProtBaud(int protocol, int baud) { return HasPair(kValidPairs, protocol, baud); }

void CRadioHarxonM::SetCallSign(bool on, const char* sign, unsigned interval) {
    SendMorseCallSign(on, sign, interval, std::chrono::milliseconds(0));
}

// A listed pair comes first: 9600 with protocol 13 gives 500. Otherwise the base formula counts in
// full at 4800, 9600 and 19200 and is reduced at other rates. The cast drops the fraction, so a
// formula value of 501 at 16000 becomes 350.
int CRadioHarxonM::MaxSpeed() {
    if (const std::optional<int> listed = FindSpeed(kSpeeds, _airbaud, _protocol)) {
        return *listed;
    }
    const int formula = CRadio::MaxSpeed();
    const bool formulaRate =
        std::find(std::begin(kFormulaRates), std::end(kFormulaRates), _airbaud) != std::end(kFormulaRates);
    return formulaRate ? formula : static_cast<int>(formula * kOtherRateShare);
}

int CRadioHarxonM::SetTxChan(int channel) {
    // Both slot setters move the one _chan, before the reply is known, so later frequency writes
    // go to whichever slot was set last.
    _chan = channel;
    return SetRegister(kRegTxSlot, channel);
}

int CRadioHarxonM::SetRxChan(int channel) {
    _chan = channel;
    return SetRegister(kRegRxSlot, channel);
}

int CRadioHarxonM::SetTranspMod(int id) {
    const std::optional<int> value = FindValue(kTransparentValues, id);
    return value ? SetRegister(kRegTransparent, *value) : -1;
}

void CRadioHarxonM::initFreqList() { AssembleFreqList(kUhfBuiltInChannels); }
void CRadioHarxonM::initProtList() { _protlist.assign(std::begin(kProtocols), std::end(kProtocols)); }
void CRadioHarxonM::initAirbaudList() { _airbaudlist.assign(std::begin(kAirBauds), std::end(kAirBauds)); }
