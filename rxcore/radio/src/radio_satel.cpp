/*
 * Controls a modem through SL commands. Setters send and return 0 without looking at the reply, so
 * a caller that needs certainty has to read the value back. The air rate is not set by a command
 * of its own: SetProtocol derives it from the protocol table. Configuration mode is just a flag
 * under _iolock here, with no line to switch and no settling time.
 */
#include "radio/radio_satel.h"

#include <thread>

#include "driver_tables.h"
#include "logging/logger_helper.h"
#include "uhf_channels.h"

namespace {

constexpr double kMinFreq = 403.0;
constexpr double kMaxFreq = 473.0;
constexpr int kProtocols[] = {1, 4, 6, 7, 8, 9};
constexpr int kAirBauds[] = {9600, 14400};

// Level first, then milliwatts; levels not listed, 0 included, get the 100 mW default.
constexpr ValueRow kPowerMilliwatts[] = {{2, 1000}, {1, 500}};
constexpr int kDefaultMilliwatts = 100;

// Protocol id -> the modem's compatibility code and the air baud rate.
struct ProtocolRow {
    int id;
    int code;
    int airBaud;
};
// Named because it serves twice, as a table row and as the fallback in SetProtocol.
constexpr ProtocolRow kSatelProtocol = {4, 0, 9600};
constexpr ProtocolRow kProtocolCodes[] = {
    {1, 3, 9600}, kSatelProtocol,  {6, 4, 9600},    {7, 1, 9600},    {8, 2, 9600},
    {9, 5, 9600}, {10, 20, 14400}, {11, 21, 14400}, {12, 22, 14400},
};

// Baud first, then protocol. These pairs agree with the air rates in kProtocolCodes, so a change
// to one table needs the same change in the other.
constexpr ProtBaudPair kValidPairs[] = {
    {9600, 1}, {9600, 4}, {9600, 6}, {9600, 7}, {9600, 8}, {9600, 9}, {14400, 10}, {14400, 11}, {14400, 12},
};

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

void CRadioSatel::SwInit() {
    // The wait comes before the base class start-up, so whatever that sends goes out after it.
    std::this_thread::sleep_for(Timings().swInit);
    CRadio::SwInit();
}

void CRadioSatel::SetCfgMode() {
    const std::lock_guard lock(_iolock);
    _cfgmode = 1;
}

void CRadioSatel::SetDataMode() {
    {
        const std::lock_guard lock(_iolock);
        _cfgmode = 0;
    }
    RTK_LOGD("Satel radio set to data mode...");
}

int CRadioSatel::SetSerialBaud(int baud) {
    Exchange(Command("SL%%B=%d,8,N,1\r\n", baud));
    return 0;
}

int CRadioSatel::GetSerialBaud() { return ScanInt(Exchange("SL%B?\r\n"), "%d"); }

// Echoes the channel back whether or not a frequency was found and sent.
int CRadioSatel::SetChannel(int channel) {
    const double mhz = GetFreqByChan(channel);
    if (mhz > 0) {
        SetTxFreq(mhz);
        SetRxFreq(mhz);
    }
    return channel;
}

int CRadioSatel::SetTxFreq(double mhz) {
    // Five decimals are sent, so 457.55 becomes 457.55000; the width of 3 never pads, as the text
    // is longer already.
    Exchange(Command("SL&FT=%3.5lf\r\n", mhz));
    return 0;
}

double CRadioSatel::GetTxFreq() { return ScanDouble(Exchange("SL&FT?\r\n"), "%lf MHz"); }

int CRadioSatel::SetRxFreq(double mhz) {
    Exchange(Command("SL&FR=%3.5lf\r\n", mhz));
    return 0;
}

double CRadioSatel::GetRxFreq() { return ScanDouble(Exchange("SL&FR?\r\n"), "%lf MHz"); }

int CRadioSatel::SetFreq(double mhz) {
    SetTxFreq(mhz);
    SetRxFreq(mhz);
    return 0;
}

int CRadioSatel::SetPower(int level) {
    Exchange(Command("SL@P=%d\r\n", FindValue(kPowerMilliwatts, level).value_or(kDefaultMilliwatts)));
    return 0;
}

// Reads milliwatts, not the level SetPower takes: 1000 stands for level 2.
int CRadioSatel::GetPower() { return ScanInt(Exchange("SL@P?\r\n"), "%dmW"); }

// An id outside the table (RADIO_BPROT's default 0 among them) gets code 0,
// the Satel protocol, whose air rate the paced output then needs.
int CRadioSatel::SetProtocol(int id) {
    const ProtocolRow* row = FirstRow(kProtocolCodes, [id](const ProtocolRow& r) { return r.id == id; });
    const ProtocolRow& sent = row != nullptr ? *row : kSatelProtocol;
    _airbaud = sent.airBaud;
    // Keeps the id as asked, even when the fallback was sent. Id 0 sends SL@S=0 with an air rate
    // of 9600, yet _protocol stays 0; id 11 sends SL@S=21 and sets 14400.
    _protocol = id;
    Exchange(Command("SL@S=%d\r\n", sent.code));
    return 0;
}

std::string CRadioSatel::GetRevision() { return Exchange("SL%V?").value_or(""); }
std::string CRadioSatel::GetSerial() { return Exchange("SL%S?").value_or(""); }
bool CRadioSatel::CheckProtBaud(int protocol, int baud) { return HasPair(kValidPairs, protocol, baud); }

void CRadioSatel::SetCallSign(bool on, const char* sign, unsigned interval) {
    // Turning the sign off and passing null both send the off command. A sign that CallSignAllowed
    // rejects sends nothing, which leaves the modem's setting as it was, and an interval of 0 is
    // raised to 1.
    if (!on || sign == nullptr) {
        Exchange("SL@C=0\r\n");
    } else if (CallSignAllowed(sign)) {
        Exchange(Command("SL@C=1,%u,%s\r\n", interval == 0 ? 1U : interval, sign));
    }
}

void CRadioSatel::initFreqList() { AssembleFreqList(kUhfBuiltInChannels); }
void CRadioSatel::initProtList() { _protlist.assign(std::begin(kProtocols), std::end(kProtocols)); }
void CRadioSatel::initAirbaudList() { _airbaudlist.assign(std::begin(kAirBauds), std::end(kAirBauds)); }
