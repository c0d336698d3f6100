/*
 * Controls a modem with CR LF framed text commands. Setters format a command, send it through Ask
 * and judge the reply with Accepted; getters scan a value out of the reply. The mode methods drive
 * a GPIO line and keep _cfgmode in step with it. Air baud and protocol are also remembered here,
 * because MaxSpeed looks the speed up by that pair.
 */
#include "radio/radio_harxon.h"

#include <thread>

#include "driver_tables.h"
#include "iobase/cutil.h"
#include "logging/logger_helper.h"
#include "uhf_channels.h"

namespace {

using namespace std::chrono_literals;

constexpr double kMinFreq = 410.0;
constexpr double kMaxFreq = 470.0;
constexpr int kProtocols[] = {0, 1, 3, 4, 5};
constexpr int kAirBauds[] = {4800, 9600, 19200};
constexpr auto kAnswerPause = 20ms;

struct NamedValue {
    int value;
    const char* name;
};

constexpr NamedValue kProtocolNames[] = {
    {0, "TRANSEOT"}, {1, "TRIMTALK"}, {3, "SOUTH"}, {4, "SATEL"}, {5, "TRIMMK3"},
};
constexpr NamedValue kRoleNames[] = {{1, "RXONLY"}, {2, "TXONLY"}, {255, "DUPLEX"}};

// Gives null for a value that is not listed, which lets the setters turn it away before anything
// is sent.
const char* NameOf(std::span<const NamedValue> names, int value) {
    const NamedValue* found = FirstRow(names, [value](const NamedValue& entry) { return entry.value == value; });
    return found ? found->name : nullptr;
}

// Rows hold the baud first and the protocol second, while CheckProtBaud takes them the other way
// round. Protocol 5 is valid at 19200 alone.
constexpr ProtBaudPair kValidPairs[] = {
    {4800, 0}, {4800, 1}, {4800, 3},  {4800, 4},  {9600, 0},  {9600, 1},
    {9600, 3}, {9600, 4}, {19200, 3}, {19200, 4}, {19200, 5},
};

// Rows are air baud, protocol, speed: 9600 with protocol 4 gives 300.
constexpr SpeedRow kSpeeds[] = {
    {4800, 0, 260}, {4800, 1, 320}, {4800, 6, 320},   {9600, 0, 500},   {9600, 3, 500},  {9600, 4, 300},
    {9600, 1, 610}, {9600, 6, 610}, {19200, 0, 1000}, {19200, 3, 1000}, {19200, 4, 750}, {19200, 5, 1800},
};

}  // namespace

CRadioHarxon* CRadioHarxon::GetInstance() {
    // Created on the first call and never deleted, so no destructor runs at program exit.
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

// Commands pass through here to share one 20 ms answer pause; the call sign hands the same pause
// over itself.
std::optional<std::string> CRadioHarxon::Ask(const std::string& command) { return Exchange(command, kAnswerPause); }

// Returns 0 when the modem accepts. A refused role is returned as is and stays stored; an unlisted
// one, such as 0, sends nothing and returns the stored role.
int CRadioHarxon::SetRxTx(int role) {
    const char* name = NameOf(kRoleNames, role);
    if (name == nullptr) {
        return _rxtx;
    }
    _rxtx = role;
    return Accepted(Ask(Command("\r\nMODE %s\r\n", name))) ? 0 : role;
}

void CRadioHarxon::SetCfgMode() {
    RTK_LOGD("Harxon radio set to config mode...");
    {
        // The line and the flag change under one lock, so a thread holding _iolock sees them
        // agree. The block ends before the sleep, which keeps the settling time from holding up
        // other users of the lock.
        const std::lock_guard lock(_iolock);
        CUtil::GpioSetVal(kModeLine, 0);
        _cfgmode = 1;
    }
    std::this_thread::sleep_for(Timings().cfgSettle);
}

void CRadioHarxon::SetDataMode() {
    {
        const std::lock_guard lock(_iolock);
        CUtil::GpioSetVal(kModeLine, 1);
        _cfgmode = 0;
    }
    std::this_thread::sleep_for(Timings().dataSettle);
    RTK_LOGD("Harxon radio set to data mode...");
}

int CRadioHarxon::SetAirBaud(int baud) {
    if (!Accepted(Ask(Command("\r\nBAUD %d\r\n", baud)))) {
        return -1;
    }
    // Stored after acceptance, so a refused rate leaves MaxSpeed working with the previous one.
    _airbaud = baud;
    return 0;
}

int CRadioHarxon::SetSerialBaud(int baud) { return Accepted(Ask(Command("\r\nSBAUD %d\r\n", baud))) ? 0 : -1; }

int CRadioHarxon::GetSerialBaud() { return ScanInt(Ask("\r\nSBAUD\r\n"), "SBAUD %d"); }

// The result echoes the argument and is not a success code. A channel without a positive frequency
// sends nothing.
int CRadioHarxon::SetChannel(int channel) {
    const double mhz = GetFreqByChan(channel);
    if (mhz > 0) {
        SetTxFreq(mhz);
        SetRxFreq(mhz);
    }
    return channel;
}

int CRadioHarxon::SetTxFreq(double mhz) { return Accepted(Ask(Command("\r\nTX %.04lf\r\n", mhz))) ? 0 : -1; }
double CRadioHarxon::GetTxFreq() { return ScanDouble(Ask("\r\nTX\r\n"), "TX %lf MHz"); }
int CRadioHarxon::SetRxFreq(double mhz) { return Accepted(Ask(Command("\r\nRX %.04lf\r\n", mhz))) ? 0 : -1; }
double CRadioHarxon::GetRxFreq() { return ScanDouble(Ask("\r\nRX\r\n"), "RX %lf MHz"); }

int CRadioHarxon::SetFreq(double mhz) {
    SetTxFreq(mhz);
    SetRxFreq(mhz);
    return 0;
}

int CRadioHarxon::SetPower(int level) {
    // Levels outside 0 to 2 fall to the nearest end: -1 sends L and 5 sends H.
    const char letter = level <= 0 ? 'L' : level == 1 ? 'M' : 'H';
    return Accepted(Ask(Command("\r\nPWR %c\r\n", letter))) ? 0 : -1;
}

int CRadioHarxon::GetPower() { return PowerLevelOfLetter(Ask("\r\nPWR\r\n")); }

int CRadioHarxon::SetProtocol(int id) {
    const char* name = NameOf(kProtocolNames, id);
    if (name == nullptr) {
        return -1;
    }
    // Stored before the reply arrives, unlike the air baud, so MaxSpeed uses the new id even after
    // a refusal.
    _protocol = id;
    return Accepted(Ask(Command("\r\nPRT %s\r\n", name))) ? 0 : -1;
}

// The reply is handed on unparsed, and no reply becomes an empty string.
std::string CRadioHarxon::GetRevision() { return Ask("\r\nSREV\r\n").value_or(""); }
std::string CRadioHarxon::GetSerial() { return Ask("\r\nSER\r\n").value_or(""); }
bool CRadioHarxon::CheckProtBaud(int protocol, int baud) { return HasPair(kValidPairs, protocol, baud); }

void CRadioHarxon::SetCallSign(bool on, const char* sign, unsigned interval) {
    SendMorseCallSign(on, sign, interval, kAnswerPause);
}

// A listed pair wins over the base class value, which serves for the rest.
int CRadioHarxon::MaxSpeed() { return FindSpeed(kSpeeds, _airbaud, _protocol).value_or(CRadio::MaxSpeed()); }

void CRadioHarxon::initFreqList() { AssembleFreqList(kUhfBuiltInChannels); }
void CRadioHarxon::initProtList() { _protlist.assign(std::begin(kProtocols), std::end(kProtocols)); }
void CRadioHarxon::initAirbaudList() { _airbaudlist.assign(std::begin(kAirBauds), std::end(kAirBauds)); }
