#pragma once

// The records that cross between the host and the camera library, and the
// host callbacks the library calls back through. Records are plain values
// passed by reference; a callback slot is empty until the host registers
// one.

#include <cstdint>
#include <functional>
#include <string>

#include "devutil/phg_lib.h"
#include "visbridge/vc_vocabulary.h"

namespace vc {

// Argument of VcLibInit.
struct VcInitParams {
    int32_t survCap;  // 0: no survey camera; > 0: photos, key frames and raw image logs
    int32_t soCap;    // 0: no stakeout; 1: the bottom camera only; 2: bottom and front camera
    std::string appRootPath;
    std::string recordDirPath;
    std::string hlogDirPath;
    std::string serialNum;
    int64_t reserved0;  // the host passes 0; not read
    int32_t reserved1;  // the host passes 25; not read
};

// The field book's video target, handed to the StartVc callback.
struct FuncSwitchParam {
    std::string udpIp;
    int32_t frontPort = 0;
    int32_t bottomPort = 0;
};

// Argument of the SwitchCamera callback.
struct VcCameraSwitchParam {
    int32_t function;  // VcFunctionT in force
    int32_t cameraId;  // VcCameraId to switch to, 0 to switch off
};

// Argument of the SwitchImgRawLog callback.
struct VcRawLogParam {
    bool isSwitchOn;
    int32_t logCameraId;
    int32_t workCameraId;
};

// Filled by the GetRoverInfo callback; zeroed by the library first.
struct RoverInfoParam {
    int32_t roverlink;
    uint8_t vrson;
    double baseX;
    double baseY;
    double baseZ;
    uint8_t baseValid;
    int32_t baseAntType;
    float baseAntHeight;
    float baseAntPco1;
    float baseAntPco2;
    float baseAntPco3;
};

// Filled by the GetImuCalibResult callback; zeroed by the library first.
struct ImuCalibResult {
    double angleX;
    double angleY;
    double angleZ;
};

// One stakeout video frame's times (argument of VcLibUpdateVideoInfo).
struct VcVideoInfoParam {
    int32_t cameraId;
    int64_t imgGpsTowUs;
    int64_t fusionGpsTow;  // ms
    int64_t posGpsTow;     // ms, the key of the target-pose query (low 32 bits used)
};

// ---- Host callbacks ----

using GetRecordDirFreeSizeFunc = std::function<uint64_t()>;
using UpdateCameraCalibParamFunc = std::function<bool(VcCameraId, const CameraParameters&)>;
// Sets the out pointer to the camera's stored record, or to null.
using GetCameraParamFunc = std::function<void(VcCameraId, CameraParameters**)>;
using GetRoverInfoFunc = std::function<void(RoverInfoParam&)>;
using GetCurGpsTowFunc = std::function<int64_t()>;
using SwitchCameraFunc = std::function<void(const VcCameraSwitchParam&)>;
using StartVcFunc = std::function<bool(VcFunctionT, const FuncSwitchParam&)>;
using GetImuCalibResultFunc = std::function<void(ImuCalibResult&)>;
using SwitchImgRawLogFunc = std::function<void(const VcRawLogParam&)>;
using CameraSwitchFinishFunc = std::function<void(VcCameraId)>;

// The ten slots, in registration order.
struct VcHostCallbacks {
    GetRecordDirFreeSizeFunc getRecordDirFreeSize;
    UpdateCameraCalibParamFunc updateCameraCalibParam;
    GetCameraParamFunc getCameraParam;
    GetRoverInfoFunc getRoverInfo;
    GetCurGpsTowFunc getCurGpsTow;
    SwitchCameraFunc switchCamera;
    StartVcFunc startVc;
    GetImuCalibResultFunc getImuCalibResult;
    SwitchImgRawLogFunc switchImgRawLog;
    CameraSwitchFinishFunc cameraSwitchFinish;
};

}  // namespace vc
