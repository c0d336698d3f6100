/*
 * Serves one GNSS board by passing each operation to a replaceable command set, which writes to
 * the command port or, without one, to the data channel. mutex_ guards the ports, the command set
 * and the calls into it, so commands and data transfers run one after another. sharedMutex_ guards
 * the updater pointer and the last firmware version; where both are held, mutex_ is taken first.
 * Mode, broadcast level and correction format are remembered from SetBaseMode, because later
 * base-only calls depend on them.
 */
#include "gnss/gnss_base.h"

#include <algorithm>
#include <utility>

#include "iobase/base_io.h"
#include "iobase/base_io_monitor.h"
#include "iobase/cutil.h"
#include "logging/logger_helper.h"

namespace {

constexpr unsigned long kSendDataTimeoutUs = 50000;
constexpr int kHighestBcastLevel = 3;
constexpr int kScatterSwitch = 7;  // the format code of SetBcastLevel that switches scattering
constexpr int kDumpDirMode = 0776;

// Stops the event monitor's service of a port and waits until a read in
// progress has ended, so that the descriptor can be closed: a number the
// monitor still read could already belong to another file.
void ReleaseFromMonitor(CBaseIo* io) {
    io->SetAsync(IO_WAIT_READ | IO_WAIT_WRITE, false);
    CBaseIoMonitor::instance()->awaitServiceEnd(io);
}

// Closes, reopens and watches again one port.
void Reopen(CBaseIo* io) {
    ReleaseFromMonitor(io);
    io->Close();
    io->Open();
    io->SetAsync(IO_WAIT_READ, true);
}

}  // namespace

CGnssBase::CGnssBase(const std::string& dumpDirectory) : dumpDirectory_(dumpDirectory) {}

CGnssBase::~CGnssBase() {
    // Detaches the updater before the lock below, since this call takes mutex_ itself.
    SetGnssUpdater(nullptr);
    const std::lock_guard lock(mutex_);
    // Only the data channel is closed and deleted here; cmdIo_ is a borrowed pointer and stays
    // with its owner.
    if (dataIo_) {
        ReleaseFromMonitor(dataIo_.get());
        dataIo_->Close();
        dataIo_.reset();
    }
    cmder_.reset();
}

// Runs the call with mutex_ held. The command's own result is dropped: the answer is 0 even when
// there is no command set, so callers cannot tell from it whether anything was sent.
template <class Call>
int CGnssBase::Forward(Call&& call) {
    const std::lock_guard lock(mutex_);
    if (cmder_) {
        call(*cmder_, CommandPort());
    }
    return 0;
}

// Call with mutex_ held, and use the result only while holding it: SetDataIo deletes the channel
// it replaces. Null when neither port is set.
CBaseIo* CGnssBase::CommandPort() const { return cmdIo_ != nullptr ? cmdIo_ : dataIo_.get(); }

int CGnssBase::GetHandle() {
    const std::lock_guard lock(mutex_);
    CBaseIo* io = CommandPort();
    return io != nullptr ? io->GetHandle() : -1;
}

int CGnssBase::DataHandle() {
    const std::lock_guard lock(mutex_);
    return dataIo_ ? dataIo_->GetHandle() : -1;
}

int CGnssBase::SetGnssCmder(CGnssCmder* cmder) {
    // Takes ownership. Declared ahead of the lock, so the old command set is destroyed after
    // mutex_ is released, while no forwarded call can still be using it.
    std::unique_ptr<CGnssCmder> replaced(cmder);
    const std::lock_guard lock(mutex_);
    cmder_.swap(replaced);
    return 0;
}

int CGnssBase::SetGnssUpdater(CGnssUpdateAdapter* updater) {
    std::shared_ptr<CGnssUpdateAdapter> replaced(updater);
    {
        // Both mutexes are held for the swap only; the old updater is told that its device is gone
        // after they are released, so that call may take them itself.
        const std::lock_guard lock(mutex_);
        const std::lock_guard shared(sharedMutex_);
        updater_.swap(replaced);
    }
    if (replaced) {
        replaced->SetGnssDevice(nullptr);
    }
    return 0;
}

int CGnssBase::SetCmdIo(CBaseIo* io) {
    const std::lock_guard lock(mutex_);
    cmdIo_ = io;
    return 0;
}

int CGnssBase::SetDataIo(CBaseIo* io) {
    std::unique_ptr<CBaseIo> replaced(io);
    const std::lock_guard lock(mutex_);
    dataIo_.swap(replaced);
    // The old channel is closed under the lock, but deleted after it is released, because replaced
    // was declared first.
    if (replaced) {
        replaced->Close();
    }
    return 0;
}

int CGnssBase::ComInit(int port, int baud, int retry) {
    const std::lock_guard lock(mutex_);
    // Unlike the forwarded operations, this passes on the command's result, and -1 without a
    // command set.
    return cmder_ ? cmder_->ComInit(CommandPort(), port, baud, retry) : -1;
}

int CGnssBase::Unlogall(int port) {
    const std::lock_guard lock(mutex_);
    return cmder_ ? cmder_->Unlogall(CommandPort(), port) : -1;
}

// The mode is recorded even when no command could be sent, whereas SetBaseMode leaves all state as
// it was in that case.
int CGnssBase::ChangeMode(Mode mode, int (CGnssCmder::*operation)(CBaseIo*)) {
    const std::lock_guard lock(mutex_);
    if (CanCommand()) {
        (cmder_.get()->*operation)(CommandPort());
    }
    baseFixed_ = false;
    mode_ = mode;
    return 0;
}

int CGnssBase::SetIdleMode() { return ChangeMode(kIdle, &CGnssCmder::SetIdleMode); }

int CGnssBase::SetRoverMode() { return ChangeMode(kRover, &CGnssCmder::SetRoverMode); }

int CGnssBase::SetSingleMode() { return ChangeMode(kSingle, &CGnssCmder::SetSingleMode); }

int CGnssBase::SetBaseMode(const GnssBaseModeParam& param) {
    const std::lock_guard lock(mutex_);
    if (!CanCommand()) {
        return 0;
    }
    // The starting point for BcastLevelAdjust, which steps from this level and reuses the format
    // stored below.
    bcastLevel_ = param.level;
    baseFixed_ = false;
    cmder_->SetBaseMode(CommandPort(), param);
    baseFixed_ = param.fixed == 1;
    mode_ = kBase;
    correctionFormat_ = param.format;
    return 0;
}

int CGnssBase::UpdateFixPos(double lat, double lon, double height) {
    const std::lock_guard lock(mutex_);
    // A position is sent in base mode only; in other modes the call does nothing and still returns
    // 0.
    if (mode_ == kBase && CanCommand()) {
        cmder_->UpdateFixPos(CommandPort(), lat, lon, height);
        baseFixed_ = true;
    }
    return 0;
}

int CGnssBase::SetMaskElev(int degrees) {
    return Forward([&](CGnssCmder& cmder, CBaseIo* io) { cmder.SetMaskElev(io, degrees); });
}

int CGnssBase::SetRTCMMaskElev(int degrees) {
    return Forward([&](CGnssCmder& cmder, CBaseIo* io) { cmder.SetRTCMMaskElev(io, degrees); });
}

int CGnssBase::SetMaskGnss(unsigned mask) {
    // Kept even without a command set, because SetStaticRecd later hands this mask to the board.
    systemMask_ = mask;
    return Forward([&](CGnssCmder& cmder, CBaseIo* io) { cmder.SetMaskGnss(io, mask); });
}

int CGnssBase::SetStaticRecd(double interval) {
    return Forward([&](CGnssCmder& cmder, CBaseIo* io) {
        cmder.SetStaticRecd(io, interval, static_cast<int>(systemMask_.load()));
    });
}

int CGnssBase::SetNmeaOut(bool on, const nmeacfg_tag* cfg) {
    return Forward([&](CGnssCmder& cmder, CBaseIo* io) { cmder.SetNmeaOut(io, on, cfg); });
}

int CGnssBase::SetImuPort(bool on, int port) {
    return Forward([&](CGnssCmder& cmder, CBaseIo* io) { cmder.SetImuPort(io, on, port); });
}

int CGnssBase::SetRtkQual(int level) {
    return Forward([&](CGnssCmder& cmder, CBaseIo* io) { cmder.SetRtkQual(io, level); });
}

int CGnssBase::UpdateStreamFromVRS(bool on) {
    return Forward([&](CGnssCmder& cmder, CBaseIo* io) { cmder.UpdateStreamFromVRS(io, on); });
}

int CGnssBase::PPPSolutionOut(int mode) {
    return Forward([&](CGnssCmder& cmder, CBaseIo* io) { cmder.PPPSolutionOut(io, mode); });
}

int CGnssBase::ResetRTK() {
    return Forward([&](CGnssCmder& cmder, CBaseIo* io) { cmder.ResetRTK(io); });
}

int CGnssBase::FlushDebug() {
    return Forward([&](CGnssCmder& cmder, CBaseIo* io) { cmder.FlushDebug(io); });
}

int CGnssBase::FactoryReset() {
    return Forward([&](CGnssCmder& cmder, CBaseIo* io) { cmder.FactoryRst(io); });
}

// Forward for callers that must not wait: -1 when another operation holds mutex_, or when baseOnly
// is set outside base mode. As in Forward, 0 does not prove that a command was sent.
template <class Call>
int CGnssBase::TryForward(bool baseOnly, Call&& call) {
    if (baseOnly && mode_ != kBase) {
        return -1;
    }
    const std::unique_lock lock(mutex_, std::try_to_lock);
    if (!lock) {
        return -1;
    }
    if (cmder_) {
        call(*cmder_, CommandPort());
    }
    return 0;
}

int CGnssBase::RequestPPPTrackStat() {
    return TryForward(false, [](CGnssCmder& cmder, CBaseIo* io) { cmder.RequestPPPTrackStat(io); });
}

int CGnssBase::BcastLevelAdjust(int step) {
    return TryForward(true, [&](CGnssCmder& cmder, CBaseIo* io) {
        // A positive step lowers the level: from 2, step 1 gives 1, and step -2 gives 4, clamped
        // to 3. At 0 a further step of 1 changes nothing, so nothing is sent.
        const int level = std::clamp(bcastLevel_ - step, 0, kHighestBcastLevel);
        if (level != bcastLevel_) {
            bcastLevel_ = level;
            cmder.SetBcastLevel(io, correctionFormat_, level);
        }
    });
}

int CGnssBase::SetBaseScatter(int value) {
    // The value travels in the level argument; bcastLevel_ is not touched, so later adjustments
    // still start from the real level.
    return TryForward(true, [&](CGnssCmder& cmder, CBaseIo* io) { cmder.SetBcastLevel(io, kScatterSwitch, value); });
}

void CGnssBase::GetFwVer(std::string& version) {
    // Asks the board only if mutex_ is free; otherwise the caller gets the version from the last
    // query.
    const std::unique_lock lock(mutex_, std::try_to_lock);
    if (lock && cmder_) {
        std::string asked = cmder_->GetFwVer(CommandPort());
        // Taken after the board has answered, so readers of the updater are not held up by the
        // query.
        const std::lock_guard shared(sharedMutex_);
        fwVersion_ = std::move(asked);
    }
    const std::lock_guard shared(sharedMutex_);
    version = fwVersion_;
}

void CGnssBase::GetUserDatumInfo(std::string& datum) {
    // Nothing is cached here: a busy lock or a missing command set leaves the text empty.
    datum.clear();
    const std::unique_lock lock(mutex_, std::try_to_lock);
    if (lock && cmder_) {
        datum = cmder_->GetUserDatumInfo(CommandPort());
    }
}

// Writes to the data channel even when a command port is set. Returns 0 when nothing was
// attempted, else the result of TimedWrite; logged changes only the logging.
int CGnssBase::SendData(const char* data, int len, bool logged) {
    const std::lock_guard lock(mutex_);
    const bool open = dataIo_ && dataIo_->IsOpen();
    int written = 0;
    if (data != nullptr && len > 0 && open) {
        written = dataIo_->TimedWrite(data, len, kSendDataTimeoutUs);
    }
    if (!logged) {
        return written;
    }
    if (written > 0) {
        RTK_LOGD("Write %d data to gnss", written);
        return written;
    }
    RTK_LOGD("Gnss data send error: %d, %d, %p(%d)", open ? 1 : 0, written, static_cast<const void*>(data), len);
    return written;
}

// Invalid arguments or a closed channel give -1 here, where SendData gives 0.
int CGnssBase::Write(const char* data, int len) {
    const std::lock_guard lock(mutex_);
    if (data == nullptr || len < 1 || !dataIo_ || !dataIo_->IsOpen()) {
        return -1;
    }
    return dataIo_->Write(data, len);
}

int CGnssBase::Read(char* buffer, int len) {
    const std::lock_guard lock(mutex_);
    if (buffer == nullptr || len < 1 || !dataIo_ || !dataIo_->IsOpen()) {
        return -1;
    }
    return dataIo_->Read(buffer, len);
}

int CGnssBase::GetStat() {
    const std::lock_guard lock(mutex_);
    return dataIo_ && dataIo_->IsOpen() ? 0 : -1;
}

int CGnssBase::Reset() {
    // Gives up with -1 rather than wait for a running operation.
    const std::unique_lock lock(mutex_, std::try_to_lock);
    if (!lock) {
        return -1;
    }
    if (dataIo_) {
        RTK_LOGE("Reset GNSS Data Port...");
        Reopen(dataIo_.get());
    }
    if (cmdIo_ != nullptr) {
        RTK_LOGE("Reset GNSS Command Port...");
        Reopen(cmdIo_);
    }
    return 0;
}

int CGnssBase::LogDump(bool on, std::string /*name*/) {
    // Stays empty when the dump is switched off; the directory is made only when it is switched
    // on.
    std::string path;
    if (on) {
        CUtil::CreateDir(dumpDirectory_.c_str(), true, kDumpDirMode);
        path = dumpDirectory_ + "/GNSSDATA_" + CUtil::GetTimeTag(true, true, "-") + ".bin";
    }
    const std::lock_guard lock(mutex_);
    if (dataIo_) {
        dataIo_->LogDump(on, path);
    }
    return 0;
}

// Returns a shared owner, so the updater outlives a call in progress even if SetGnssUpdater
// replaces it meanwhile. The callers below hold neither mutex during that call, which leaves the
// other operations available during an upgrade.
std::shared_ptr<CGnssUpdateAdapter> CGnssBase::Updater() const {
    const std::lock_guard shared(sharedMutex_);
    return updater_;
}

bool CGnssBase::CheckUpdate() {
    const std::shared_ptr<CGnssUpdateAdapter> updater = Updater();
    return updater && updater->CheckUpgrade();
}

int CGnssBase::GetBuildVer() {
    const std::shared_ptr<CGnssUpdateAdapter> updater = Updater();
    return updater ? updater->GetCurBuild() : 0;
}

int CGnssBase::GetFwpkgVer() {
    const std::shared_ptr<CGnssUpdateAdapter> updater = Updater();
    return updater ? updater->GetPkgBuild() : 0;
}

int CGnssBase::UpdateFirmware() {
    const std::shared_ptr<CGnssUpdateAdapter> updater = Updater();
    return updater ? updater->Upgrade() : -1;
}

bool CGnssBase::StopReading() {
    const std::lock_guard lock(mutex_);
    if (!dataIo_) {
        return false;
    }
    // Read before the flags are cleared; this is the value to hand to RestoreReading afterwards.
    const bool reading = (dataIo_->GetAsync() & IO_WAIT_READ) != 0;
    dataIo_->SetAsync(IO_WAIT_READ | IO_WAIT_WRITE, false);
    CBaseIoMonitor::instance()->awaitServiceEnd(dataIo_.get());
    return reading;
}

void CGnssBase::RestoreReading(bool wasReading) {
    const std::lock_guard lock(mutex_);
    // A channel that was not being read before StopReading stays unwatched.
    if (wasReading && dataIo_) {
        dataIo_->SetAsync(IO_WAIT_READ, true);
    }
}
