#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>

#include "core/camera_msg.h"
#include "visbridge/vc_vocabulary.h"

namespace vc {

// The camera frame message: the data of a CAMERA_MSG_FRAME camera message,
// FrameMsgHead, then N pixel bytes (three per pixel, rows without padding),
// the foot VC_FILE_FOOT_END and four zero bytes. The raw image log, the
// key-frame task and the thumbnail code read it; little-endian.
struct FrameMsgHead {
    uint32_t magic;     // VC_FRAME_HEAD_MAGIC
    uint32_t width;     // after rotation
    uint32_t height;    // after rotation
    uint32_t type;      // OpenCV pixel type, kFramePixelType
    uint32_t sequence;  // the camera's frame number
    uint32_t size;      // N
    int64_t seconds;    // wall-clock time at which conversion and rotation finished
    int64_t microseconds;
    int64_t gpsTowMs;  // the image's GPS time of week
    uint8_t reserved[104];
};
static_assert(sizeof(FrameMsgHead) == 152);
static_assert(offsetof(FrameMsgHead, width) == 4 && offsetof(FrameMsgHead, height) == 8);
static_assert(offsetof(FrameMsgHead, type) == 12 && offsetof(FrameMsgHead, sequence) == 16);
static_assert(offsetof(FrameMsgHead, size) == 20 && offsetof(FrameMsgHead, seconds) == 24);
static_assert(offsetof(FrameMsgHead, microseconds) == 32 && offsetof(FrameMsgHead, gpsTowMs) == 40);

// 8-bit unsigned, three channels (CV_8UC3).
inline constexpr uint32_t kFramePixelType = 16;
// Bytes of a frame message besides its pixels: the head, the foot and four
// zero bytes.
inline constexpr int kFrameMsgOverhead = sizeof(FrameMsgHead) + 8;

inline unsigned char* FramePixels(unsigned char* frameMsg) { return frameMsg + sizeof(FrameMsgHead); }

// The frame sequence number a frame message's head holds; none for a
// message too short to hold it.
inline std::optional<uint32_t> FrameSequence(const CCameraMsg& msg) {
    constexpr size_t kEnd = offsetof(FrameMsgHead, sequence) + sizeof(uint32_t);
    if (msg.GetDataAddr() == nullptr || static_cast<size_t>(msg.Size()) < kEnd) {
        return std::nullopt;
    }
    uint32_t sequence = 0;
    std::memcpy(&sequence, msg.GetDataAddr() + offsetof(FrameMsgHead, sequence), sizeof sequence);
    return sequence;
}

// The target pose of one stakeout video frame; its 60 bytes follow the head
// of a type-9 field-book frame unchanged.
#pragma pack(push, 1)
struct ImagePoseMsg {
    int32_t cameraId;
    int64_t gpsTowMs;
    double position[3];
    double attitude[3];
};
#pragma pack(pop)
static_assert(sizeof(ImagePoseMsg) == 60);
static_assert(offsetof(ImagePoseMsg, gpsTowMs) == 4 && offsetof(ImagePoseMsg, position) == 12);
static_assert(offsetof(ImagePoseMsg, attitude) == 36);

}  // namespace vc
