#pragma once

// The controller's view of the IMU micro-controller link, the tilt
// calculation and the electronic bubble: the calls it makes, as interfaces,
// so that it builds and is tested without the IMU library. The device
// factory hands out the real objects behind them.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "devutil/phg_lib.h"

class CBaseIo;
class CLogbMsg;
class CRouter;
struct MurataAccData_t;
struct TiltCalibData_tag;

// The serial channel of the IMU micro-controller with its firmware upgrade.
class IImuDevice {
public:
    // Told 0 when a firmware upgrade starts and 1 when it ends.
    using UpgradeStatusCallback = std::function<void(int status)>;

    virtual ~IImuDevice() = default;
    // The channel itself: router, wait mask, flushing; also the GNSS board's
    // command channel.
    virtual CBaseIo& Channel() = 0;
    // Opens the channel; negative on failure.
    virtual int Open() = 0;
    virtual int Close() = 0;
    // Drives the micro-controller's power and reset lines.
    virtual int HwInit() = 0;
    // True when a firmware package newer than the version exists.
    virtual bool CheckUpd(int version) = 0;
    // The version learned from the micro-controller's packets, 0 while unknown.
    virtual int GetFwVer() = 0;
    // 0 on success, -1 when flashing failed, -2 when the channel cannot be re-opened.
    virtual int ImuUpgrade() = 0;
    // -1 when LOG_IMU_IO_SWITCH is unset.
    virtual int logDump(const std::string& directory) = 0;
    virtual void SetImuUpgradeCallbackFunc(UpgradeStatusCallback callback) = 0;
};

// The command sender of the micro-controller.
class IImuCmdSender {
public:
    virtual ~IImuCmdSender() = default;
    // Waits up to 2 s for the answer; the version, 0 or negative when none came.
    virtual int GetVersion() = 0;
    virtual int SetCameraTrigger(int mode, int freq) = 0;
    // The 4-byte version answer; wakes the waiting version request.
    virtual int SetVersionData(const char* data, int length) = 0;
};

// The tilt calculation.
class ITiltCalc {
public:
    using DrCfgUpdateCallback = std::function<void(const DrCfg_tag& cfg)>;

    virtual ~ITiltCalc() = default;
    // Milliseconds since the last fusion packet went to the tilt library, -1 when none.
    virtual long calLastFusionDataTimeDiffMs() = 0;
    virtual int Open(const TiltCalibData_tag* calib) = 0;
    virtual int Close() = 0;
    // 0 while open, -1 while closed.
    virtual int GetStat() = 0;
    virtual void Reset() = 0;
    virtual void LogDump(bool on) = 0;
    virtual void DumpTiltLog(const char* text, int length) = 0;
    virtual void SetHwCfg(const DrHwCfg_tag* cfg) = 0;
    virtual int StartCalib(const TiltCalibReq_t* request) = 0;
    virtual void SetDrCfgUpdateCallbackFunc(DrCfgUpdateCallback callback) = 0;
    // Where the library's callbacks post; null detaches, once no callback
    // still posts to the router it replaced.
    virtual void SetMsgRouter(CRouter* router) = 0;
    virtual void UpdateCalibData(const TiltCalibData_tag* calib) = 0;
    virtual int UpdateFusion(const FusionData_tag* data) = 0;
    virtual int UpdateGnss(std::shared_ptr<CLogbMsg> log) = 0;
    virtual int UpdateImu2(const ImuRawData_tag* record) = 0;
    virtual int UpdateGnss2(const PosRaw_tag* record) = 0;
    virtual void UpdateMeasureStat(int inProgress) = 0;
};

// The electronic bubble.
class IBubble {
public:
    virtual ~IBubble() = default;
    virtual void SetMsgRouter(CRouter* router) = 0;
    virtual void StartCalib() = 0;
    // Offsets in milli-g and the calibration time.
    virtual void UpdateCalib(int16_t x, int16_t y, int16_t z, int64_t time) = 0;
    virtual int UpdateMurataAcc(const MurataAccData_t* sample, int kind) = 0;
};

// The class-wide settings of the tilt calculation and the bubble, which the
// IMU library keeps process-wide.
class ITiltStatics {
public:
    virtual ~ITiltStatics() = default;
    // CTiltCalc::SetImuMode: the IMU type that selects the scale factors.
    virtual void SetImuMode(int imuType) = 0;
    // CTiltCalc::SetGnssMode: the tilt GNSS mode of a board type.
    virtual void SetGnssMode(int boardType) = 0;
    // CTiltCalc::SetRtkType.
    virtual void SetRtkType(int type) = 0;
    // CTiltCalc::GetDrConfig: the dead-reckoning configuration of the IMU type.
    virtual void GetDrConfig(DrCfg_tag* cfg) = 0;
    // CBubbleStat::SetImuMode: 5 the micro-controller's samples, else raw samples.
    virtual void SetBubbleImuMode(int type) = 0;
};
