#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "config/devinfo_format.h"
#include "devutil/phg_lib.h"
#include "iobase/logb_msg.h"
#include "iobase/router.h"

// One sample of an IMU wired to the main processor. The six axis values, the
// u16 at 52 and the i16 at 48 pass through to the tilt library unread.
struct ImuRaw_t3 {
    int64_t rotation[3];
    int64_t acceleration[3];
    int16_t carried2;   // into the packet sample at its offset 2
    uint16_t ppsTicks;  // 49.02 us ticks since the last PPS; ms since it once cached
    uint16_t carried0;  // into the packet sample at its offset 0
    uint16_t counter;   // +1 per sample
    uint64_t hostNs;    // host time stamp, monotonic clock
};
static_assert(sizeof(ImuRaw_t3) == 64);
static_assert(offsetof(ImuRaw_t3, acceleration) == 24 && offsetof(ImuRaw_t3, carried2) == 48);
static_assert(offsetof(ImuRaw_t3, ppsTicks) == 50 && offsetof(ImuRaw_t3, carried0) == 52);
static_assert(offsetof(ImuRaw_t3, counter) == 54 && offsetof(ImuRaw_t3, hostNs) == 56);

// One axis value of the raw IMU log: the packet's float widened (IMU type 5)
// or its 32-bit integer sign-extended (the other types).
union RawImuAxis_t {
    double value;
    int64_t count;
};

// One record of the raw IMU log "IMUDATA_...": one IMU sample handed to the
// tilt library, no header.
struct RawIMULOG_tag {
    double seconds;        // GPS time of week, s
    RawImuAxis_t axes[6];  // rotation x, y, z, then acceleration x, y, z
};
static_assert(sizeof(RawIMULOG_tag) == 56);
static_assert(offsetof(RawIMULOG_tag, axes) == 8);

namespace tilt {
class HostPacking;
class LogFiles;
}  // namespace tilt

// Waits of the tilt calculation; the defaults are the receiver's, tests
// shorten them.
struct TiltTunables {
    // How long after the last packet handed to the library tilt data count
    // as flowing (calLastFusionDataTimeDiffMs).
    std::chrono::milliseconds flowHold{1000};
};

// The one object through which the main program talks to the tilt solution
// of the algorithm library (through CPhgAdapter):
// - the library side: the dead-reckoning configuration and calibration,
//   opening and closing the solution, fusion packets (method 0) or raw IMU
//   and GNSS records (method 1), and the two callbacks by which the library
//   reports its status (DATA_TYPE_TILT_STAT) and calibration progress
//   (CMD_SYS 43, 44, 45, 50, 51) to the class-wide router;
// - the host packing path for an IMU wired to the main processor: IMU
//   samples (SendData) and BESTXYZ epochs (UpdateGnss) are aligned through
//   the PPS pulse and packed into the same fusion packets the IMU
//   micro-controller builds, sent as DATA_TYPE_FUSION to the router's
//   SendData;
// - three files per run in the dump directory: the library's input dump
//   "FUSDATA_", the controller's tilt report lines "TILTLOG_" and the IMU
//   samples handed to the library "IMUDATA_", the last written on the
//   "TiltDump" worker, which the library adapter shares.
//
// The class-wide settings are made before the object; the class-wide mutex
// guards the synchronisation state and caches of the packing path, Open and
// Close. The callbacks run on the library's threads and only post messages.
class CTiltCalc : public CRouter {
public:
    CTiltCalc(const std::string& dumpDir, PhgMethodT method, TiltTunables tunables = {});
    // Stops the logs, detaches from the library and destroys its solution,
    // then closes every file and stops the worker.
    ~CTiltCalc() override;
    CTiltCalc(const CTiltCalc&) = delete;
    CTiltCalc& operator=(const CTiltCalc&) = delete;

    // ---- Class-wide settings ----

    // 3, 4 or 5 (the IMU micro-controller); selects the scale factors.
    static void SetImuMode(int imuType);
    // The tilt GNSS mode of a GNSS board type: 1, 8, 9 -> 1; 3 -> 2; 4, 7 -> 3;
    // any other -> 0.
    static void SetGnssMode(int boardType);
    static void SetRtkType(int rtkType);
    // Fills the record for the current IMU type and returns it; for an IMU
    // type without scale factors only gnsstype and rtktype are set.
    static DrCfg_tag& GetDrConfig(DrCfg_tag& cfg);
    // The class-wide router the callbacks and the packing path post to.
    // Null detaches it; either way it returns once no callback still posts
    // to the router it replaced, so that router may go right after.
    static void SetMsgRouter(CRouter* router);
    static CRouter* GetMsgRouter();
    // The library's callbacks; both 0, and nothing without a router.
    static int TiltStatusUpdate(TiltStat_tag* stat);
    // Types 0-4 post CMD_SYS 43, 44, 45, 50, 51 with the data as payload
    // (none for null data or a length below 1); other types are ignored.
    static int TiltCalibUpdate(int type, char* data, int length);

    // ---- The tilt solution ----

    // Clears the packing state, sends the calibration, the hardware
    // configuration and the status callback to the library, starts the logs
    // when logging is on; 0.
    int Open(const TiltCalibData_tag* calib);
    // Stops the logs, detaches the status callback, clears the state; 0.
    int Close();
    // 0 while open, -1 while closed.
    int GetStat() const;
    // Keeps a copy and hands it to the library: its result; 0 for null.
    int SetHwCfg(const DrHwCfg_tag* cfg);
    DrHwCfg_tag GetHwCfg() const;
    // Copies the six values into the configuration, hands it to the library
    // and to the update callback: the library's result; 0 for null.
    int UpdateCalibData(const TiltCalibData_tag* calib);
    void SetDrCfgUpdateCallbackFunc(std::function<void(const DrCfg_tag&)> callback);
    // Records the flag in the library's input dump; 0.
    int UpdateMeasureStat(bool measuring);
    // Starts the library's calibration (count factor 10); -1 for null, else 0.
    int StartCalib(TiltCalibReq_t* request);
    // Method 0: checks the packet's time, dumps it, hands it to the library
    // when its deviations and types are valid, and logs its samples; the
    // library's result, -1 for a rejected packet, 0 under method 1.
    int UpdateFusion(const FusionData_tag* packet);
    // Method 1: one raw record to the library; its result, 0 under method 0.
    int UpdateImu2(const ImuRawData_tag* record);
    int UpdateGnss2(const PosRaw_tag* record);
    // Milliseconds since the last packet was handed to the library (steady
    // clock), -1 when none; past the flow hold the time is forgotten after
    // this answer.
    long calLastFusionDataTimeDiffMs();
    // 0 for a positive length, else -1; nothing else.
    int UpdateDiffData(int type, const char* data, int length);
    int UpdateLogBin(const char* data, int length);

    // ---- The host packing path ----

    using CRouter::SendData;
    // `count` ImuRaw_t3 samples to UpdateImu; -1 for null data or count < 1.
    int SendData(const char* data, int count) override;
    int UpdateImu(const ImuRaw_t3* samples, int count);
    // A BESTXYZ log (id 241) made at the message's birth time.
    int UpdateGnss(const std::shared_ptr<CLogbMsg>& log);
    // 0 for another log id; -1 without week and time of week, for a body
    // shorter than 88 bytes or a solution that fails its checks; else 0.
    int UpdateGnss(const std::shared_ptr<CLogbMsg>& log, uint64_t hostMs);
    // Clears the synchronisation state, both caches, the packet buffer and
    // the last packet time.
    void Reset();
    // Packs what the caches hold, when synced.
    void scanImuGnssCache();

    // ---- Logs ----

    // Logging on or off; takes effect now while open, else at the next Open.
    void LogDump(bool on);
    void RawDump(bool on);
    void TiltDump(bool on);
    // The library adapter's dump flag.
    void FusionDump(bool on);
    // Appends to the tilt log while it is open and both switches are on; 0.
    int DumpTiltLog(const char* data, int length);
    // One raw log record per sample of the packet, and the averages logged.
    void DumpRawData(const FusionData_tag* packet);
    // Queues the record's write on the worker: 0, or -1 without a worker or
    // with a switch off.
    int DumpRawLog(std::shared_ptr<RawIMULOG_tag>& record);

private:
    // Class-wide mutex held.
    void ClearState();
    void NoteLastPacket();
    void ForgetLastPacket();
    // The fusion time check; logs what it rejects.
    bool AcceptTime(uint32_t towMs);

    const PhgMethodT method_;
    const TiltTunables tunables_;
    std::atomic<bool> open_{false};
    DrCfg_tag drCfg_{};
    DrHwCfg_tag hwCfg_{};
    std::function<void(const DrCfg_tag&)> cfgUpdated_;
    std::unique_ptr<tilt::HostPacking> packing_;  // under the class-wide mutex
    std::unique_ptr<tilt::LogFiles> logs_;

    std::mutex lastPacketMutex_;
    std::optional<std::chrono::steady_clock::time_point> lastPacket_;
};
