#pragma once

#include <cstddef>
#include <cstdint>

#include "capture/frame_msg.h"

namespace vc {

// The frames the device sends on the vision link, as bytes on the wire
// (little-endian, no padding). Each starts with the 12-byte head whose
// length field counts the bytes after it.
#pragma pack(push, 1)

struct HbFrameHead {
    uint32_t magic;  // VC_HB_MAGIC_WORD
    uint32_t type;   // VcHbFrameT
    uint32_t length;
};

// Type 3; `dataLength` bytes of data follow.
struct HbCmdRspFrame {
    HbFrameHead head;
    uint32_t command;
    uint32_t sub;
    uint32_t code;
    uint32_t dataLength;
};

// Type 4, short form.
struct HbStatusFrame {
    HbFrameHead head;
    uint32_t status;
    uint32_t code;
};

// Type 4, VISION_STATUS_CAMERA_SWITCH.
struct HbCameraSwitchStatusFrame {
    HbFrameHead head;
    uint32_t status;
    uint32_t code;
    uint32_t cameraId;
};

// Type 4, start of a raw image log or of key frames.
struct HbStartStatusFrame {
    HbFrameHead head;
    uint32_t status;
    uint32_t code;
    uint64_t freeBytes;
    char name1[64];  // zero-padded, not terminated when full
    char name2[64];
};

// Type 4, VISION_STATUS_CALIB_CHECK; the checked values follow as f64, then
// four zero bytes.
struct HbCalibCheckFrame {
    HbFrameHead head;
    uint32_t status;
    uint32_t code;
    uint32_t count;  // values / 4
};

// Type 9.
struct HbImgPoseFrame {
    HbFrameHead head;
    ImagePoseMsg pose;
};

// Type 100; the postbox message's payload follows.
struct HbAlgoTransFrame {
    HbFrameHead head;
    uint32_t msgType;
};

#pragma pack(pop)

static_assert(sizeof(HbFrameHead) == 12);
static_assert(sizeof(HbCmdRspFrame) == 28 && offsetof(HbCmdRspFrame, code) == 20);
static_assert(offsetof(HbCmdRspFrame, dataLength) == 24);
static_assert(sizeof(HbStatusFrame) == 20 && offsetof(HbStatusFrame, code) == 16);
static_assert(sizeof(HbCameraSwitchStatusFrame) == 24 && offsetof(HbCameraSwitchStatusFrame, cameraId) == 20);
static_assert(sizeof(HbStartStatusFrame) == 156 && offsetof(HbStartStatusFrame, freeBytes) == 20);
static_assert(offsetof(HbStartStatusFrame, name1) == 28 && offsetof(HbStartStatusFrame, name2) == 92);
static_assert(sizeof(HbCalibCheckFrame) == 24 && offsetof(HbCalibCheckFrame, count) == 20);
static_assert(sizeof(HbImgPoseFrame) == 72 && offsetof(HbImgPoseFrame, pose) == 12);
static_assert(sizeof(HbAlgoTransFrame) == 16 && offsetof(HbAlgoTransFrame, msgType) == 12);

}  // namespace vc
