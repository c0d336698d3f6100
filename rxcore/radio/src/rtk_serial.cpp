/*
 * Sends queued messages over a serial channel at a limited rate. SendDataMsg puts a message into
 * the pacer; its timer calls OnTimerExpiry, which steps the pacer, and the pacer hands bytes back
 * to WritePaced. The channel is used under _iolock, which is taken anew in each of these calls and
 * not held around the pacer.
 */
#include "radio/rtk_serial.h"

#include <algorithm>

#include "logging/logger_helper.h"

namespace {

constexpr int kFlushBoth = 3;

const PacingProfile kSerialPacing{"[SERIAL]", "   ", "serial", "rtkserial", std::chrono::milliseconds(200)};

}  // namespace

// Static, so all instances share one set of drop records.
MsmDropRecords CRtkSerial::_dropRecords;

CRtkSerial::CRtkSerial()
    : _pacer(
          kSerialPacing, _dropRecords, [this] { OnTimerExpiry(); }, rtkSerialTimerProc) {
    _pacer.SetBandwidth(TickSpeed());
}

CRtkSerial::~CRtkSerial() {
    // Detached before the lock is taken, because a timer expiry takes _iolock itself. The channel
    // is closed after that.
    _pacer.Detach();
    const std::lock_guard lock(_iolock);
    if (_io) {
        _io->Close();
    }
}

// Takes ownership of io; the previous channel is closed and then released. Passing null leaves the
// object without a channel, and Write and Read then return -1.
void CRtkSerial::SetDataIo(CBaseIo* io) {
    const std::lock_guard lock(_iolock);
    if (_io) {
        _io->Close();
    }
    _io.reset(io);
}

int CRtkSerial::Write(const char* data, int length) {
    const std::lock_guard lock(_iolock);
    if (data == nullptr || length < 1 || !_io || !_io->IsOpen()) {
        return -1;
    }
    return _io->Write(data, length);
}

int CRtkSerial::Read(char* buffer, int length) {
    const std::lock_guard lock(_iolock);
    if (buffer == nullptr || length < 1 || !_io || !_io->IsOpen()) {
        return -1;
    }
    return _io->Read(buffer, length);
}

int CRtkSerial::GetStat() {
    const std::lock_guard lock(_iolock);
    return _io && _io->IsOpen() ? 0 : -1;
}

// Having no channel counts as success; otherwise the result is that of reopening.
int CRtkSerial::Reset() {
    const std::lock_guard lock(_iolock);
    if (!_io) {
        return 0;
    }
    RTK_LOGE("Reset RTK Serial...");
    _io->Close();
    return _io->Open();
}

unsigned CRtkSerial::SetSpeed(unsigned bytesPerSecond) {
    _speed = bytesPerSecond;
    return _speed;
}

// The limit is applied while the value is still unsigned, so a huge speed becomes kMaxSpeed
// instead of turning negative in the cast.
int CRtkSerial::TickSpeed() const { return static_cast<int>(std::min<unsigned>(_speed, CPacedOutput::kMaxSpeed)); }

void CRtkSerial::SetDataInfo(int fmt, int level) {
    _pacer.SetFormat(fmt);
    _pacer.SetEpochLevel(level);
    // The bandwidth grows with the level: a tick speed of 1000 at level 2 gives 3000.
    _pacer.SetBandwidth(TickSpeed() * (level + 1));
}

int CRtkSerial::StartTransmit() { return _pacer.Start(); }

int CRtkSerial::StopTransmit() {
    // Stopped first and outside the lock, which the pacer's write callback needs. The flush then
    // clears the channel.
    _pacer.Stop();
    const std::lock_guard lock(_iolock);
    if (_io) {
        _io->Flush(kFlushBoth);
    }
    return 0;
}

int CRtkSerial::dataTimerStart() { return _pacer.TimerStart(); }
int CRtkSerial::dataTimerStop() { return _pacer.TimerStop(); }
bool CRtkSerial::dataTimerDisarmed() { return _pacer.TimerArmed(); }
int CRtkSerial::SendDataMsg(std::shared_ptr<CDataMsg>& msg) { return _pacer.Queue(msg).rc; }

// True means the channel was open, not that the bytes went out, since the result of the write is
// not passed on.
bool CRtkSerial::WritePaced(const char* data, int length) {
    const std::lock_guard lock(_iolock);
    if (!_io || !_io->IsOpen()) {
        return false;
    }
    _io->Write(data, length);
    return true;
}

int CRtkSerial::NewDataTimerExpireProc() {
    return _pacer.Step(TickSpeed(), [this](const char* data, int length) { return WritePaced(data, length); });
}

int CRtkSerial::dataTimerExpireProc() {
    _pacer.EarlierStep(TickSpeed(), false, [this](const char* data, int length) { return WritePaced(data, length); });
    return 0;
}

void CRtkSerial::OnTimerExpiry() {
    // Without an open channel the pacer is not stepped. The lock is released after this check, so
    // WritePaced tests the channel again.
    if (GetStat() == 0) {
        NewDataTimerExpireProc();
    }
}

void rtkSerialTimerProc(sigval value) { CPacingTimer::Expire(value); }
