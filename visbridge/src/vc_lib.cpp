/*
 * Passes the library's free functions on to the orchestrator, a CCameraMain, and to static
 * settings of the file manager and the camera model. VcLibInit stores paths and capabilities, and
 * VcLibStart creates and starts the orchestrator. Calls routed through OnOrchestrator while there
 * is none do nothing and return zero, false or nothing; the callback setters are among them, so a
 * callback handed over too early is dropped. The keyframe path and the parameter file need no
 * orchestrator. The state that changes here is the timer's tick count.
 */
#include "visbridge/vc_lib.h"

#include <unistd.h>

#include <atomic>
#include <type_traits>

#include "camera_main.h"
#include "common/vc_common.h"
#include "common/vc_log.h"
#include "files/camera_file_manager.h"
#include "vc_build_info.h"

// Has external linkage, so code elsewhere can set it; here it is only read, by GetVisionTestMode.
int m_iCameraTestMode = 0;

namespace {

// Both periods count calls of VcLib1sTimerOut, not clock time; at one call a second, 180 ticks are
// three minutes.
constexpr uint32_t kHeartbeatTicks = 2;
constexpr uint32_t kBufferReleaseTicks = 180;

// Outlives the orchestrator, so a later start goes on from the old count instead of from 0.
std::atomic<uint32_t> tickCount{0};

// Runs the call on the orchestrator; a value-initialised result (0, false,
// nothing) while there is none.
template <class Call>
auto OnOrchestrator(Call&& call) {
    using Result = std::invoke_result_t<Call, vc::CCameraMain&>;
    // Fetched once, so that the null check and the call use the same pointer.
    vc::CCameraMain* camera = vc::CCameraMain::Get();
    if (camera == nullptr) {
        // Also compiles for calls that return nothing, since Result() is then void().
        return Result();
    }
    return call(*camera);
}

}  // namespace

int GetVisionTestMode() { return m_iCameraTestMode; }

int VcLibInit(const vc::VcInitParams& params) {
    VC_LOGI("call InitVc, Version: %s, build time: %s", vc::kVcLibVersion, vc::kVcBuildTime);
    vc::CCameraFileManager::SetAppRootPath(params.appRootPath);
    vc::CCameraFileManager::SetHlogDirPath(params.hlogDirPath);
    vc::CCameraFileManager::SetRecordDirPath(params.recordDirPath);
    vc::CCameraModel::SetSerialNum(params.serialNum);
    vc::CCameraModel::SetFuncCap(params.soCap, params.survCap);
    // Comes after the setters, so the log is set up with the paths of this call already in place.
    vc::CCameraFileManager::InitHlog();
    return 0;
}

int VcLibStart() {
    VC_LOGI("call StartVc");
    // A repeated start is logged as an error but returns 0, so the caller can't tell it from a
    // successful start by the result.
    if (vc::CCameraMain::Get() != nullptr) {
        VC_LOGE("StartVc: the library is already started");
        return 0;
    }
    const int result = vc::CCameraMain::Create().Start();
    VC_LOGI("StartVc. ret: %d", result);
    return result;
}

int VcLibDisableFeature() {
    return OnOrchestrator([](vc::CCameraMain& camera) {
        VC_LOGI("call DisableVcFeature");
        return camera.Stop();
    });
}

int VcLibStop() {
    return OnOrchestrator([](vc::CCameraMain& camera) {
        VC_LOGI("call StopVc");
        // The tasks stop before the log is shut down, so what they log while stopping still finds
        // it open.
        camera.StopTasks();
        vc::CCameraFileManager::UnInitHlog();
        return 0;
    });
}

// The count starts at 0, so the first call that finds an orchestrator sends a heartbeat and frees
// buffers at once. After that, tick 2 sends a heartbeat only, tick 3 does neither, and tick 180
// does both. Calls without an orchestrator don't advance the count.
void VcLib1sTimerOut() {
    OnOrchestrator([](vc::CCameraMain& camera) {
        const uint32_t tick = tickCount.load();
        if (tick % kHeartbeatTicks == 0) {
            camera.SendWifiHeartBeat();
        }
        if (tick % kBufferReleaseTicks == 0) {
            camera.FreeSTLMsg();
        }
        tickCount.store(tick + 1);
    });
}

void VcLibLogFusionData(int kind, const char* data, int length) {
    OnOrchestrator([&](vc::CCameraMain& camera) { camera.LogFusionData(kind, data, length); });
}

void VcLibInformRecordDiskFull() {
    OnOrchestrator([](vc::CCameraMain& camera) {
        VC_LOGI("call InformRecordDiskFull");
        camera.InformRecordDiskFull();
    });
}

void VcLibInformClearDisk() {
    OnOrchestrator([](vc::CCameraMain& camera) {
        VC_LOGI("call InformClearDisk");
        camera.InformClearDisk();
    });
}

bool VcLibIsSurvRecording() {
    return OnOrchestrator([](vc::CCameraMain& camera) {
        const bool recording = camera.IsVcRecording();
        VC_LOGI("call IsVcRecording: ret=%d", recording ? 1 : 0);
        return recording;
    });
}

// A result of 0 means either that nothing was freed or that there is no orchestrator.
unsigned long VcLibDelRecordFiles(unsigned long bytes) {
    return OnOrchestrator([bytes](vc::CCameraMain& camera) {
        const unsigned long freed = camera.DelVcRecordFiles(bytes);
        VC_LOGD("call DelVcRecordFiles from rxcore: delsize=%s, realsize=%s",
                vc::CVcCommon::formatSize(static_cast<long>(bytes)).c_str(),
                vc::CVcCommon::formatSize(static_cast<long>(freed)).c_str());
        return freed;
    });
}

long VcLibDelCurDebugFiles() { return 0; }

int64_t VcLibGetRecordStopThreshold() {
    return OnOrchestrator([](vc::CCameraMain& camera) {
        const int64_t threshold = camera.GetRecordStopThreshold();
        VC_LOGD("call GetRecordStopThreshold: %s", vc::CVcCommon::formatSize(threshold).c_str());
        return threshold;
    });
}

int VcLibFactoryReset() {
    // The reset itself is static, yet it runs only while an orchestrator exists; without one the
    // result is 0 and nothing is reset.
    return OnOrchestrator([](vc::CCameraMain&) { return vc::CCameraFileManager::FactoryReset(); });
}

std::string VcLibGetKeyframePath() { return vc::CCameraFileManager::GetKeyFrameDirPath(); }

void VcLibStorePhgParamToFile(vc::VcCameraId camera, const CameraParameters& parameters, bool force) {
    const std::string path = vc::CCameraFileManager::GetPhgParamLogPath(camera);
    // An empty path stands for a camera without a parameter file. Without force an existing file
    // is kept, so only the first parameters are stored; with force the existence check is skipped.
    if (path.empty() || (!force && access(path.c_str(), F_OK) == 0)) {
        return;
    }
    vc::CCameraFileManager::StorePhgParam(camera, parameters);
}

void VcLibUpdateImageData(const _image_info& frame) {
    // Capturing by reference is enough, because OnOrchestrator runs the call before it returns.
    OnOrchestrator([&](vc::CCameraMain& camera) { camera.UpdateImageData(frame); });
}

void VcLibUpdateVideoInfo(const vc::VcVideoInfoParam& video) {
    OnOrchestrator([&](vc::CCameraMain& camera) { camera.UpdateVideoInfo(video); });
}

void VcLibCameraSwitchTo(vc::VcCameraId id) {
    OnOrchestrator([id](vc::CCameraMain& camera) { camera.CameraSwitchTo(id); });
}

void VcLibSetWifiLostMsg() {
    OnOrchestrator([](vc::CCameraMain& camera) { camera.SetWifiLostMsg(); });
}

// ---- Host callbacks ----

#define VC_LIB_SETTER(name)                                                                  \
    void VcLibSet##name(vc::name func) {                                                     \
        OnOrchestrator([&](vc::CCameraMain& camera) { camera.Set##name(std::move(func)); }); \
    }
// Each line defines one function: this one becomes VcLibSetGetRecordDirFreeSizeFunc, which moves
// its argument into the orchestrator's SetGetRecordDirFreeSizeFunc.
VC_LIB_SETTER(GetRecordDirFreeSizeFunc)
VC_LIB_SETTER(UpdateCameraCalibParamFunc)
VC_LIB_SETTER(GetCameraParamFunc)
VC_LIB_SETTER(GetRoverInfoFunc)
VC_LIB_SETTER(GetCurGpsTowFunc)
VC_LIB_SETTER(SwitchCameraFunc)
VC_LIB_SETTER(StartVcFunc)
VC_LIB_SETTER(GetImuCalibResultFunc)
VC_LIB_SETTER(SwitchImgRawLogFunc)
VC_LIB_SETTER(CameraSwitchFinishFunc)
#undef VC_LIB_SETTER
