#pragma once

#include <cstddef>
#include <cstdint>

namespace vc {

// Head of a picture or file handed to the segmented sender (camera message
// CAMERA_MSG_PHOTO_DATA); the data bytes follow it. Fields the sender does
// not need stay zero.
struct CameraUploadMsg {
    uint32_t dataLength;
    uint32_t reserved0;
    uint32_t uploadType;  // VcUploadT
    uint32_t keyFrame;    // 1 for a key-frame picture
    int64_t encodeUs;     // JPEG encoding time; 0 for a file read from disk
    uint8_t reserved1[8];
    char name[80];  // file name without folder, NUL-terminated
};
static_assert(sizeof(CameraUploadMsg) == 112);
static_assert(offsetof(CameraUploadMsg, uploadType) == 8 && offsetof(CameraUploadMsg, keyFrame) == 12);
static_assert(offsetof(CameraUploadMsg, encodeUs) == 16 && offsetof(CameraUploadMsg, name) == 32);

}  // namespace vc
