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

// Data of the response to command 0.
struct HelloRspContentMsg {
    char serial[24];  // zero-padded, not terminated when full
    char version[8];
    char projectId[64];
    uint32_t stakeoutCap;
};

// Data of the response to command 3.
struct SwitchCameraContentMsg {
    uint32_t cameraId;
};

// Data of the responses to commands 7 and 9.
struct ProjectCommRspMsg {
    char projectId[64];
};

// Data of the response to command 11.
struct ProjectExpRspMsg {
    char projectId[64];
    char exportPath[128];
};

// Types 10 and 11: three values.
struct HbTripleFrame {
    HbFrameHead head;
    double values[3];
};

// Type 12.
struct CameraParamsDataMsg {
    uint32_t cameraId;
    uint32_t width;
    uint32_t height;
    uint32_t modelType;
    double intrinsics[4];
    double distortion[5];
    double extrinsics[16];
};

struct HbCameraParamDataFrame {
    HbFrameHead head;
    CameraParamsDataMsg data;
};

// Types 6 and 8: the file bytes follow.
struct HbParamFileHead {
    HbFrameHead head;
    uint32_t crc;
    uint32_t length;
};

// Type 7 head behind the frame head; the group data follows.
struct ImageGroupInfoMsgHead {
    uint32_t crc;
    char projectId[64];
    uint32_t packetCount;
    uint32_t packetNumber;
    uint64_t dataLength;
};

struct HbImgGroupHeadFrame {
    HbFrameHead head;
    ImageGroupInfoMsgHead info;
};

// Type 5.
struct HbProjListFrame {
    HbFrameHead head;
    uint32_t total;
    uint32_t index;
    char projectId[64];
    char alias[64];
    uint64_t storageSize;
    double quality;
    double startTime;
    double lastOpenTime;
    uint32_t duration;
    uint32_t imageCount;
    uint16_t roverLink;
    uint16_t vrsOn;
    double baseXyz[3];
    uint32_t baseAntType;
    float baseAntHeight;
    float baseAntPco[3];
};

#pragma pack(pop)

static_assert(sizeof(HelloRspContentMsg) == 100 && offsetof(HelloRspContentMsg, stakeoutCap) == 96);
static_assert(offsetof(HelloRspContentMsg, version) == 24 && offsetof(HelloRspContentMsg, projectId) == 32);
static_assert(sizeof(ProjectExpRspMsg) == 192 && offsetof(ProjectExpRspMsg, exportPath) == 64);
static_assert(sizeof(HbTripleFrame) == 36);
static_assert(sizeof(CameraParamsDataMsg) == 216 && offsetof(CameraParamsDataMsg, intrinsics) == 16);
static_assert(offsetof(CameraParamsDataMsg, distortion) == 48 && offsetof(CameraParamsDataMsg, extrinsics) == 88);
static_assert(sizeof(HbCameraParamDataFrame) == 228);
static_assert(sizeof(HbParamFileHead) == 20);
static_assert(sizeof(ImageGroupInfoMsgHead) == 84 && offsetof(ImageGroupInfoMsgHead, dataLength) == 76);
static_assert(sizeof(HbImgGroupHeadFrame) == 96);
static_assert(sizeof(HbProjListFrame) == 236 && offsetof(HbProjListFrame, storageSize) == 148);
static_assert(offsetof(HbProjListFrame, duration) == 180 && offsetof(HbProjListFrame, roverLink) == 188);
static_assert(offsetof(HbProjListFrame, baseXyz) == 192 && offsetof(HbProjListFrame, baseAntType) == 216);
static_assert(offsetof(HbProjListFrame, baseAntPco) == 224);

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
