// The bridge object: start and stop of the hardware layer and the camera
// library, the callbacks registered with them and the forwarding calls.

#include "camera/korvan_vc.h"

#include <algorithm>

#include "camera_env.h"
#include "config/device_info_store.h"
#include "config/disk_manager.h"
#include "config/rtk_cfg.h"
#include "logging/logger_helper.h"
#include "panel/korvan_hal.h"

namespace camera {

namespace {

// The seconds are widened before the multiplication, so a 32-bit time_t cannot overflow. For
// example, 2 s and 5 us give 2000005.
long long WallClockUs() {
    timeval now{};
    gettimeofday(&now, nullptr);
    return static_cast<long long>(now.tv_sec) * 1000000 + now.tv_usec;
}

long long SystemCounterUs() { return CKorvanHal::GetCurrSysCounter(); }

}  // namespace

// Wall time and system counter travel as a pair, because adjustImageTime reads both to turn a
// counter value into wall time.
VcClock SystemClock() { return {WallClockUs, SystemCounterUs}; }

// The reverse of IndexOfCameraId for indexes 0 and 1. Other indexes become VC_CAMERA_NONE, which
// in turn maps to -1.
vc::VcCameraId CameraIdOfIndex(int index) {
    switch (index) {
        case 0:
            return vc::VC_CAMERA_BOTTOM;
        case 1:
            return vc::VC_CAMERA_FRONT;
        default:
            return vc::VC_CAMERA_NONE;
    }
}

// Takes a plain int because AddCameraForSurv passes in a number read from the environment, which
// may be no camera at all and then gives -1.
int IndexOfCameraId(int cameraId) {
    switch (cameraId) {
        case vc::VC_CAMERA_FRONT:
            return 1;
        case vc::VC_CAMERA_BOTTOM:
            return 0;
        default:
            return -1;
    }
}

}  // namespace camera

// A null controller is allowed: the stores are then null too, the capabilities read as 0 and
// trigger requests do nothing. The stores are fetched through the parameter, not the member, so
// they do not depend on the order in which members are initialised.
CKorvanVc::CKorvanVc(IVcController* controller, const camera::VcLibTable& lib, camera::VcClock clock)
    : front_(std::make_unique<CameraParameters>()),
      bottom_(std::make_unique<CameraParameters>()),
      controller_(controller),
      devInfo_(controller != nullptr ? controller->GetDeviceInfo() : nullptr),
      rtkCfg_(controller != nullptr ? controller->GetRtkCfg() : nullptr),
      lib_(lib),
      clock_(clock) {}

CKorvanVc::~CKorvanVc() = default;

// The hardware layer and the video come up before the library starts, and the callbacks are
// registered only after that start succeeded. On failure everything is taken down again, no
// callback is set and the result is -1.
int CKorvanVc::InitCamera() {
    // Read once per start, because adding, stopping and removing cameras must all follow the same
    // choice while the bridge runs.
    addAhead_ = camera::EnvInt("CAMERA_ADD_AHEAD", 1) != 0;
    lib_.HalInitialize("VC_LOG");
    lib_.VideoInit();
    if (lib_.Start() != 0) {
        RTK_LOGE("start vc fail, return!");
        lib_.DisableFeature();
        lib_.Stop();
        lib_.HalDestroy();
        return -1;
    }
    RegisterCallbacks();
    RTK_LOGI("Finish CALL StartVc and set Callback");
    return 0;
}

void CKorvanVc::StopCamera() {
    lib_.DisableFeature();
    lib_.HalDestroy();
    lib_.Stop();
}

// Most of these functions capture this object, so it has to stay alive as long as the library or
// the hardware layer may call them.
void CKorvanVc::RegisterCallbacks() {
    lib_.SetGetRecordDirFreeSizeFunc([]() -> uint64_t {
        // Over the quota there is no room, not a wrapped-around lot of it.
        return static_cast<uint64_t>(std::max(0L, CDiskManager::GetRecordDirFreeSize()));
    });
    lib_.SetUpdateCameraCalibParamFunc([this](vc::VcCameraId id, const CameraParameters& received) {
        RTK_LOGD("camera parameter updated: %d", id);
        switch (id) {
            case vc::VC_CAMERA_FRONT:
                return UpdateCameraCalibParam(DEV_CAMERA_FRONT, received, front_.get());
            case vc::VC_CAMERA_BOTTOM:
                return UpdateCameraCalibParam(DEV_CAMERA_BOTTOM, received, bottom_.get());
            default:
                RTK_LOGE("camera id invalid");
                return false;
        }
    });
    lib_.SetGetCurGpsTowFunc([this]() -> int64_t { return controller_ != nullptr ? controller_->GetCurGpsTow() : 0; });
    // Hands out the bridge's own record, not a copy: it remains owned here and shows later
    // calibration updates. For an unknown camera the caller's pointer is left unchanged.
    lib_.SetGetCameraParamFunc([this](vc::VcCameraId id, CameraParameters** out) {
        switch (id) {
            case vc::VC_CAMERA_FRONT:
                *out = front_.get();
                break;
            case vc::VC_CAMERA_BOTTOM:
                *out = bottom_.get();
                break;
            default:
                RTK_LOGE("camera id invalid: %d", id);
                break;
        }
    });
    lib_.SetSwitchCameraFunc([this](const vc::VcCameraSwitchParam& param) { SwitchCamera(param); });
    lib_.SetStartVcFunc(
        [this](vc::VcFunctionT function, const vc::FuncSwitchParam& param) { return SwitchFunc(function, param); });
    lib_.SetSwitchImgRawLogFunc([this](const vc::VcRawLogParam& param) { SwitchImgRawLog(param); });
    lib_.SetCameraSwitchFinishFunc([this](vc::VcCameraId id) { SwitchOffAnotherCamera(id); });
    // The hardware layer gets the same counter function that adjustImageTime reads, so trigger and
    // current counter values can be subtracted from each other.
    lib_.SetSyscounterCallbackFunc(clock_.sysCounterUs);
    lib_.SetCameraImageCallbackFunc([this](_image_info& frame) { OnImage(frame); });
    // The video side reports a hardware index, while the library expects its own camera id, hence
    // the conversion.
    lib_.SetCameraChangeCallbackFunc([this](int index) { lib_.CameraSwitchTo(camera::CameraIdOfIndex(index)); });
    lib_.SetGetRoverInfoFunc([this](vc::RoverInfoParam& info) {
        if (controller_ != nullptr) {
            controller_->GetRoverInfoForVc(info);
        }
    });
    // Without a configuration store the caller's angles stay as they were.
    lib_.SetGetImuCalibResultFunc([this](vc::ImuCalibResult& result) {
        if (rtkCfg_ != nullptr) {
            rtkCfg_->GetCfg<double>("ANGLE_UBX", result.angleX);
            rtkCfg_->GetCfg<double>("ANGLE_UBY", result.angleY);
            rtkCfg_->GetCfg<double>("ANGLE_UBZ", result.angleZ);
        }
    });
}

void CKorvanVc::RunInMainProcess() { lib_.TimerOut1s(); }
void CKorvanVc::LogFusionData(int kind, const char* data, int length) { lib_.LogFusionData(kind, data, length); }
void CKorvanVc::SetWifiLostMsg() { lib_.SetWifiLostMsg(); }

// This call and the next ones down to IsVcRecording work on the table passed in and use no member
// of the bridge.
long CKorvanVc::DelVcCurDebugFiles(Lib lib) { return lib.DelCurDebugFiles(); }
std::string CKorvanVc::GetVcKeyframePath(Lib lib) { return lib.GetKeyframePath(); }
void CKorvanVc::InformClearDisk(Lib lib) { lib.InformClearDisk(); }
void CKorvanVc::InformRecordDiskFull(Lib lib) { lib.InformRecordDiskFull(); }
bool CKorvanVc::IsVcRecording(Lib lib) { return lib.IsSurvRecording(); }

// The one way from the bridge to the camera trigger, so the check for a missing controller is
// needed only here.
void CKorvanVc::SetTrigger(int mode, int freq) {
    if (controller_ != nullptr) {
        controller_->SetCameraTrigger(mode, freq);
    }
}

// Without device information the capability is 0, which makes AddCameraForSurv refuse; the
// stakeout capability below works the same way for AddCameraForSo.
int CKorvanVc::VcSurvCap() const { return devInfo_ != nullptr ? static_cast<int>(devInfo_->GetVcSurvCap()) : 0; }
int CKorvanVc::VcSoCap() const { return devInfo_ != nullptr ? static_cast<int>(devInfo_->GetVcSoCap()) : 0; }
