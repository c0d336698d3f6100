// The IMU library's classes behind the controller's interfaces.

#include "imu_adapters.h"

#include "imu/bubble_stat.h"
#include "imu/imu_cmd_sender.h"
#include "imu/imu_dev_imp.h"

namespace imuglue {
namespace {

// The device's channel out of the event monitor while it is closed, so that
// no read runs on a descriptor being closed; back in once opened.
class ImuChannel final : public CImuDevImp {
public:
    using CImuDevImp::CImuDevImp;
    // The channel joins the list only after the base open has run, and the caller gets the base
    // result unchanged.
    int Open() override {
        const int result = CImuDevImp::Open();
        AddToIoList();
        return result;
    }
    // The order matters: the channel must leave the list before the base class closes the
    // descriptor, or a read could still be started on it.
    int Close() override {
        RemoveFromIoList();
        return CImuDevImp::Close();
    }
};

// Owns the channel by value and forwards to it. Open and Close go through ImuChannel, so the event
// monitor's list is kept in step with the device without the caller's help.
class ImuDevice final : public IImuDevice {
public:
    explicit ImuDevice(const ImuTunables& tunables) : device_(tunables) {}
    // Closing here takes the channel out of the IO list before its memory goes, even when the
    // owner never called Close.
    ~ImuDevice() override { device_.Close(); }

    // The reference points into this adapter and is valid only as long as the adapter lives.
    CBaseIo& Channel() override { return device_; }
    int Open() override { return device_.Open(); }
    int Close() override { return device_.Close(); }
    int HwInit() override { return device_.HwInit(); }
    bool CheckUpd(int version) override { return device_.CheckUpd(version); }
    int GetFwVer() override { return device_.GetFwVer(); }
    int ImuUpgrade() override { return device_.ImuUpgrade(); }
    int logDump(const std::string& directory) override { return device_.logDump(directory); }
    // The interface reports the status as a plain int, so the library's enum is converted in a
    // wrapper that owns the moved callback.
    void SetImuUpgradeCallbackFunc(UpgradeStatusCallback callback) override {
        device_.SetImuUpgradeCallbackFunc(
            [callback = std::move(callback)](ImuUpgradeStatT status) { callback(static_cast<int>(status)); });
    }

private:
    ImuChannel device_;
};

class ImuCmdSender final : public IImuCmdSender {
public:
    // The sender gets the channel's address without owning it, and takes its framing from the
    // board data of CImuDevImp, the same class the device's channel is built on.
    ImuCmdSender(CBaseIo& channel, const ImuTunables& tunables)
        : sender_(&channel, CImuDevImp::BoardInitData().framed, tunables) {}

    int GetVersion() override { return sender_.GetVersion(); }
    int SetCameraTrigger(int mode, int freq) override { return sender_.SetCameraTrigger(mode, freq); }
    // The interface wants a result but the library call's outcome is not consulted, so 0 says only
    // that the data was handed over.
    int SetVersionData(const char* data, int length) override {
        sender_.SetVersionData(data, length);
        return 0;
    }

private:
    CImuCmdSender sender_;
};

class TiltCalc final : public ITiltCalc {
public:
    // The int is cast to the library's enum without a range check, so the caller must pass a value
    // that PhgMethodT defines.
    TiltCalc(const std::string& dumpDir, int phgMethod, TiltTunables tunables)
        : calc_(dumpDir, static_cast<PhgMethodT>(phgMethod), tunables) {}

    long calLastFusionDataTimeDiffMs() override { return calc_.calLastFusionDataTimeDiffMs(); }
    int Open(const TiltCalibData_tag* calib) override { return calc_.Open(calib); }
    int Close() override { return calc_.Close(); }
    int GetStat() override { return calc_.GetStat(); }
    void Reset() override { calc_.Reset(); }
    void LogDump(bool on) override { calc_.LogDump(on); }
    void DumpTiltLog(const char* text, int length) override { calc_.DumpTiltLog(text, length); }
    void SetHwCfg(const DrHwCfg_tag* cfg) override { calc_.SetHwCfg(cfg); }
    // A null request is passed on as null. Any other is copied first, so the library works on a
    // mutable request while the caller's const one stays untouched; the copy lives only until this
    // call returns.
    int StartCalib(const TiltCalibReq_t* request) override {
        if (request == nullptr) {
            return calc_.StartCalib(nullptr);
        }
        TiltCalibReq_t copy = *request;
        return calc_.StartCalib(&copy);
    }
    void SetDrCfgUpdateCallbackFunc(DrCfgUpdateCallback callback) override {
        calc_.SetDrCfgUpdateCallbackFunc(std::move(callback));
    }
    // The library reports through one class-wide router.
    void SetMsgRouter(CRouter* router) override { CTiltCalc::SetMsgRouter(router); }
    void UpdateCalibData(const TiltCalibData_tag* calib) override { calc_.UpdateCalibData(calib); }
    int UpdateFusion(const FusionData_tag* data) override { return calc_.UpdateFusion(data); }
    int UpdateGnss(std::shared_ptr<CLogbMsg> log) override { return calc_.UpdateGnss(log); }
    int UpdateImu2(const ImuRawData_tag* record) override { return calc_.UpdateImu2(record); }
    int UpdateGnss2(const PosRaw_tag* record) override { return calc_.UpdateGnss2(record); }
    // Any non-zero value, negative ones included, counts as a measurement in progress.
    void UpdateMeasureStat(int inProgress) override { calc_.UpdateMeasureStat(inProgress != 0); }

private:
    CTiltCalc calc_;
};

class Bubble final : public IBubble {
public:
    void SetMsgRouter(CRouter* router) override { bubble_.SetMsgRouter(router); }
    void StartCalib() override { bubble_.StartCalib(); }
    void UpdateCalib(int16_t x, int16_t y, int16_t z, int64_t time) override { bubble_.UpdateCalib(x, y, z, time); }
    // A null sample is refused with -1 before it is dereferenced. The library gets the address of
    // a local copy, so the caller's sample cannot be changed through it.
    int UpdateMurataAcc(const MurataAccData_t* sample, int kind) override {
        if (sample == nullptr) {
            return -1;
        }
        MurataAccData_t copy = *sample;
        return bubble_.UpdateMurataAcc(&copy, kind);
    }

private:
    CBubbleStat bubble_;
};

// Holds no state of its own: each call lands in class-wide settings of CTiltCalc or CBubbleStat,
// so a change applies to the whole class and not to one calculation. The tilt and the bubble keep
// separate IMU modes, each with its own setter.
class Statics final : public ITiltStatics {
public:
    void SetImuMode(int imuType) override { CTiltCalc::SetImuMode(imuType); }
    void SetGnssMode(int boardType) override { CTiltCalc::SetGnssMode(boardType); }
    void SetRtkType(int type) override { CTiltCalc::SetRtkType(type); }
    // With a null target nothing is read or written.
    void GetDrConfig(DrCfg_tag* cfg) override {
        if (cfg != nullptr) {
            CTiltCalc::GetDrConfig(*cfg);
        }
    }
    void SetBubbleImuMode(int type) override { CBubbleStat::SetImuMode(type); }
};

}  // namespace

std::shared_ptr<IImuDevice> MakeImuDevice(const ImuTunables& tunables) { return std::make_shared<ImuDevice>(tunables); }

// The result shares no ownership of the device, whose channel it is built on, so the caller must
// keep the device alive for as long as the sender is used.
std::shared_ptr<IImuCmdSender> MakeImuCmdSender(IImuDevice& device, const ImuTunables& tunables) {
    return std::make_shared<ImuCmdSender>(device.Channel(), tunables);
}

std::shared_ptr<ITiltCalc> MakeTiltCalc(const std::string& dumpDir, int phgMethod, TiltTunables tunables) {
    return std::make_shared<TiltCalc>(dumpDir, phgMethod, tunables);
}

std::shared_ptr<IBubble> MakeBubble() { return std::make_shared<Bubble>(); }

// The one instance is built on the first call, which C++ makes thread-safe for a local static, and
// the reference stays valid until the program ends.
ITiltStatics& TiltStatics() {
    static Statics statics;
    return statics;
}

}  // namespace imuglue
