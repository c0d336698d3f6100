// The camera library's switching decisions turned into calls of the camera
// hardware layer and the video streamer: function start and end, camera
// switches, the second camera of a raw image log.

#include "camera/korvan_vc.h"
#include "camera_env.h"
#include "logging/logger_helper.h"

namespace {

// Counts for requestCapture: -1 is sent wherever a camera is to start delivering and 0 wherever it
// is to stop.
constexpr int kCaptureStart = -1;
constexpr int kCaptureStop = 0;

void RequestCapture(int index, int count) { CCameraAdapter::requestCapture(index, TRIGGER_TYPE_DEFAULT, count); }

// The braces zero every field first, so those not set here hold 0 and not leftovers from the
// stack.
_camera_config CaptureConfig(int index, int minFps, int maxFps, int width, int height) {
    _camera_config config{};
    config.index = index;
    config.flags = CAMERA_CONFIG_FLAG_CAPTURE;
    config.minFps = minFps;
    config.maxFps = maxFps;
    config.streams = 1;
    config.width = width;
    config.height = height;
    config.mode = 0;
    return config;
}

// The stakeout settings of one camera: width, height, minimum and maximum rate.
struct SoSettings {
    // The four texts are names of environment variables, not values. GetSoCameraConfig looks them
    // up on each call, so only the default of the maximum rate differs by camera: 25 for the
    // front, 30 for the bottom.
    const char* width;
    const char* height;
    const char* minFps;
    const char* maxFps;
    int defaultMaxFps;
};
constexpr SoSettings kFrontSo{"CAMERA_FRONT_SO_WIDTH", "CAMERA_FRONT_SO_HEIGHT", "CAMERA_FRONT_SO_FREQ_MIN",
                              "CAMERA_FRONT_SO_FREQ", 25};
constexpr SoSettings kBottomSo{"CAMERA_BOTTOM_SO_WIDTH", "CAMERA_BOTTOM_SO_HEIGHT", "CAMERA_BOTTOM_SO_FREQ_MIN",
                               "CAMERA_BOTTOM_SO_FREQ_MAX", 30};

// Index -1 stands for no camera until GetSoCameraConfig fills in the real one. That method also
// replaces the rates but leaves the stream count of 1 alone.
std::unique_ptr<_camera_config> NewSoCapture() {
    auto config = std::make_unique<_camera_config>();
    *config = {};
    config->index = -1;
    config->minFps = 1;
    config->maxFps = 30;
    config->streams = 1;
    return config;
}

// Starting values only: PrepareSoCamera overwrites the camera settings, the host and the port on
// each stakeout start, while NV12 is kept.
std::unique_ptr<GstConfigData> NewVideo() {
    return std::make_unique<GstConfigData>(GstConfigData{{1920, 1080, 1, 30}, "NV12", "", 0});
}

}  // namespace

// Takes no lock itself; its callers hold cameraMutex_ around it.
bool CKorvanVc::AddCamera(const _camera_config& config) {
    if (CCameraAdapter::addCamera(config) != 0) {
        RTK_LOGE("add camera %d fail", config.index);
        return false;
    }
    return true;
}

// Entry point for the library's start and end of a function. Adding a camera here does not make it
// deliver; capture begins with SwitchCamera. Ending everything returns early and so never reaches
// the configuration change below.
bool CKorvanVc::SwitchFunc(vc::VcFunctionT function, const vc::FuncSwitchParam& param) {
    bool result = false;
    switch (function) {
        case vc::VC_FUNC_NONE:
            RTK_LOGI("delete all camera when exit");
            CVideoAdapter::DelAllVideo();
            CCameraAdapter::delAllCamera();
            SetTrigger(0, 0);
            videoStreaming_ = false;
            return true;
        case vc::VC_FUNC_SURVEY:
            RTK_LOGI("add camera for vc survey");
            result = AddCameraForSurv();
            videoStreaming_ = false;
            break;
        case vc::VC_FUNC_STAKEOUT:
            RTK_LOGI("add camera for vc so");
            result = AddCameraForSo(param);
            videoStreaming_ = true;
            break;
        default:
            RTK_LOGE("camera func error: %d", function);
            return false;
    }
    // The controller changes its configuration only after the cameras were accepted, so a refused
    // function leaves it as it was.
    if (result && controller_ != nullptr) {
        controller_->ChangeConfigForVc();
    }
    return result;
}

bool CKorvanVc::AddCameraForSurv() {
    if (VcSurvCap() == 0) {
        RTK_LOGE("no vc survey cap");
        return false;
    }
    // One rate serves as minimum, maximum and trigger frequency, so the front camera is configured
    // for exactly the rate it is triggered at, 10 by default.
    const int rate = camera::EnvInt("CAMERA_SURV_FREQ", 10);
    const _camera_config config =
        CaptureConfig(camera::IndexOfCameraId(camera::EnvInt("VC_SURV_CAMERA", vc::VC_CAMERA_FRONT)), rate, rate,
                      camera::EnvInt("CAMERA_SURV_WIDTH", 1920), camera::EnvInt("CAMERA_SURV_HEIGHT", 1200));
    std::lock_guard lock(cameraMutex_);
    if (!AddCamera(config)) {
        return false;
    }
    // Only the front camera is run with the trigger. If VC_SURV_CAMERA selects the bottom one, the
    // trigger is left as it is.
    if (config.index == camera::IndexOfCameraId(vc::VC_CAMERA_FRONT)) {
        SetTrigger(1, rate);
    }
    return true;
}

// Fills only what depends on the camera, so both structures must already be initialised: the
// capture flag is added to the flags present, and the stream count is not touched. The video
// settings are taken from the finished capture settings, which keeps the size and rates of the two
// equal.
bool CKorvanVc::GetSoCameraConfig(vc::VcCameraId camera, _camera_config* capture, GstCameraConfig* video) {
    if (capture == nullptr || video == nullptr) {
        RTK_LOGE("parameter is null");
        return false;
    }
    if (camera != vc::VC_CAMERA_FRONT && camera != vc::VC_CAMERA_BOTTOM) {
        RTK_LOGE("invalid camera id: %d", camera);
        return false;
    }
    const SoSettings& settings = camera == vc::VC_CAMERA_FRONT ? kFrontSo : kBottomSo;
    capture->index = camera::IndexOfCameraId(camera);
    capture->flags |= CAMERA_CONFIG_FLAG_CAPTURE;
    capture->minFps = camera::EnvInt(settings.minFps, 1);
    capture->maxFps = camera::EnvInt(settings.maxFps, settings.defaultMaxFps);
    capture->width = camera::EnvInt(settings.width, 1920);
    capture->height = camera::EnvInt(settings.height, 1080);
    capture->mode = 0;
    *video = {capture->width, capture->height, capture->minFps, capture->maxFps};
    return true;
}

// Creates the capture and video settings on first use and refreshes them on later starts, so a
// changed environment, address or port takes effect. SwitchCamera ignores a stakeout camera whose
// settings were never prepared here.
void CKorvanVc::PrepareSoCamera(vc::VcCameraId camera, const vc::FuncSwitchParam& param) {
    const bool front = camera == vc::VC_CAMERA_FRONT;
    auto& capture = front ? frontCapture_ : bottomCapture_;
    auto& video = front ? frontVideo_ : bottomVideo_;
    if (!capture) {
        capture = NewSoCapture();
    }
    if (!video) {
        video = NewVideo();
    }
    GetSoCameraConfig(camera, capture.get(), &video->camera);
    video->host = param.udpIp;
    video->port = front ? param.frontPort : param.bottomPort;
}

// The capability decides which cameras are prepared: 0 refuses, 2 gives both, any other value the
// bottom camera alone. When cameras are not added ahead, the prepared settings are the whole
// result and SwitchCamera adds the camera later.
bool CKorvanVc::AddCameraForSo(const vc::FuncSwitchParam& param) {
    const int soCap = VcSoCap();
    if (soCap == 0) {
        RTK_LOGE("no vc so cap");
        return false;
    }
    PrepareSoCamera(vc::VC_CAMERA_BOTTOM, param);
    if (soCap == 2) {
        PrepareSoCamera(vc::VC_CAMERA_FRONT, param);
    }
    if (!addAhead_) {
        RTK_LOGI("add camera when switch");
        return true;
    }
    std::lock_guard lock(cameraMutex_);
    if (!AddCamera(*bottomCapture_)) {
        return false;
    }
    if (soCap != 2) {
        return true;
    }
    // The trigger follows the maximum rate of the front capture, 25 Hz unless the environment says
    // otherwise.
    SetTrigger(1, frontCapture_->maxFps);
    return AddCamera(*frontCapture_);
}

// Holds cameraMutex_ throughout, so a switch cannot mix with the adding of cameras or with a raw
// log change. A survey switch only starts capture on a camera added before; a stakeout switch also
// connects the video stream.
void CKorvanVc::SwitchCamera(const vc::VcCameraSwitchParam& param) {
    RTK_LOGD("run in SwitchCamera: id=%d", param.cameraId);
    std::lock_guard lock(cameraMutex_);
    if (param.cameraId == vc::VC_CAMERA_NONE) {
        RTK_LOGI("switch off camera");
        // Cameras that were added ahead stay added and only stop delivering, index 1 being the
        // front and 0 the bottom. In stakeout without adding ahead they are removed, since the
        // next switch adds its camera again.
        if (param.function != vc::VC_FUNC_STAKEOUT || addAhead_) {
            RequestCapture(1, kCaptureStop);
            RequestCapture(0, kCaptureStop);
        } else {
            CCameraAdapter::delAllCamera();
            CVideoAdapter::DelAllVideo();
        }
        return;
    }
    if (param.function == vc::VC_FUNC_SURVEY) {
        const int index = camera::IndexOfCameraId(param.cameraId);
        RTK_LOGI("switch on camera request: vc=%d, hal=%d", param.cameraId, index);
        RequestCapture(index, kCaptureStart);
        return;
    }
    const bool front = param.cameraId == vc::VC_CAMERA_FRONT;
    if (!front && param.cameraId != vc::VC_CAMERA_BOTTOM) {
        return;
    }
    const _camera_config* capture = front ? frontCapture_.get() : bottomCapture_.get();
    const GstConfigData* video = front ? frontVideo_.get() : bottomVideo_.get();
    // Settings are missing before the first stakeout start, and for the front camera on a device
    // whose capability is not 2. Such a request is dropped.
    if (capture == nullptr || video == nullptr) {
        return;
    }
    int index = camera::IndexOfCameraId(param.cameraId);
    if (!addAhead_) {
        if (front) {
            SetTrigger(1, capture->maxFps);
        }
        index = capture->index;
        if (!AddCamera(*capture)) {
            return;
        }
        RequestCapture(index, kCaptureStart);
    }
    RTK_LOGI("switch on camera request: vc=%d, hal=%d", param.cameraId, index);
    RequestCapture(index, kCaptureStart);
    // The hardware index doubles as the number of the video, which is why SwitchOffAnotherCamera
    // can delete the video by camera index.
    CVideoAdapter::AddVideo(index);
    CVideoAdapter::AddConfigData(index, index, *video);
    CVideoAdapter::SelectCamera(index, index);
}

// Gets the camera that stays on, once the library reports the switch finished, and turns off the
// other: for the front camera that is index 0, the bottom. With a capability other than 2 there is
// no second camera to turn off.
void CKorvanVc::SwitchOffAnotherCamera(vc::VcCameraId cameraId) {
    if (VcSoCap() != 2) {
        return;
    }
    vc::VcCameraId other = vc::VC_CAMERA_NONE;
    if (cameraId == vc::VC_CAMERA_FRONT) {
        other = vc::VC_CAMERA_BOTTOM;
    } else if (cameraId == vc::VC_CAMERA_BOTTOM) {
        other = vc::VC_CAMERA_FRONT;
    } else {
        return;
    }
    const int index = camera::IndexOfCameraId(other);
    RTK_LOGI("switch off camera=%d", other);
    CVideoAdapter::DelVideo(index);
    // Mirrors SwitchCamera: a camera added ahead is only stopped, one added on demand is removed
    // so that it can be added again.
    if (addAhead_) {
        RequestCapture(index, kCaptureStop);
    } else {
        CCameraAdapter::delCamera(index);
    }
}

// Lends the hardware to a second camera for raw images. Switching on adds the log camera, stops
// the working one and starts the log; switching off removes the log camera and restarts the
// working one. If both are the same camera there is nothing to exchange.
void CKorvanVc::SwitchImgRawLog(const vc::VcRawLogParam& param) {
    RTK_LOGD("isSwitchOn=%d, logCameraId=%d, workCameraId=%d", param.isSwitchOn, param.logCameraId, param.workCameraId);
    if (param.logCameraId == param.workCameraId) {
        return;
    }
    const int logIndex = camera::IndexOfCameraId(param.logCameraId);
    const int workIndex = camera::IndexOfCameraId(param.workCameraId);
    if (!param.isSwitchOn) {
        std::lock_guard lock(cameraMutex_);
        if (param.logCameraId != vc::VC_CAMERA_NONE) {
            CCameraAdapter::delCamera(logIndex);
            if (param.logCameraId == vc::VC_CAMERA_FRONT) {
                SetTrigger(0, 0);
            }
        }
        if (param.workCameraId != vc::VC_CAMERA_NONE) {
            RequestCapture(workIndex, kCaptureStart);
        }
        return;
    }
    int rate = 0;
    int width = 0;
    int height = 0;
    if (param.logCameraId == vc::VC_CAMERA_BOTTOM) {
        rate = 30;
        // The record is upright but the capture is wanted lengthwise, so 1080 by 1920 becomes a
        // width of 1920 and a height of 1080.
        width = std::max(bottom_->width, bottom_->height);
        height = std::min(bottom_->width, bottom_->height);
    } else if (param.logCameraId == vc::VC_CAMERA_FRONT) {
        rate = 10;
        width = front_->width;
        height = front_->height;
    } else {
        return;
    }
    std::lock_guard lock(cameraMutex_);
    // Comes before the working camera is stopped, so a failed add leaves the work running.
    if (!AddCamera(CaptureConfig(logIndex, 1, rate, width, height))) {
        return;
    }
    if (param.logCameraId == vc::VC_CAMERA_FRONT) {
        SetTrigger(1, 10);
    }
    if (param.workCameraId != vc::VC_CAMERA_NONE) {
        RequestCapture(workIndex, kCaptureStop);
    }
    RequestCapture(logIndex, kCaptureStart);
}
