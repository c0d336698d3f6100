#pragma once

#include <cstddef>
#include <cstdint>

namespace vc {

// Requests of the field book that the run model applies, as they lie in the
// frame's payload (little-endian).

// Field-book command 2: start or stop a raw image log.
struct CameraRawLogSet {
    uint32_t on;          // 1 starts a log, any other value stops
    uint32_t recordType;  // 0 16-bit raw, 1 colour, 2 gray, 3 calibration log (3 also means off)
    float period;         // seconds between two logged frames
    uint32_t cameraId;    // VcCameraId whose frames are logged
};
static_assert(sizeof(CameraRawLogSet) == 16);
static_assert(offsetof(CameraRawLogSet, period) == 8 && offsetof(CameraRawLogSet, cameraId) == 12);

// Inner switch of the raw image log or of key frames.
struct RecordSwitch {
    uint32_t onOff;
    uint32_t code;  // VisionRspCodeT reported when switching off
};
static_assert(sizeof(RecordSwitch) == 8);

// Bits of CameraParamsConfigMsg::mask.
enum CameraParamsMaskBit : uint32_t {
    CAMERA_PARAMS_THUMB_TRANSFER = 1u << 0,
    CAMERA_PARAMS_RESIZE_WIDTH = 1u << 4,
    CAMERA_PARAMS_RESIZE_HEIGHT = 1u << 5,
    CAMERA_PARAMS_EXPOSURE_GAIN = 1u << 6,
    CAMERA_PARAMS_EXPOSURE_TIME = 1u << 7,
};

// Field-book command 5: run parameters, each applied when its mask bit is set.
struct CameraParamsConfigMsg {
    uint32_t mask;
    uint32_t thumbSwitch;
    uint8_t reserved[16];
    int32_t resizeWidth;
    int32_t resizeHeight;
    uint32_t exposureGain;
    uint32_t exposureTime;
};
static_assert(sizeof(CameraParamsConfigMsg) == 40);
static_assert(offsetof(CameraParamsConfigMsg, thumbSwitch) == 4 && offsetof(CameraParamsConfigMsg, resizeWidth) == 24);
static_assert(offsetof(CameraParamsConfigMsg, resizeHeight) == 28);
static_assert(offsetof(CameraParamsConfigMsg, exposureGain) == 32);
static_assert(offsetof(CameraParamsConfigMsg, exposureTime) == 36);

}  // namespace vc
