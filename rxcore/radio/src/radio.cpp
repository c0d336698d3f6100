/*
 * Drives a radio module over an exchangeable I/O channel: power lines, command exchanges, channel
 * lists and paced sending. _iolock guards the channel, and ExchangeLocked expects its caller to
 * hold it. Messages enter the pacer through SendDataMsg; a timer expiry comes back through
 * OnTimerExpiry and the data leaves through WritePaced. _cfgmode decides whether data may flow:
 * Send and the expiry procedures do nothing unless it is 0. Many settings here are only fallbacks
 * for a driver to replace.
 */
#include "radio/radio.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string_view>
#include <thread>

#include "config/disk_manager.h"
#include "config/durable_file.h"
#include "iobase/cutil.h"
#include "logging/logger_helper.h"
#include "logging/sys_path.h"
#include "taskkit/regular_file.h"

namespace {

constexpr std::chrono::milliseconds kGpioPause{100};
constexpr const char* kDefaultFreqFile = "/data/misc/korvan/radiodefault.conf";
constexpr const char* kUserFreqFile = "/data/misc/korvan/radiofreq.conf";
// A line is read in pieces of at most this many bytes.
constexpr size_t kFreqLineMax = 255;
// The lists hold 30 values of a short line each; this leaves room for a list
// edited by hand and refuses what is no frequency list.
constexpr size_t kFreqFileMax = 16 * 1024;
constexpr mode_t kFreqFileMode = 0644;
constexpr double kChannelTolerance = 0.0001;  // MHz
constexpr int kDumpDirMode = 0776;
constexpr int kRoleReceive = 1;
constexpr int kRoleTransmit = 2;
constexpr int kRoleBoth = 255;
constexpr size_t kCommandBuffer = 128;
constexpr unsigned long kExchangeTimeoutUs = 1000000;
constexpr size_t kCallSignMax = 16;

const PacingProfile kRadioPacing{"[RADIO]", "\t", "radio", "radio", std::chrono::milliseconds(250)};

// The pause blocks the caller after each line change, so HwInit takes at least 200 ms and HwReset
// 400 ms.
void SetLine(int line, int value) {
    CUtil::GpioSetVal(line, value);
    std::this_thread::sleep_for(kGpioPause);
}

// Copies at most n elements and returns how many: a list of 30 with n = 10 gives the first 10. A
// null out, an n below 1 or an empty list gives 0 and leaves out untouched.
template <class T>
int CopyList(const std::vector<T>& list, T* out, int n) {
    if (out == nullptr || n < 1 || list.empty()) {
        return 0;
    }
    const int count = std::min(n, static_cast<int>(list.size()));
    std::copy_n(list.begin(), count, out);
    return count;
}

}  // namespace

// The lists are static: a driver that fills them replaces the contents for every CRadio object in
// the process.
std::vector<double> CRadio::_freqlist;
std::vector<int> CRadio::_protlist;
std::vector<int> CRadio::_airbaudlist;
MsmDropRecords CRadio::_dropRecords;

CRadio::CRadio()
    : _pacer(
          kRadioPacing, _dropRecords, [this] { OnTimerExpiry(); }, radioTxTimerProc) {}

CRadio::~CRadio() {
    // Detaching comes before the lock is taken. A running expiry needs _iolock in IsOpen and
    // WritePaced, so waiting for it with the lock held would never end.
    _pacer.Detach();
    const std::lock_guard lock(_iolock);
    if (ChannelOpenLocked()) {
        _io->Close();
    }
    _io.reset();
}

void CRadio::LogNotImplemented(const char* operation) { RTK_LOGE("Method [%s] not implemented.", operation); }

void CRadio::SetTimings(const RadioTimings& timings) {
    _timings = timings;
    // The pacer gets its own setting of the message age, so a new age has to come through this
    // method to reach it.
    _pacer.SetMaxAge(timings.maxMessageAge);
}

// ---- Power and mode lines ----

int CRadio::HwInit() {
    RTK_LOGE("Rdio Hardware Init.");
    // Power comes up before the mode line; HwDown and HwReset lower them in the opposite order.
    SetLine(kPowerLine, 1);
    SetLine(kModeLine, 1);
    _powered = 1;
    return 0;
}

int CRadio::HwDown() {
    RTK_LOGI("Radio Hardware Shutdown...");
    // At -1 the radio is in neither data mode (0) nor configuration mode (1), so Send and the
    // expiry procedures stop starting new output before the lines drop.
    _cfgmode = -1;
    SetLine(kModeLine, 0);
    SetLine(kPowerLine, 0);
    _powered = 0;
    return 0;
}

// Cycles the lines only: _powered and _cfgmode keep their values.
int CRadio::HwReset() {
    RTK_LOGI("Radio Hardware Reset...");
    SetLine(kModeLine, 0);
    SetLine(kPowerLine, 0);
    SetLine(kPowerLine, 1);
    SetLine(kModeLine, 1);
    return 0;
}

void CRadio::SwInit() {
    _pacer.Clear();
    // _txstat is 1 after SendDataMsg met congestion, -1 after dataTimerExpireProc found nothing
    // left to send, and 0 after a fresh start.
    _txstat = 0;
}

// ---- The channel ----

bool CRadio::IsOpen() {
    const std::lock_guard lock(_iolock);
    return ChannelOpenLocked();
}

void CRadio::Open() {
    const std::lock_guard lock(_iolock);
    if (_io && !_io->IsOpen()) {
        _io->Open();
    }
    _txstat = 0;
}

void CRadio::Close() {
    const std::lock_guard lock(_iolock);
    if (ChannelOpenLocked()) {
        _io->Close();
    }
    // The transmit dump ends with the channel. Open does not start another; that takes a call to
    // LogDump.
    _txdump.Close();
}

void CRadio::Reset() {
    const std::lock_guard lock(_iolock);
    if (_io) {
        RTK_LOGI("Reset Radio...");
        // Closes without asking whether the channel was open, so a closed channel is opened by a
        // reset too.
        _io->Close();
        _io->Open();
    }
    _txstat = 0;
}

// Takes ownership of io, so the caller must not delete it. The previous channel is closed before
// it is released, and a null io leaves the radio without a channel.
void CRadio::SetDataIo(CBaseIo* io) {
    const std::lock_guard lock(_iolock);
    if (ChannelOpenLocked()) {
        _io->Close();
    }
    _io.reset(io);
}

// Gives -1 for a bad buffer or a closed channel, otherwise what Read returns. The lock keeps a
// reader from taking the answer to a command while an exchange is under way.
int CRadio::Recv(char* buffer, int length) {
    const std::lock_guard lock(_iolock);
    if (buffer == nullptr || length < 1 || !ChannelOpenLocked()) {
        return -1;
    }
    return _io->Read(buffer, length);
}

int CRadio::Send(const char* data, int length) {
    // A result of 0 means that nothing was tried, because the radio is not in data mode or the
    // pacer's count is zero; -1 stands for bad arguments or a closed channel.
    if (_cfgmode != 0 || _pacer.TxCount() == 0) {
        return 0;
    }
    int result = -1;
    {
        const std::lock_guard lock(_iolock);
        if (data != nullptr && length >= 1 && ChannelOpenLocked()) {
            result = _io->Write(data, length);
            _txdump.Append(data, length);
        }
    }
    RTK_LOGD("Write %d data to radio.", result);
    return result;
}

// ---- Command exchanges ----

std::string CRadio::Command(const char* format, ...) {
    char buffer[kCommandBuffer] = {};
    va_list args;
    va_start(args, format);
    const int length = std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    // vsnprintf returns the length the full text would have had, or a negative number on failure.
    // The clamp turns 200 into the 127 characters that are really in the buffer, and a failure
    // into an empty string.
    return std::string(buffer, static_cast<size_t>(std::clamp(length, 0, static_cast<int>(kCommandBuffer) - 1)));
}

// Takes _iolock for the whole exchange; code that holds it already, such as a mode change, calls
// ExchangeLocked instead. An empty result covers both a closed channel and a missing answer.
std::optional<std::string> CRadio::Exchange(std::string_view command, std::chrono::milliseconds pause) {
    const std::lock_guard lock(_iolock);
    if (!ChannelOpenLocked()) {
        return std::nullopt;
    }
    return ExchangeLocked(command, pause);
}

// The caller must hold _iolock and have checked that the channel is open, since _io is used
// without a test. The lock stays held during the pause and both timed calls, so Recv and paced
// writes wait until the exchange is over.
std::optional<std::string> CRadio::ExchangeLocked(std::string_view command, std::chrono::milliseconds pause) {
    // The copy supplies the terminating NUL that the log's %s needs and a string_view does not
    // promise.
    const std::string text(command);
    RTK_LOGD("Radio<---: %s", text.c_str());
    _io->TimedWrite(text.data(), static_cast<int>(text.size()), kExchangeTimeoutUs);
    std::this_thread::sleep_for(pause);
    // Zero-filled and read one byte short, so the reply is terminated even at its full 127 bytes.
    // A NUL inside the reply ends the returned string early.
    char reply[kCommandBuffer] = {};
    if (_io->TimedRead(reply, sizeof reply - 1, kExchangeTimeoutUs) < 1) {
        return std::nullopt;
    }
    RTK_LOGD("Radio--->: %s", reply);
    return std::string(reply);
}

// The permitted characters leave out blanks and line ends, so a sign cannot break up the command
// line it is placed in. A null sign counts as length 0 and is refused; 16 characters pass and 17
// do not.
bool CRadio::CallSignAllowed(const char* sign) {
    const size_t length = sign == nullptr ? 0 : std::strlen(sign);
    const bool allowed = length >= 1 && length <= kCallSignMax && std::all_of(sign, sign + length, [](char c) {
                             return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '/' || c == '-';
                         });
    if (!allowed) {
        RTK_LOGE("Call sign refused: 1-%zu characters of A-Z, a-z, 0-9, / and - only (%zu given).", kCallSignMax,
                 length);
    }
    return allowed;
}

void CRadio::SendMorseCallSign(bool on, const char* sign, unsigned interval, std::chrono::milliseconds pause) {
    // Switching off, or giving no sign, sends MORSE with a blank in place of the sign. A sign that
    // CallSignAllowed refuses sends nothing, which leaves the module's setting as it was.
    if (!on || sign == nullptr) {
        Exchange("\r\nMORSE \r\n", pause);
        return;
    }
    if (CallSignAllowed(sign)) {
        Exchange(Command("\r\nMORSE %s\r\n", sign), pause);
        Exchange(Command("\r\nINTERV %u\r\n", interval == 0 ? 1U : interval), pause);
    }
}

// ---- Settings the drivers provide ----

double CRadio::MinFreq() { return _minfreq; }
double CRadio::MaxFreq() { return _maxfreq; }

// Returns the role in force after the call, so a caller can see from the result whether its value
// was taken.
int CRadio::SetRxTx(int role) {
    if (role == 0 || role == kRoleReceive || role == kRoleBoth) {
        _rxtx = role;
    }
    return _rxtx;
}

int CRadio::GetRxTx() { return _rxtx; }
void CRadio::SetCfgMode() { RTK_LOGE("Method not implemented."); }
void CRadio::SetDataMode() { RTK_LOGE("Method not implemented."); }

// In this group the second argument is the fallback answer: -1 for the setters, while the getters
// differ, for example -1 from GetChannel but 0 from GetPower.
int CRadio::SetAirBaud(int /*baud*/) { return NotImplemented("SetAirBaud", -1); }
int CRadio::GetAirBaud() { return _airbaud; }

int CRadio::SetSerialBaud(int /*baud*/) { return NotImplemented("SetSerialBaud", -1); }
int CRadio::GetSerialBaud() { return NotImplemented("GetSerialBaud", 0); }
int CRadio::SetChannel(int /*channel*/) { return NotImplemented("SetChannel", -1); }
int CRadio::GetChannel() { return NotImplemented("GetChannel", -1); }
int CRadio::SetTxFreq(double /*mhz*/) { return NotImplemented("SetTxFreq", -1); }
double CRadio::GetTxFreq() { return NotImplemented("GetTxFreq", 0.0); }
int CRadio::SetRxFreq(double /*mhz*/) { return NotImplemented("SetRxFreq", -1); }
double CRadio::GetRxFreq() { return NotImplemented("GetRxFreq", 0.0); }
int CRadio::SetFreq(double /*mhz*/) { return NotImplemented("SetFreq", -1); }
int CRadio::SetPower(int /*level*/) { return NotImplemented("SetPower", -1); }
int CRadio::GetPower() { return NotImplemented("GetPower", 0); }
int CRadio::SetProtocol(int /*id*/) { return NotImplemented("SetProtocol", -1); }
int CRadio::SetFEC(int /*on*/) { return NotImplemented("SetFEC", -1); }
int CRadio::SetCompat(int /*value*/) { return NotImplemented("SetCompat", -1); }
int CRadio::GetProtocol() { return NotImplemented("GetProtocol", -1); }
std::string CRadio::GetRevision() { return NotImplemented("GetRevision", std::string()); }
std::string CRadio::GetSerial() { return NotImplemented("GetSerial", std::string()); }

bool CRadio::CheckProtBaud(int /*protocol*/, int /*baud*/) { return false; }

void CRadio::SetCallSign(bool /*on*/, const char* /*sign*/, unsigned /*interval*/) { LogNotImplemented("SetCallSign"); }

// Integer arithmetic that multiplies first: an air baud of 4800 gives 408000 / 1000 = 408.
// Dividing first would lose the remainder.
int CRadio::MaxSpeed() { return _airbaud * 85 / 1000; }

// ---- Lists and frequency files ----

int CRadio::GetFreqList(double* out, int n) { return CopyList(_freqlist, out, n); }
int CRadio::GetProtList(int* out, int n) { return CopyList(_protlist, out, n); }
int CRadio::GetAirbaudList(int* out, int n) { return CopyList(_airbaudlist, out, n); }
// For a list built by AssembleFreqList this count includes the closing 0.0 entry.
int CRadio::GetNumChans() { return static_cast<int>(_freqlist.size()); }
int CRadio::GetNumProts() { return static_cast<int>(_protlist.size()); }
int CRadio::GetNumAirbauds() { return static_cast<int>(_airbaudlist.size()); }

// Compares with a tolerance because the frequency files keep four decimals: 351.20625 comes back
// from a file about 0.00005 off and still matches. With duplicates the lowest index wins, and -1
// means out of range or not listed.
int CRadio::GetChanByFreq(double mhz) {
    if (mhz < _minfreq || mhz > _maxfreq) {
        return -1;
    }
    const auto found = std::find_if(_freqlist.begin(), _freqlist.end(),
                                    [mhz](double entry) { return std::fabs(entry - mhz) <= kChannelTolerance; });
    return found == _freqlist.end() ? -1 : static_cast<int>(found - _freqlist.begin());
}

// An index outside the list gives 0.0, the same value as the entry that closes an assembled list,
// so callers can treat 0.0 as no frequency.
double CRadio::GetFreqByChan(int channel) {
    return channel >= 0 && channel < GetNumChans() ? _freqlist[static_cast<size_t>(channel)] : 0.0;
}

// Replaces the list in memory only; no file is written, and the next initFreqList discards the
// change. Values out of range are left out, so the result can be smaller than n. A null pointer or
// an n below 1 keeps the old list.
int CRadio::UpdateFreqList(double* values, int n) {
    if (values == nullptr || n < 1) {
        return 0;
    }
    _freqlist.clear();
    std::copy_if(values, values + n, std::back_inserter(_freqlist), [this](double mhz) { return InRange(mhz); });
    return static_cast<int>(_freqlist.size());
}

int CRadio::UserAddFreqList(double* values, int n) { return WriteFreqFile(kUserFreqFile, values, n); }
int CRadio::UserAddDefaultFreq(double* values, int n) { return WriteFreqFile(kDefaultFreqFile, values, n); }

std::vector<double> CRadio::ReadFreqFile(const char* systemPath) {
    std::vector<double> values;
    // A file that cannot be read, or is refused for its size, yields no values, and
    // AssembleFreqList then falls back to the built-in list.
    const std::optional<std::string> text = aht::ReadRegularFile(rx::SysPath(systemPath), kFreqFileMax);
    if (!text) {
        return values;
    }
    std::string_view rest = *text;
    while (!rest.empty()) {
        const size_t end = rest.find('\n');
        // Each piece takes its newline along, so even a blank line removes one byte and the loop
        // ends. A line of 300 bytes is parsed as two pieces, of 255 bytes and the rest. The
        // std::string gives strtod the terminator it needs; for "351.2000\r\n" it stops at the
        // carriage return.
        const std::string line(
            rest.substr(0, std::min(end == std::string_view::npos ? rest.size() : end + 1, kFreqLineMax)));
        rest.remove_prefix(line.size());
        const double mhz = std::strtod(line.c_str(), nullptr);
        if (InRange(mhz)) {
            values.push_back(mhz);
        }
    }
    return values;
}

int CRadio::WriteFreqFile(const char* systemPath, const double* values, int n) {
    std::string text;
    // With null values or an n of 0 the text stays empty. An empty default file makes
    // AssembleFreqList return to the built-in list.
    for (int i = 0; values != nullptr && i < n; ++i) {
        if (InRange(values[i])) {
            char line[64];
            std::snprintf(line, sizeof line, "%.4lf\r\n", values[i]);
            text += line;
        }
    }
    // A new file replaces whatever stands at the path: a FIFO there would
    // hold an open for writing until something read it.
    if (!rx::config::ReplaceFileDurably(rx::SysPath(systemPath), text, kFreqFileMode)) {
        return -1;
    }
    // Runs after the file is replaced, so a driver that builds its list from the files sees the
    // new contents. The version in this class just clears the list.
    initFreqList();
    // This is the number of values passed in, including those skipped as out of range.
    return n;
}

// The default file replaces the built-in values, while the user file adds to them. With 30
// built-in values, no default file and 2 user values, the list has 33 entries: user channels at 30
// and 31, and the closing 0.0 at 32.
void CRadio::AssembleFreqList(std::span<const double> builtIn) {
    _freqlist.clear();
    const std::vector<double> defaults = ReadFreqFile(kDefaultFreqFile);
    if (defaults.empty()) {
        _freqlist.assign(builtIn.begin(), builtIn.end());
    } else {
        _freqlist = defaults;
    }
    const std::vector<double> extra = ReadFreqFile(kUserFreqFile);
    _freqlist.insert(_freqlist.end(), extra.begin(), extra.end());
    _freqlist.push_back(0.0);
}

void CRadio::initFreqList() { _freqlist.clear(); }
void CRadio::initProtList() { _protlist.clear(); }
void CRadio::initAirbaudList() { _airbaudlist.clear(); }

// ---- Dumps ----

int CRadio::LogDump(bool on, std::string /*name*/) {
    std::string dir;
    if (on) {
        dir = CDiskManager::GetRadioDumpPath();
        // The directory is prepared before _iolock is taken, so file system work here does not
        // hold up the channel.
        CUtil::CreateDir(dir.c_str(), true, kDumpDirMode);
    }
    const std::lock_guard lock(_iolock);
    // Running dumps are closed first in either case, so switching on twice starts a new pair of
    // files.
    _txdump.Close();
    if (_io) {
        _io->LogDump(false, "");
    }
    if (on) {
        // One tag serves both names, so the receive and transmit files of a session can be
        // matched.
        const std::string tag = CUtil::GetTimeTag(true, true, "-");
        // The role is tested by bits: 1 dumps received data, 2 sent data, 255 contains both bits
        // and 0 neither.
        if ((_rxtx & kRoleReceive) != 0 && _io) {
            _io->LogDump(true, dir + "/RADIORX_" + tag + ".bin");
        }
        if ((_rxtx & kRoleTransmit) != 0) {
            _txdump.Open(dir + "/RADIOTX_" + tag + ".bin");
        }
    }
    _dumpon = on;
    return 0;
}

// ---- Paced transmit ----

void CRadio::SetDataInfo(int fmt, int level) {
    _pacer.SetFormat(fmt);
    _pacer.SetEpochLevel(level);
}

int CRadio::SetActBandWidth(int level) {
    // Level 0 means one times MaxSpeed; at a speed of 400, level 2 gives 1200.
    const int bandwidth = MaxSpeed() * (level + 1);
    _pacer.SetBandwidth(bandwidth);
    _pacer.SetEpochLevel(level);
    RTK_LOGE("ActBandWidth:%d.", bandwidth);
    return bandwidth;
}

int CRadio::StartTransmit() { return _pacer.Start(); }
int CRadio::StopTransmit() { return _pacer.Stop(); }
int CRadio::dataTimerStart() { return _pacer.TimerStart(); }
int CRadio::dataTimerStop() { return _pacer.TimerStop(); }
bool CRadio::dataTimerDisarmed() { return _pacer.TimerArmed(); }

int CRadio::SendDataMsg(std::shared_ptr<CDataMsg>& msg) {
    const CPacedOutput::QueueResult result = _pacer.Queue(msg);
    // Congestion is reported apart from the return code: _txstat stays at 1 until a later call
    // changes it.
    if (result.congested) {
        _txstat = 1;
    }
    return result.rc;
}

// Unlike SwInit, this leaves _txstat as it is.
int CRadio::ResetTx() {
    _pacer.Clear();
    RTK_LOGE("Radio TX reset.");
    return 0;
}

// Handed to the pacer as its way out; false tells it that the channel is closed. It takes _iolock
// itself, so the expiry procedures step the pacer without holding that lock.
bool CRadio::WritePaced(const char* data, int length) {
    {
        const std::lock_guard lock(_iolock);
        if (!ChannelOpenLocked()) {
            return false;
        }
        _io->Write(data, length);
    }
    _txdump.Append(data, length);
    return true;
}

int CRadio::NewDataTimerExpireProc() {
    // Outside data mode the module reads bytes as commands, so no paced data may be written.
    // MaxSpeed is asked anew at each step, which lets a changed air baud take effect without a
    // restart.
    if (_cfgmode != 0) {
        return 0;
    }
    return _pacer.Step(MaxSpeed(), [this](const char* data, int length) { return WritePaced(data, length); });
}

int CRadio::dataTimerExpireProc() {
    if (_cfgmode != 0) {
        return 0;
    }
    const bool empty =
        _pacer.EarlierStep(MaxSpeed(), true, [this](const char* data, int length) { return WritePaced(data, length); });
    // Returns 0 either way; an empty queue shows only in _txstat.
    if (empty) {
        _txstat = -1;
    }
    return 0;
}

void CRadio::OnTimerExpiry() {
    // IsOpen releases the lock before the step begins, so the channel may close in between;
    // WritePaced therefore checks again.
    if (IsOpen()) {
        NewDataTimerExpireProc();
    }
}

// The timer interface takes a plain function, which cannot carry an object. The key inside value
// leads Expire to the right callback.
void radioTxTimerProc(sigval value) { CPacingTimer::Expire(value); }
