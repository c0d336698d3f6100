#pragma once

#include <memory>
#include <opencv2/core.hpp>
#include <optional>

#include "camhal/camera_hal.h"
#include "core/vc_task_interface.h"
#include "model/camera_model.h"
#include "visbridge/vc_host.h"

namespace vc {

// The capture task of the vision function in force. It has no thread: the
// host hands it camera frames and video times on its own camera threads,
// one at a time, and it never waits.
class CTaskCapture {
public:
    CTaskCapture(CVcTaskInterface* tasks, const std::shared_ptr<CCameraModel>& model);
    virtual ~CTaskCapture() = default;
    CTaskCapture(const CTaskCapture&) = delete;
    CTaskCapture& operator=(const CTaskCapture&) = delete;

    virtual void HandleRawData(const _image_info& frame) = 0;
    virtual void HandleVideoInfo(const VcVideoInfoParam& video) = 0;

protected:
    std::shared_ptr<CCameraModel> model_;
    CVcTaskInterface* tasks_;
};

// Survey: every frame one of its consumers wants (thumbnail upload, the
// algorithm library, the raw image log) is converted to 8-bit colour,
// rotated, and handed to them as one shared camera frame message.
class CTaskCaptureSurv : public CTaskCapture {
public:
    using CTaskCapture::CTaskCapture;

    // Dropped with a log: an unknown pixel format, chroma order or rotation,
    // a YUV frame without even width and height or shorter than width x
    // height x 3/2, a 10-bit frame not of width x height x 2 bytes.
    void HandleRawData(const _image_info& frame) override;
    // Not used in survey.
    void HandleVideoInfo(const VcVideoInfoParam& video) override;

    // Keeps the frame in the photo feed map and lends it to the algorithm
    // library.
    void InformPhgImageData(std::shared_ptr<CCameraMsg>& msg);
    void SendCameraMsgToFileTask(const std::shared_ptr<CCameraMsg>& msg);
    void SendCameraMsgToUploadTask(const std::shared_ptr<CCameraMsg>& msg);

private:
    // How a frame becomes 8-bit three-channel pixels.
    struct Conversion {
        bool raw10;  // the image converter's correction
        int code;    // else this OpenCV colour conversion
    };

    // None (logged) for a frame that cannot be converted.
    static std::optional<Conversion> CheckFrame(const _image_info& frame);
    // A zeroed frame message with room for the converted pixels.
    std::shared_ptr<CCameraMsg> AllocFrameMsg(const _image_info& frame) const;
    // The message's pixels, rotated size.
    static cv::Mat PixelsOf(CCameraMsg& msg, const _image_info& frame);
    void ConvertInto(const _image_info& frame, const Conversion& conversion, cv::Mat& pixels) const;
    // The head, the foot and the model's last sequence.
    void FinishFrameMsg(CCameraMsg& msg, const _image_info& frame, const timeval& converted) const;
};

// Stakeout: frames go to the field book through the host's video streamer;
// each video frame's time becomes a target pose frame for the field book.
class CTaskCaptureSo : public CTaskCapture {
public:
    using CTaskCapture::CTaskCapture;

    void HandleRawData(const _image_info& frame) override;
    // Nothing without a calibrated camera (logged once per process).
    void HandleVideoInfo(const VcVideoInfoParam& video) override;
};

}  // namespace vc
