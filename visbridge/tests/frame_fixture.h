#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "camhal/camera_hal.h"
#include "camhal/camhal_standin.h"
#include "capture/frame_msg.h"
#include "model/camera_model.h"
#include "visbridge/vc_vocabulary.h"

// Camera frames as the host hands them to the camera library.
inline constexpr int64_t kFirstTowMs = 345600000;

// The image GPS time the host stamps on frame `sequence`: 100 ms apart.
inline int64_t GpsTowUs(uint32_t sequence) { return (kFirstTowMs + 100 * int64_t{sequence}) * 1000 + 999; }

// How the host opens stand-in camera `index` to capture at 100 frames a
// second.
inline _camera_config CaptureConfig(int index, int width, int height) {
    _camera_config config{};
    config.index = index;
    config.flags = CAMERA_CONFIG_FLAG_CAPTURE;
    config.minFps = config.maxFps = 100;
    config.streams = 1;
    config.width = width;
    config.height = height;
    return config;
}

// A frame record with its own pixels, as the host hands it over.
struct Frame {
    std::vector<uint8_t> bytes;
    _image_info info{};
};

inline Frame MakeFrame(const camhal_standin::FrameFormat& format, uint32_t width, uint32_t height, uint32_t sequence,
                       uint32_t camera = vc::VC_CAMERA_FRONT) {
    Frame frame{camhal_standin::FrameBytes(format, width, height, sequence)};
    frame.info.cameraId = camera;
    frame.info.format = format.format;
    frame.info.colorOrder = format.colorOrder;
    frame.info.uvOrder = format.uvOrder;
    frame.info.rotation = format.rotation;
    frame.info.size = static_cast<uint32_t>(frame.bytes.size());
    frame.info.width = width;
    frame.info.height = height;
    frame.info.data = frame.bytes.data();
    frame.info.sequence = sequence;
    frame.info.gpsTowUs = GpsTowUs(sequence);
    return frame;
}

// A camera frame message of 24 x 16 blue-green-red pixels of one value.
inline std::shared_ptr<vc::CCameraMsg> FrameMessage(const vc::CCameraModel& model, uint32_t sequence, int64_t gpsTow,
                                                    uint8_t value = 0x80) {
    constexpr uint32_t kWidth = 24;
    constexpr uint32_t kHeight = 16;
    std::shared_ptr<vc::CCameraMsg> msg =
        model.AllocCameraMsg(vc::kFrameMsgOverhead + kWidth * kHeight * 3, vc::CAMERA_MSG_FRAME);
    vc::FrameMsgHead head{};
    head.magic = vc::VC_FRAME_HEAD_MAGIC;
    head.width = kWidth;
    head.height = kHeight;
    head.type = vc::kFramePixelType;
    head.sequence = sequence;
    head.size = kWidth * kHeight * 3;
    head.gpsTowMs = gpsTow;
    std::memcpy(msg->GetDataAddr(), &head, sizeof head);
    std::memset(vc::FramePixels(msg->GetDataAddr()), value, kWidth * kHeight * 3);
    return msg;
}
