/*
 * Feeds a tilt library with GNSS and IMU data and passes its status and calibration reports on to
 * a message router. The method chosen at construction decides the input: complete fusion packets
 * through UpdateFusion, or separate records through UpdateImu2 and UpdateGnss2; calls for the
 * other method return 0 and do nothing. A second path collects host IMU samples and GNSS epochs
 * under gMutex, and once they are synced it posts finished fusion packets to the router instead of
 * calling the library. Type settings, router, counters and the last accepted time are shared by
 * all objects, so the types must be set before an object is constructed.
 */
#include "imu/tilt_calc.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "devutil/phg_adapter.h"
#include "host_packing.h"
#include "iobase/router_gate.h"
#include "iobase/rtk_types.h"
#include "log_files.h"
#include "logging/logger_helper.h"
#include "week_time.h"

namespace {

using Clock = std::chrono::steady_clock;

// Class-wide: set before the object is made, shared by every object.
std::mutex gMutex;  // the packing state, Open and Close
std::atomic<int> gImuType{3};
std::atomic<int> gGnssMode{0};
std::atomic<int> gRtkType{1};
// Global because the library's callbacks are static functions and receive no object to take a
// router from.
CRouterGate gRouter;  // the library's callbacks post through it

// Process-wide counters of the library feed.
std::atomic<uint32_t> gLastFusionTow{0};  // 0: none accepted yet
// Starts at 0 and is read before it is incremented, so the first call is logged and then every
// tenth.
std::atomic<uint64_t> gFusionCalls{0};
std::atomic<int> gRawImuCalls{1};  // 1 .. kRawImuCallWrap

// A multiple of kFeedLogEvery, so the spacing of the log lines stays at 50 calls when the counter
// goes from 20000 back to 1.
constexpr int kRawImuCallWrap = 20000;
constexpr int kFeedLogEvery = 50;
constexpr int kFusionLogEvery = 10;
constexpr double kSlowFusionMs = 100;
constexpr double kSlowImuUs = 5000;
constexpr uint32_t kOldPacketMs = 1799999;  // older than this: a new week or a restart
constexpr uint64_t kFusionGapMs = 120;
// A deviation at or below this counts as not set, so a packet with zeros in std_dev does not reach
// the library.
constexpr float kMinDeviation = 1e-6f;
constexpr unsigned kCalibCountFactor = 10;
constexpr uint16_t kDrCfgVersion = 6;
constexpr uint8_t kDrImuTypeMcu = 2;  // DrCfg_tag imutype of IMU type 5: float samples
constexpr double k2Pow31 = 2147483648.0;

// Scale factors the library is told, by IMU type.
struct DrScale {
    int imuType;
    uint16_t drImuType;
    double gyrlsb;
    double acclsb;
    double dalsb;
    double dvlsb;
};
constexpr DrScale kDrScales[] = {
    {3, 0, 0.1 / 65536, 1.25 / 65536, 2160 / k2Pow31, 400 / k2Pow31},
    {4, 1, 0.025 / 65536, 1.25 / 65536, 720 / k2Pow31, 400 / k2Pow31},
    {5, kDrImuTypeMcu, 0, 0, 0.0125, 1.0 / 4095},
};

// Tilt GNSS mode by GNSS board type; every other type is 0.
struct GnssModeRow {
    int boardType;
    int mode;
};
constexpr GnssModeRow kGnssModes[] = {{1, 1}, {8, 1}, {9, 1}, {3, 2}, {4, 3}, {7, 3}};

// System command of each calibration callback type.
struct CalibCommand {
    int type;
    int subId;
};
// Callback types missing from this table send no command.
constexpr CalibCommand kCalibCommands[] = {
    {0, SYS_CMD_TILT_CALIB_DONE},    {1, SYS_CMD_TILT_CALIB_PROGRESS}, {2, SYS_CMD_TILT_CALIB_FAIL},
    {3, SYS_CMD_TILT_CALIB_OUTLIER}, {4, SYS_CMD_TILT_CALIB_STD_WARN},
};

CPhgAdapter& Library() { return *CPhgAdapter::instance(); }

// Uses the steady clock, so setting the system time cannot distort a measured duration.
double MsSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// All six deviations set and both solution types known.
bool GoodSolution(const FusionData_tag& packet) {
    // A NaN deviation also fails, since a comparison with NaN is false.
    return std::ranges::all_of(packet.std_dev, [](float deviation) { return deviation > kMinDeviation; }) &&
           packet.pos_type != 0 && packet.vel_type != 0;
}

// Sample i of a packet of 88 + 32 n bytes (n may exceed the record's 20).
FusionImuSample_t SampleOf(const FusionData_tag& packet, int i) {
    FusionImuSample_t sample;
    // Sample 2 starts at byte 88 + 2 * 32 = 152. Copying from the raw bytes avoids indexing the
    // declared array past its 20 entries; the caller must make sure that the memory behind the
    // packet really holds sample i.
    std::memcpy(&sample, reinterpret_cast<const char*>(&packet) + offsetof(FusionData_tag, samples) + sizeof sample * i,
                sizeof sample);
    return sample;
}

}  // namespace

CTiltCalc::CTiltCalc(const std::string& dumpDir, PhgMethodT method, TiltTunables tunables)
    : method_(method),
      tunables_(tunables),
      packing_(std::make_unique<tilt::HostPacking>()),
      logs_(std::make_unique<tilt::LogFiles>(dumpDir)) {
    // The class-wide types are copied here. Later changes to the IMU or RTK type do not reach this
    // object; the GNSS mode is read again by each Open.
    GetDrConfig(drCfg_);
    RTK_LOGD("gnssmode= %d, imutype=%d, rtktype=%d", drCfg_.gnsstype, drCfg_.imutype, drCfg_.rtktype);
}

CTiltCalc::~CTiltCalc() {
    if (logs_->Logging()) {
        logs_->Stop();
    }
    // The callback is removed before the library is destroyed, so the teardown has no status
    // function left to call.
    Library().PtrPhgLibRegisterCB(nullptr);
    RTK_LOGI("CTiltCalc::~CTiltCalc(). PtrPhglibRegisterCB Finish.");
    Library().PtrPhgLibDestroy(&drCfg_);
    RTK_LOGI("CTiltCalc::~CTiltCalc(). PtrPhglibDestroy Finish.");
    logs_.reset();
}

// ---- Class-wide settings ----

void CTiltCalc::SetImuMode(int imuType) { gImuType = imuType; }

// Board type 8 gives mode 1, type 4 gives mode 3, and an unlisted one such as 5 gives 0. An object
// that already exists takes the new mode at its next Open.
void CTiltCalc::SetGnssMode(int boardType) {
    const auto row = std::ranges::find(kGnssModes, boardType, &GnssModeRow::boardType);
    gGnssMode = row != std::end(kGnssModes) ? row->mode : 0;
}

void CTiltCalc::SetRtkType(int rtkType) { gRtkType = rtkType; }

// For an IMU type with no row in the table, the version, scales and calibration in cfg stay as the
// caller passed them; only the GNSS and RTK types are written. A known type also zeroes the
// calibration, so calibration values have to be stored after this call.
DrCfg_tag& CTiltCalc::GetDrConfig(DrCfg_tag& cfg) {
    if (const auto row = std::ranges::find(kDrScales, gImuType.load(), &DrScale::imuType); row != std::end(kDrScales)) {
        cfg.ver = kDrCfgVersion;
        cfg.imutype = row->drImuType;
        cfg.gyrlsb = row->gyrlsb;
        cfg.acclsb = row->acclsb;
        cfg.dalsb = row->dalsb;
        cfg.dvlsb = row->dvlsb;
        std::ranges::fill(cfg.calib, 0.0);
    }
    cfg.gnsstype = static_cast<int16_t>(gGnssMode.load());
    cfg.rtktype = static_cast<uint8_t>(gRtkType.load());
    return cfg;
}

void CTiltCalc::SetMsgRouter(CRouter* router) { gRouter.Set(router); }

CRouter* CTiltCalc::GetMsgRouter() { return gRouter.Get(); }

int CTiltCalc::TiltStatusUpdate(TiltStat_tag* stat) {
    gRouter.Post([stat](CRouter& router) {
        router.SendMsg(std::make_shared<CDataMsg>(reinterpret_cast<const char*>(stat), sizeof(TiltStat_tag),
                                                  DATA_TYPE_TILT_STAT, DEVT_TILT, 0));
    });
    return 0;
}

int CTiltCalc::TiltCalibUpdate(int type, char* data, int length) {
    const auto command = std::ranges::find(kCalibCommands, type, &CalibCommand::type);
    if (command != std::end(kCalibCommands)) {
        // Captures locals by reference, so this relies on Post running the function before it
        // returns.
        gRouter.Post([&](CRouter& router) {
            router.SendCmdNB(std::make_shared<CCmdMsg>(CMD_SYS, command->subId, data, length, 0, 0));
        });
    }
    return 0;
}

// ---- The tilt solution ----

int CTiltCalc::Open(const TiltCalibData_tag* calib) {
    {
        std::lock_guard lock(gMutex);
        ClearState();
        drCfg_.gnsstype = static_cast<int16_t>(gGnssMode.load());
    }
    // With a null calib this returns 0 without sending the configuration to the library, and the
    // values logged below are those already stored.
    const int result = UpdateCalibData(calib);
    const double* values = drCfg_.calib;
    RTK_LOGD("Open GyroBias: %.8lf, %.8lf, %.8lf", values[0], values[1], values[2]);
    RTK_LOGD("Open GyroAngle: %.8lf, %.8lf, %.8lf", values[3], values[4], values[5]);
    RTK_LOGI("PtrPhglibUpdateCfg ret: %d. gnsstype: %d", result, drCfg_.gnsstype);
    Library().PtrPhgLibSetHwCfg(&hwCfg_);
    RTK_LOGD("Phglib Hwcfg: %.4lf, %.4lf, %.4lf", hwCfg_.x, hwCfg_.y, hwCfg_.z);
    Library().PtrPhgLibRegisterCB(&CTiltCalc::TiltStatusUpdate);
    {
        std::lock_guard lock(gMutex);
        // LogDump only records the switch while the object is closed; the files are started here,
        // once both configurations are final.
        if (logs_->Logging()) {
            logs_->Start(hwCfg_, drCfg_);
        }
        // Set last, so on a first Open GetStat reports 0 only after the library has been
        // configured and the callback registered.
        open_ = true;
    }
    RTK_LOGD("TiltCalc open succeed.");
    return 0;
}

// Marks the object closed and stops the logs in one locked step, so a concurrent LogDump sees
// either the open object or the closed one and cannot restart files in between. The packing state
// is cleared after the callback has been removed.
int CTiltCalc::Close() {
    {
        std::lock_guard lock(gMutex);
        open_ = false;
        if (logs_->Logging()) {
            logs_->Stop();
        }
    }
    Library().PtrPhgLibRegisterCB(nullptr);
    {
        std::lock_guard lock(gMutex);
        ClearState();
    }
    RTK_LOGI("CTiltCalc::Close.");
    return 0;
}

int CTiltCalc::GetStat() const { return open_ ? 0 : -1; }

// The copy is kept because Open sends it to the library again and the log start needs it. Null
// changes nothing and returns 0.
int CTiltCalc::SetHwCfg(const DrHwCfg_tag* cfg) {
    if (cfg == nullptr) {
        return 0;
    }
    hwCfg_ = *cfg;
    const int result = Library().PtrPhgLibSetHwCfg(&hwCfg_);
    RTK_LOGD("Drlib Hwcfg: %.4lf, %.4lf, %.4lf", hwCfg_.x, hwCfg_.y, hwCfg_.z);
    return result;
}

DrHwCfg_tag CTiltCalc::GetHwCfg() const { return hwCfg_; }

int CTiltCalc::UpdateCalibData(const TiltCalibData_tag* calib) {
    if (calib == nullptr) {
        return 0;
    }
    // The order is fixed: gyro biases at 0 to 2, angles at 3 to 5, as the log lines in Open read
    // them.
    const std::array<double, 6> values = {calib->gyroBiasX, calib->gyroBiasY, calib->gyroBiasZ,
                                          calib->angleX,    calib->angleY,    calib->angleZ};
    std::ranges::copy(values, drCfg_.calib);
    const int result = Library().PtrPhgLibUpdateCfg(&drCfg_);
    // Runs whatever the library returned, and receives the whole configuration, not just the six
    // values.
    if (cfgUpdated_) {
        cfgUpdated_(drCfg_);
    }
    RTK_LOGD("Drlib Update DrCfg");
    return result;
}

// Replaces the earlier callback; an empty function turns the reports off.
void CTiltCalc::SetDrCfgUpdateCallbackFunc(std::function<void(const DrCfg_tag&)> callback) {
    cfgUpdated_ = std::move(callback);
}

int CTiltCalc::UpdateMeasureStat(bool measuring) {
    Library().DumpMeasureStat(measuring);
    RTK_LOGD("Drlib Update Measure");
    return 0;
}

// Only starts the calibration. Progress and outcome arrive later through TiltCalibUpdate, and the
// library's own return value is not passed on.
int CTiltCalc::StartCalib(TiltCalibReq_t* request) {
    if (request == nullptr) {
        return -1;
    }
    RTK_LOGD("Open REFECEF: %.8lf, %.8lf, %.8lf", request->ref[0], request->ref[1], request->ref[2]);
    Library().PtrPhgLibCalibStart(request, kCalibCountFactor, &CTiltCalc::TiltCalibUpdate);
    return 0;
}

// Returns -1 for a null packet or a rejected time, otherwise the library's result. A packet with a
// poor solution skips the library and returns 0, but still counts as received and still goes to
// the raw log.
int CTiltCalc::UpdateFusion(const FusionData_tag* packet) {
    if (method_ != PHG_METHOD_FUSION) {
        return 0;
    }
    if (packet == nullptr) {
        RTK_LOGE("Invalid Fusion Data: %lu, %lu", 0UL, static_cast<unsigned long>(gLastFusionTow.load()));
        return -1;
    }
    // Placed before the time check, so packets rejected there are handed to the dump too.
    Library().DumpFusionData(packet);
    if (!AcceptTime(packet->tow_ms)) {
        return -1;
    }
    const Clock::time_point start = Clock::now();
    int result = 0;
    if (GoodSolution(*packet)) {
        result = Library().PtrPhgLibSetFusionData(packet);
    } else {
        RTK_LOGE("Invalid Fusion data");
    }
    // Records arrival, not quality: calLastFusionDataTimeDiffMs measures whether packets keep
    // coming, so poor solutions count as well.
    NoteLastPacket();
    const double ms = MsSince(start);
    const uint64_t calls = gFusionCalls++;
    if (ms > kSlowFusionMs) {
        RTK_LOGE("Tilt Fusion Tint:%.4f, ret: %d, iCallCounter: %d", ms, result, static_cast<int>(calls));
    } else if (calls % kFusionLogEvery == 0) {
        RTK_LOGD("Tilt Fusion Tint:%.4f, ret: %d, iCallCounter: %d", ms, result, static_cast<int>(calls));
    }
    // Called after the time was taken, so the work of logging does not count towards the slow-call
    // limit.
    DumpRawData(packet);
    return result;
}

// The last time belongs to the process, and neither Open, Close nor Reset clears it. A reopened
// object therefore still refuses packets no newer than the last one accepted.
bool CTiltCalc::AcceptTime(uint32_t towMs) {
    const uint32_t last = gLastFusionTow;
    // Testing towMs <= last first keeps the unsigned subtraction from wrapping. With last =
    // 500000, both 500000 and 499000 are refused. With last = 604799990 and towMs = 10 the
    // difference is 604799980, far above the limit, so the packet is accepted as the start of a
    // new week.
    if (towMs <= last && last - towMs <= kOldPacketMs) {
        RTK_LOGE("Invalid Fusion Data: %lu, %lu", static_cast<unsigned long>(towMs), static_cast<unsigned long>(last));
        return false;
    }
    // A gap only produces a warning; the packet is accepted all the same.
    if (last != 0 && tilt::WeekDiff(towMs, last) > kFusionGapMs) {
        RTK_LOGW("IMU/GNSS data lost at: %lu->%lu", static_cast<unsigned long>(last),
                 static_cast<unsigned long>(towMs));
    }
    gLastFusionTow = towMs;
    return true;
}

// A null record still reaches the library; only the log lines, which read its fields, are guarded.
// The time in the log is in microseconds.
int CTiltCalc::UpdateImu2(const ImuRawData_tag* record) {
    if (method_ != PHG_METHOD_RAW) {
        return 0;
    }
    const int calls = gRawImuCalls;
    if (record != nullptr && calls % kFeedLogEvery == 0) {
        RTK_LOGD("START Raw IMU FUSION gpstow:%d murata_cnt:%d, tos:%d", static_cast<int>(record->tow_ms),
                 record->counter, static_cast<int>(record->time_of_second));
    }
    const int next = calls >= kRawImuCallWrap ? 1 : calls + 1;
    gRawImuCalls = next;
    const Clock::time_point start = Clock::now();
    const int result = Library().PtrPhgLibSetImu(record);
    const double us = MsSince(start) * 1000;
    if (record != nullptr && (next % kFeedLogEvery == 0 || us > kSlowImuUs)) {
        RTK_LOGD("ImuRaw_t gpstow:%d, Tilt Solve Tint:%f ", static_cast<int>(record->tow_ms), us);
    }
    return result;
}

int CTiltCalc::UpdateGnss2(const PosRaw_tag* record) {
    if (method_ != PHG_METHOD_RAW) {
        return 0;
    }
    const Clock::time_point start = Clock::now();
    const int result = Library().PtrPhgLibSetGnss(record);
    // MsSince is printed as it is, so this time is in milliseconds, unlike the one in UpdateImu2.
    RTK_LOGD("PosRaw_t gpstow:%d, Tilt Solve Tint:%f ", record != nullptr ? static_cast<int>(record->tow_ms) : 0,
             MsSince(start));
    if (result != 0) {
        RTK_LOGD("Tilt Gnss2 result error:%d ", result);
    }
    return result;
}

// Returns -1 when no packet is on record. The first call past flowHold still returns the real age
// and then forgets the packet: with a hold of 3000 ms, a call after 3200 ms returns 3200 and the
// next one -1, until a new packet arrives.
long CTiltCalc::calLastFusionDataTimeDiffMs() {
    std::lock_guard lock(lastPacketMutex_);
    if (!lastPacket_) {
        return -1;
    }
    const auto since = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - *lastPacket_);
    if (since > tunables_.flowHold) {
        lastPacket_.reset();
    }
    return static_cast<long>(since.count());
}

void CTiltCalc::NoteLastPacket() {
    std::lock_guard lock(lastPacketMutex_);
    lastPacket_ = Clock::now();
}

// ClearState calls this with gMutex held, so the order is gMutex first, then lastPacketMutex_.
// Taking them the other way round elsewhere could deadlock.
void CTiltCalc::ForgetLastPacket() {
    std::lock_guard lock(lastPacketMutex_);
    lastPacket_.reset();
}

// The data is neither read nor stored; only the sign of the length decides the result.
int CTiltCalc::UpdateDiffData(int, const char*, int length) { return length > 0 ? 0 : -1; }

int CTiltCalc::UpdateLogBin(const char*, int length) { return length > 0 ? 0 : -1; }

// ---- The host packing path ----

int CTiltCalc::SendData(const char* data, int count) {
    if (data == nullptr || count <= 0) {
        return -1;
    }
    // count is a number of records, not bytes, so data must hold count * sizeof(ImuRaw_t3) bytes.
    // The copy gives properly aligned records, which a char pointer does not promise.
    std::vector<ImuRaw_t3> samples(static_cast<size_t>(count));
    std::memcpy(samples.data(), data, sizeof(ImuRaw_t3) * samples.size());
    UpdateImu(samples.data(), count);
    return 0;
}

int CTiltCalc::UpdateImu(const ImuRaw_t3* samples, int count) {
    if (samples == nullptr) {
        return 0;
    }
    // Held for the whole batch, so a scan on another thread sees all of these samples or none.
    std::lock_guard lock(gMutex);
    for (int i = 0; i < count; ++i) {
        packing_->AddImu(samples[i]);
    }
    return 0;
}

// Uses the message's birth time as the host time; a null message is caught before it is
// dereferenced.
int CTiltCalc::UpdateGnss(const std::shared_ptr<CLogbMsg>& log) { return log ? UpdateGnss(log, log->BirthTime()) : -1; }

// Other message types are ignored with 0, while a log with neither week nor time, or one that
// cannot be read, gives -1.
int CTiltCalc::UpdateGnss(const std::shared_ptr<CLogbMsg>& log, uint64_t hostMs) {
    if (!log) {
        return -1;
    }
    if (log->MsgId() != tilt::kBestXyzId) {
        return 0;
    }
    if (log->GpsWeek() == 0 && log->GpsTow() == 0) {
        return -1;
    }
    const std::optional<tilt::GnssEpoch_t> epoch = tilt::ReadBestXyz(*log, hostMs);
    if (!epoch) {
        return -1;
    }
    bool synced = false;
    {
        std::lock_guard lock(gMutex);
        synced = packing_->AddGnss(*epoch, log->GpsTow());
    }
    // Done after the lock is released, because scanImuGnssCache locks gMutex itself and a second
    // lock on the same thread would hang.
    if (synced) {
        scanImuGnssCache();
    }
    return 0;
}

void CTiltCalc::Reset() {
    std::lock_guard lock(gMutex);
    ClearState();
}

// Takes no lock on gMutex, so the caller must already hold it, as Open, Close and Reset do.
void CTiltCalc::ClearState() {
    packing_->Clear();
    ForgetLastPacket();
}

void CTiltCalc::scanImuGnssCache() {
    std::lock_guard lock(gMutex);
    // Checked again because a Reset or Close on another thread may have cleared the state since
    // UpdateGnss released the lock.
    if (!packing_->Synced()) {
        return;
    }
    // gMutex stays held while the packets are posted. The packet is passed by reference together
    // with its own length, which varies with the number of samples.
    packing_->Scan([](const FusionData_tag& packet, int length) {
        gRouter.Post([&](CRouter& router) {
            router.SendData(std::make_shared<CDataMsg>(reinterpret_cast<const char*>(&packet), length, DATA_TYPE_FUSION,
                                                       DEVT_IMU, 0));
        });
    });
}

// ---- Logs ----

void CTiltCalc::LogDump(bool on) {
    std::lock_guard lock(gMutex);
    // Stored even while closed, so that the next Open starts the files.
    logs_->SetLogging(on);
    if (!open_) {
        return;
    }
    if (on) {
        logs_->Start(hwCfg_, drCfg_);
    } else {
        logs_->Stop();
    }
}

void CTiltCalc::RawDump(bool on) { logs_->SetRaw(on); }

void CTiltCalc::TiltDump(bool on) { logs_->SetTilt(on); }

// Fusion packets are dumped by the library adapter, not by logs_, so the switch goes there.
void CTiltCalc::FusionDump(bool on) { Library().SetDumpFlag(on); }

int CTiltCalc::DumpTiltLog(const char* data, int length) { return logs_->WriteTilt(data, length); }

int CTiltCalc::DumpRawLog(std::shared_ptr<RawIMULOG_tag>& record) { return logs_->QueueRaw(record); }

void CTiltCalc::DumpRawData(const FusionData_tag* packet) {
    if (packet == nullptr) {
        return;
    }
    // Decides which view of the sample's axes is valid: floats for this IMU type, integer counts
    // for the others. Reading the wrong one would give meaningless numbers.
    const bool floats = drCfg_.imutype == kDrImuTypeMcu;
    // The samples of a packet on a whole second belong to the second before.
    const int64_t secondMs = packet->tow_ms / 1000 * 1000 - (packet->tow_ms % 1000 == 0 ? 1000 : 0);
    std::array<double, 6> sums{};
    const int count = packet->count;
    for (int i = 0; i < count; ++i) {
        const FusionImuSample_t sample = SampleOf(*packet, i);
        auto record = std::make_shared<RawIMULOG_tag>();
        // Only the milliseconds within the second come from the sample. With secondMs = 4000 and
        // time_us = 995000 the record gets (4000 + 995) / 1000 = 4.995 s.
        record->seconds = static_cast<double>(secondMs + sample.time_us / 1000 % 1000) / 1000;
        for (size_t axis = 0; axis < sums.size(); ++axis) {
            if (floats) {
                record->axes[axis].value = sample.axes.value[axis];
            } else {
                record->axes[axis].count = sample.axes.raw[axis];
            }
            sums[axis] += floats ? sample.axes.value[axis] : sample.axes.raw[axis];
        }
        DumpRawLog(record);
    }
    // Guards the division: without samples the sums stay 0 and the line is still logged. The
    // averages are in the sample's own units, since no scale factor is applied.
    if (count > 0) {
        std::ranges::for_each(sums, [count](double& sum) { sum /= count; });
    }
    // Axes 0 to 2 are printed as GYRO and 3 to 5 as ACC, so the sums appear in swapped order.
    RTK_LOGT(
        "ImuFusion: %lu, %u, XYZ:[%.6lf,%.6lf,%.6lf], XYZSTD:[%.04f,%.04f,%.04f] VEL:[%.4lf,%.4lf,%.4lf], "
        "ACC:[%.4lf,%.4lf,%.4lf], GYRO:[%.4lf,%.4lf,%.4lf]",
        static_cast<unsigned long>(packet->tow_ms), static_cast<unsigned>(count), packet->pos[0], packet->pos[1],
        packet->pos[2], packet->std_dev[0], packet->std_dev[1], packet->std_dev[2], packet->vel[0], packet->vel[1],
        packet->vel[2], sums[3], sums[4], sums[5], sums[0], sums[1], sums[2]);
}
