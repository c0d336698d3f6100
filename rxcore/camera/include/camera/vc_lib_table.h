#pragma once

// The calls the vision bridge makes into the camera library and the start,
// stop and registration calls of the camera hardware layer, as one table of
// plain function pointers: the program uses the library's exports, tests a
// recording stand-in that keeps the callbacks to call them.

#include <string>

#include "camhal/camera_hal.h"
#include "visbridge/vc_host.h"

namespace camera {

struct VcLibTable {
    // ---- The camera library ----
    int (*Init)(const vc::VcInitParams& params);
    int (*Start)();
    int (*DisableFeature)();
    int (*Stop)();
    void (*TimerOut1s)();
    void (*LogFusionData)(int kind, const char* data, int length);
    void (*InformRecordDiskFull)();
    void (*InformClearDisk)();
    bool (*IsSurvRecording)();
    long (*DelCurDebugFiles)();
    std::string (*GetKeyframePath)();
    void (*StorePhgParamToFile)(vc::VcCameraId camera, const CameraParameters& parameters, bool force);
    void (*UpdateImageData)(const _image_info& frame);
    void (*UpdateVideoInfo)(const vc::VcVideoInfoParam& video);
    void (*CameraSwitchTo)(vc::VcCameraId camera);
    void (*SetWifiLostMsg)();

    // ---- Host callback registrations of the library ----
    void (*SetGetRecordDirFreeSizeFunc)(vc::GetRecordDirFreeSizeFunc func);
    void (*SetUpdateCameraCalibParamFunc)(vc::UpdateCameraCalibParamFunc func);
    void (*SetGetCurGpsTowFunc)(vc::GetCurGpsTowFunc func);
    void (*SetGetCameraParamFunc)(vc::GetCameraParamFunc func);
    void (*SetSwitchCameraFunc)(vc::SwitchCameraFunc func);
    void (*SetStartVcFunc)(vc::StartVcFunc func);
    void (*SetSwitchImgRawLogFunc)(vc::SwitchImgRawLogFunc func);
    void (*SetCameraSwitchFinishFunc)(vc::CameraSwitchFinishFunc func);
    void (*SetGetRoverInfoFunc)(vc::GetRoverInfoFunc func);
    void (*SetGetImuCalibResultFunc)(vc::GetImuCalibResultFunc func);

    // ---- The camera hardware layer's start, stop and callbacks ----
    int (*HalInitialize)(const std::string& loggerName);
    void (*HalDestroy)();
    int (*VideoInit)();
    void (*SetSyscounterCallbackFunc)(CCameraAdapter::SyscounterCallback callback);
    void (*SetCameraImageCallbackFunc)(CCameraAdapter::ImageCallback callback);
    void (*SetCameraChangeCallbackFunc)(CVideoAdapter::CameraChangeCallback callback);
};

// The camera library's exports and the hardware layer's calls.
const VcLibTable& ProductionVcLib();

}  // namespace camera
