/*
 * Turns the host's camera data into messages for the other tasks, on the calling thread. In
 * survey, a frame is first matched with its takers, then checked, converted and rotated into one
 * message buffer, completed with head and foot, and shared between the takers without further
 * copies. In stakeout, a video time is turned into a target pose by the algorithm library and sent
 * on as a small message. Both paths allocate through the run model, which also answers who wants a
 * frame and holds the counters.
 */
#include "capture/task_capture.h"

#include <sys/time.h>

#include <atomic>
#include <climits>
#include <cmath>
#include <cstring>
#include <opencv2/imgproc.hpp>
#include <optional>

#include "capture/frame_msg.h"
#include "common/vc_common.h"
#include "common/vc_log.h"
#include "devutil/phg_adapter.h"
#include "taskkit/cost_util.h"

namespace vc {

namespace {

constexpr uint32_t kColorOrderBgr = 1;
constexpr uint32_t kRotationCount = 4;
constexpr double kEmptyPose = 1e-8;
constexpr int kPoseLogPeriod = 30;

// OpenCV conversion codes of the YUV 4:2:0 layouts, [layout][blue-green-red].
enum YuvLayout { kNv12, kNv21, kYv12 };
// The second index is 1 when the frame asks for blue first. For example, a semi-planar frame with
// uvOrder 1 and colorOrder 1 takes [1][1], COLOR_YUV2BGR_NV21.
constexpr int kYuvCodes[3][2] = {
    {cv::COLOR_YUV2RGB_NV12, cv::COLOR_YUV2BGR_NV12},
    {cv::COLOR_YUV2RGB_NV21, cv::COLOR_YUV2BGR_NV21},
    {cv::COLOR_YUV2RGB_YV12, cv::COLOR_YUV2BGR_YV12},
};

// OpenCV rotate codes by the frame's rotation; none for 0.
constexpr int kRotateCodes[kRotationCount] = {-1, cv::ROTATE_90_CLOCKWISE, cv::ROTATE_180,
                                              cv::ROTATE_90_COUNTERCLOCKWISE};

// The chroma order counts for the semi-planar format alone: 0 is NV12, 1 is NV21 and a higher
// value has no layout. A planar frame is taken as YV12 whatever its uvOrder says.
std::optional<YuvLayout> LayoutOf(const _image_info& frame) {
    if (frame.format == IMAGE_FORMAT_YUV420P) {
        return kYv12;
    }
    if (frame.uvOrder > 1) {
        return std::nullopt;
    }
    return frame.uvOrder == 0 ? kNv12 : kNv21;
}

// Wall-clock time, because the value also goes into the frame head. A clock adjustment during a
// frame therefore shows up in the logged costs.
timeval Now() {
    timeval now{};
    gettimeofday(&now, nullptr);
    return now;
}

// Chooses between two log texts in HandleVideoInfo; an empty pose is still sent.
bool IsEmptyPose(const double (&position)[3], const double (&attitude)[3]) {
    for (int i = 0; i < 3; ++i) {
        if (std::fabs(position[i]) >= kEmptyPose || std::fabs(attitude[i]) >= kEmptyPose) {
            return false;
        }
    }
    return true;
}

}  // namespace

// The model is shared, but the task interface is a bare pointer that is not owned here, so it must
// outlive the capture task.
CTaskCapture::CTaskCapture(CVcTaskInterface* tasks, const std::shared_ptr<CCameraModel>& model)
    : model_(model), tasks_(tasks) {}

// ---- Survey ----

void CTaskCaptureSurv::HandleRawData(const _image_info& frame) {
    if (frame.data == nullptr || frame.size == 0) {
        return;
    }
    const timeval start = Now();
    // Counts each non-empty frame that arrives, including those dropped further down.
    ++model_->Counters().survFrames;
    const auto cameraId = static_cast<int>(frame.cameraId);
    const auto sequence = static_cast<int>(frame.sequence);
    // Microseconds to whole milliseconds, rounded down: 345600123456 becomes 345600123.
    // FinishFrameMsg divides the same way, so the log and the head agree.
    const int64_t gpsTowMs = frame.gpsTowUs / 1000;

    const bool dueHb = model_->IsImg2Hb(cameraId, sequence);
    const bool duePhg = model_->IsImg2Phg(cameraId, sequence);
    const bool dueRaw = model_->IsImg2RawFile(cameraId, static_cast<unsigned long>(gpsTowMs));
    const bool rawRecording = model_->IsRawRecording();
    // Thumbnails never show another camera than the one a raw image log
    // records, and always show what it records.
    const bool upload = dueHb ? !(rawRecording && cameraId != model_->GetRecCameraId()) : dueRaw && rawRecording;
    // Leaves before the costly part: no message is allocated and no pixel converted for a frame
    // without a taker.
    if (!upload && !duePhg && !dueRaw) {
        VC_LOGT("not send to anyone, return");
        return;
    }

    const std::optional<Conversion> conversion = CheckFrame(frame);
    if (!conversion) {
        return;
    }
    std::shared_ptr<CCameraMsg> msg = AllocFrameMsg(frame);
    if (msg->GetDataAddr() == nullptr) {
        return;
    }
    // A matrix header over the message's own bytes, so what is written to it lands in the message
    // without a copy.
    cv::Mat pixels = PixelsOf(*msg, frame);
    ConvertInto(frame, *conversion, pixels);
    const timeval converted = Now();
    // The camera may have been switched off during the conversion. The message is then released
    // unsent, and the model's last sequence stays as it was.
    if (!model_->IsCameraFuncOn()) {
        VC_LOGD("HandleRawData return, camera off");
        return;
    }
    // Must come before the first hand-over: InformPhgImageData reads the head back, and the other
    // takers share this buffer from then on.
    FinishFrameMsg(*msg, frame, converted);
    if (upload) {
        SendCameraMsgToUploadTask(msg);
    }
    // Asks the model again instead of using rawRecording, since a recording may have begun during
    // the conversion; the algorithm library gets no frames while one runs.
    if (duePhg && !model_->IsRawRecording()) {
        InformPhgImageData(msg);
    }
    if (dueRaw) {
        SendCameraMsgToFileTask(msg);
    }

    const timeval end = Now();
    VC_LOGD(
        "HandleRawData. size=%u, sequeue=%u, gpstow=%ld, Apply mem=%p %p, msgType=%d, total_cost=%ld, "
        "capture_cost=%ld, convert_cost=%ld, dispatch cost=%ld",
        static_cast<unsigned>(pixels.total() * pixels.elemSize()), frame.sequence, static_cast<long>(gpsTowMs),
        static_cast<void*>(msg->GetDataAddr()), static_cast<void*>(pixels.data), msg->CameraMsgType(),
        CVcCommon::TimeValDiff(&start, &end), CVcCommon::TimeValDiff(&frame.captureTime, &start),
        CVcCommon::TimeValDiff(&start, &converted), CVcCommon::TimeValDiff(&converted, &end));
}

std::optional<CTaskCaptureSurv::Conversion> CTaskCaptureSurv::CheckFrame(const _image_info& frame) {
    if (frame.rotation >= kRotationCount) {
        VC_LOGE("rotation %u not supported, frame %u dropped", frame.rotation, frame.sequence);
        return std::nullopt;
    }
    // Widened before multiplying, so that width times height is not computed in 32 bits.
    const uint64_t pixels = uint64_t{frame.width} * frame.height;
    // Message lengths are int, so pixels and overhead together have to stay below INT_MAX. With
    // 160 bytes of overhead the pixel bytes may reach 2147483486.
    if (pixels * 3 > static_cast<uint64_t>(INT_MAX - kFrameMsgOverhead - 1)) {
        VC_LOGE("frame %ux%u too large, frame %u dropped", frame.width, frame.height, frame.sequence);
        return std::nullopt;
    }
    switch (frame.format) {
        case IMAGE_FORMAT_YUV420SP:
        case IMAGE_FORMAT_YUV420P: {
            const std::optional<YuvLayout> layout = LayoutOf(frame);
            if (!layout) {
                VC_LOGE("chroma order %u not supported, frame %u dropped", frame.uvOrder, frame.sequence);
                return std::nullopt;
            }
            // One chroma sample covers a block of 2 x 2 pixels, hence the even sides. A 1920 x
            // 1080 frame needs at least 3110400 bytes; a longer buffer is accepted and its tail
            // ignored.
            if (frame.width == 0 || frame.height == 0 || frame.width % 2 != 0 || frame.height % 2 != 0 ||
                frame.size < pixels * 3 / 2) {
                VC_LOGE("yuv frame %ux%u of %u bytes not supported, frame %u dropped", frame.width, frame.height,
                        frame.size, frame.sequence);
                return std::nullopt;
            }
            return Conversion{false, kYuvCodes[*layout][frame.colorOrder == kColorOrderBgr ? 1 : 0]};
        }
        case IMAGE_FORMAT_RAW10:
            // Each sample must fill 16 bits, 4147200 bytes for 1920 x 1080; tightly packed 10-bit
            // data is refused. Zero width or height fails here too, because HandleRawData lets no
            // frame of size 0 through.
            if (frame.size != pixels * 2) {
                VC_LOGE("raw 10 with 10 bit not support");
                return std::nullopt;
            }
            return Conversion{true, 0};
        default:
            VC_LOGE("pixel format %u not supported, frame %u dropped", frame.format, frame.sequence);
            return std::nullopt;
    }
}

std::shared_ptr<CCameraMsg> CTaskCaptureSurv::AllocFrameMsg(const _image_info& frame) const {
    const uint64_t pixelBytes = uint64_t{frame.width} * frame.height * 3;
    return model_->AllocCameraMsg(static_cast<int>(pixelBytes) + kFrameMsgOverhead, CAMERA_MSG_FRAME);
}

// A quarter turn swaps the sides: 1920 x 1080 with rotation 1 gives 1080 columns and 1920 rows.
// FinishFrameMsg applies the same rule to the head, and the two must stay in step.
cv::Mat CTaskCaptureSurv::PixelsOf(CCameraMsg& msg, const _image_info& frame) {
    const bool turned = frame.rotation == 1 || frame.rotation == 3;
    const auto width = static_cast<int>(turned ? frame.height : frame.width);
    const auto height = static_cast<int>(turned ? frame.width : frame.height);
    return cv::Mat(height, width, CV_8UC3, FramePixels(msg.GetDataAddr()));
}

void CTaskCaptureSurv::ConvertInto(const _image_info& frame, const Conversion& conversion, cv::Mat& pixels) const {
    const auto width = static_cast<int>(frame.width);
    const auto height = static_cast<int>(frame.height);
    // Unrotated frames are converted straight into the message.
    cv::Mat converted = frame.rotation == 0 ? pixels : cv::Mat();
    // Both source matrices are built without a row stride, so the rows of the input have to follow
    // each other without padding.
    if (conversion.raw10) {
        model_->convertAndCorrectImage(cv::Mat(height, width, CV_16UC1, frame.data), converted);
    } else {
        // The chroma rows lie below the luma rows in one single-channel matrix: 1080 picture rows
        // make 1620 matrix rows.
        cv::cvtColor(cv::Mat(height * 3 / 2, width, CV_8UC1, frame.data), converted, conversion.code);
    }
    if (frame.rotation != 0) {
        // The matrix already has the rotated size and type, so OpenCV writes into the message
        // instead of allocating a new buffer.
        cv::rotate(converted, pixels, kRotateCodes[frame.rotation]);
    } else if (converted.data != pixels.data) {
        // The image converter may have put its result into a buffer of its own; without this copy
        // the message would go out without the picture.
        converted.copyTo(pixels);
    }
}

// Expects the pixels in place and the buffer still zeroed behind them, since the four bytes after
// the foot are not written here. For 1920 x 1080 the pixels take 6220800 bytes and the foot starts
// at offset 6220952.
void CTaskCaptureSurv::FinishFrameMsg(CCameraMsg& msg, const _image_info& frame, const timeval& converted) const {
    const bool turned = frame.rotation == 1 || frame.rotation == 3;
    const auto pixelBytes = static_cast<uint32_t>(uint64_t{frame.width} * frame.height * 3);
    FrameMsgHead head{};
    head.magic = VC_FRAME_HEAD_MAGIC;
    head.width = turned ? frame.height : frame.width;
    head.height = turned ? frame.width : frame.height;
    head.type = kFramePixelType;
    head.sequence = frame.sequence;
    head.size = pixelBytes;
    head.seconds = converted.tv_sec;
    head.microseconds = converted.tv_usec;
    head.gpsTowMs = frame.gpsTowUs / 1000;
    unsigned char* data = msg.GetDataAddr();
    std::memcpy(data, &head, sizeof head);
    std::memcpy(FramePixels(data) + pixelBytes, &VC_FILE_FOOT_END, sizeof VC_FILE_FOOT_END);
    model_->Counters().lastSequence = frame.sequence;
}

void CTaskCaptureSurv::HandleVideoInfo(const VcVideoInfoParam&) { VC_LOGD("not support"); }

void CTaskCaptureSurv::InformPhgImageData(std::shared_ptr<CCameraMsg>& msg) {
    FrameMsgHead head{};
    // Copied out rather than read through a cast pointer, which would depend on the alignment of
    // the message bytes.
    std::memcpy(&head, msg->GetDataAddr(), sizeof head);
    ImageData_t image{};
    image.time_ms = static_cast<uint64_t>(head.gpsTowMs);
    image.data = FramePixels(msg->GetDataAddr());
    image.width = head.width;
    image.height = head.height;
    image.type = head.type;
    // Done before the library call, so the feed map has its entry by the time the library sees the
    // frame. The key fits an int, as a GPS week has 604800000 milliseconds.
    model_->AddCameraMsgToFeedMsgMap(static_cast<int>(head.gpsTowMs), msg);
    CCostUtil cost;
    cost.setStart();
    const int result = CPhgAdapter::instance()->PtrPhgLibSetImageData(&image);
    VC_LOGD("InformPhgImageData. ret: %d, tow: %d, cost_t: %ld", result, static_cast<int>(head.gpsTowMs),
            static_cast<long>(cost.setEnd()));
}

void CTaskCaptureSurv::SendCameraMsgToFileTask(const std::shared_ptr<CCameraMsg>& msg) {
    ++model_->Counters().rawLogFrames;
    tasks_->SendMsgToRawLogTask(msg);
}

void CTaskCaptureSurv::SendCameraMsgToUploadTask(const std::shared_ptr<CCameraMsg>& msg) { tasks_->SendMsgToHb(msg); }

// ---- Stakeout ----

void CTaskCaptureSo::HandleRawData(const _image_info&) {}

void CTaskCaptureSo::HandleVideoInfo(const VcVideoInfoParam& video) {
    // These statics belong to the process, not to the task object, so a new capture task after a
    // function change does not log the same complaint again.
    static std::atomic<bool> noParamLogged{false};
    static std::atomic<bool> notCalibratedLogged{false};
    static std::atomic<int> calls{kPoseLogPeriod};

    ImagePoseMsg pose{};
    pose.cameraId = video.cameraId;
    pose.gpsTowMs = video.imgGpsTowUs / 1000;
    const CameraParameters* parameters = model_->QueryCameraParam(static_cast<VcCameraId>(video.cameraId));
    if (parameters == nullptr) {
        if (!noParamLogged.exchange(true)) {
            VC_LOGE("cant get camera param: %d", video.cameraId);
        }
        return;
    }
    if (!CCameraModel::IsCalibrated(*parameters)) {
        if (!notCalibratedLogged.exchange(true)) {
            VC_LOGE("camera [%d] not calibrate, return!", video.cameraId);
        }
        return;
    }
    // The library fills aligned local arrays. In the packed ImagePoseMsg, position starts at
    // offset 12, which is no valid alignment for a double pointer on some platforms.
    double position[3] = {};
    double attitude[3] = {};
    CPhgAdapter::instance()->PtrPhgLibGetTargetPose(static_cast<unsigned>(video.posGpsTow), parameters->extrinsics,
                                                    position, attitude);
    std::memcpy(pose.position, position, sizeof position);
    std::memcpy(pose.attitude, attitude, sizeof attitude);

    const auto imageMs = static_cast<long>(pose.gpsTowMs);
    const auto fusion = static_cast<long>(video.fusionGpsTow);
    const auto key = static_cast<int>(video.posGpsTow);
    // Logs one call in 30. The counter starts at 30, so the first pose is logged; it then restarts
    // at 1 and reaches 30 again 29 calls later.
    if (const int call = calls.load(); call % kPoseLogPeriod == 0) {
        VC_LOGD("cameraId:%d; img gpstow_ms=%ld; fusion gpstow=%d, pos gpstow=%d", pose.cameraId, imageMs,
                static_cast<int>(fusion), key);
        calls = 1;
    } else {
        calls = call + 1;
    }
    if (IsEmptyPose(position, attitude)) {
        VC_LOGD("cameraId:%d; img gpstow_ms=%ld; fusion gpstow=%ld, pos gpstow=%d, position=0, attitude=0",
                pose.cameraId, imageMs, fusion, key);
    } else {
        VC_LOGT(
            "cameraId:%d; img gpstow_ms=%ld; fusion gpstow=%d, pos gpstow=%d, position: %.4f, %.4f, %.4f; "
            "attitude: %.4f, %.4f, %.4f",
            pose.cameraId, imageMs, static_cast<int>(fusion), key, position[0], position[1], position[2], attitude[0],
            attitude[1], attitude[2]);
    }

    std::shared_ptr<CCameraMsg> msg =
        model_->AllocCameraMsg(static_cast<int>(CHbCmdGen::GetImgPoseMsgLen()), CAMERA_MSG_HB_FRAME);
    // The generator receives the address of this pointer, so it works on a local copy. The pose is
    // sent just when a buffer exists and the generator reports a positive length.
    unsigned char* frame = msg->GetDataAddr();
    if (frame != nullptr && model_->getHbCmdGen().GenImgPoseMsg(pose, &frame) > 0) {
        tasks_->SendMsgToHb(msg);
    }
}

}  // namespace vc
