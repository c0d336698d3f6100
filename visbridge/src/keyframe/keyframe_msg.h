#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "core/camera_msg.h"

namespace vc {

// What an element of the key-frame queue asks for.
enum KeyFrameCmdT : int32_t {
    KEYFRAME_CMD_WRITE = 1,          // key-frame data and its buffered camera frame
    KEYFRAME_CMD_HB_CMD = 2,         // a field-book command frame
    KEYFRAME_CMD_INNER_SWITCH = 3,   // RecordSwitch from the orchestrator
    KEYFRAME_CMD_IMG_GROUP = 4,      // an image group record of the algorithm library
    KEYFRAME_CMD_VISION_SWITCH = 5,  // RecordSwitch the task posts itself
};

// One key frame the algorithm library reported: a memory transfer the
// library owns until this record, held by one shared owner, is destroyed.
class CKeyFramePhgData {
public:
    CKeyFramePhgData(unsigned long id, uint32_t gpsTowMs, uint32_t height, uint32_t width, uint32_t type,
                     int32_t length, const void* data)
        : id_(id), gpsTowMs_(gpsTowMs), height_(height), width_(width), type_(type), length_(length), data_(data) {}
    // Hands the memory back to the library.
    ~CKeyFramePhgData();
    CKeyFramePhgData(const CKeyFramePhgData&) = delete;
    CKeyFramePhgData& operator=(const CKeyFramePhgData&) = delete;

    unsigned long Id() const { return id_; }
    uint32_t GpsTowMs() const { return gpsTowMs_; }
    uint32_t Height() const { return height_; }
    uint32_t Width() const { return width_; }
    uint32_t OpenCvType() const { return type_; }
    int32_t Length() const { return length_; }
    const void* Data() const { return data_; }

private:
    unsigned long id_;
    uint32_t gpsTowMs_;
    uint32_t height_;
    uint32_t width_;
    uint32_t type_;
    int32_t length_;
    const void* data_;
};

// An element of the key-frame queue; moved in, never copied.
struct CCameraKeyFrameMsg {
    KeyFrameCmdT kind = KEYFRAME_CMD_WRITE;
    std::shared_ptr<CCameraMsg> msg;
    std::shared_ptr<CKeyFramePhgData> phgData;
};

// An image group record for the field book: the project it belongs to and
// the bytes of its image group file.
class CImgGroupMsg : public CVcMsg {
public:
    CImgGroupMsg() : CVcMsg(0, 0) {}
    int MsgType() const override { return kImgGroupMsg; }

    std::string projectId;
    std::string groupBytes;
};

}  // namespace vc
