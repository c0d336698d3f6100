// Image conversion of the camera library on 1920 x 1200 frames, each against
// plain OpenCV on the same bytes:
// - the survey capture of a YUV frame (view, colour conversion, the copy into
//   a frame message from the buffer pool, its head and foot) against
//   cv::cvtColor alone, for NV12, NV21 and YV12;
// - convertAndCorrectImage of a 10-bit Bayer frame (edge-aware demosaicing,
//   gains, tone curve) against edge-aware demosaicing and a plain scaling to
//   8 bits.
// Both should reach at least 0.6 times the reference's frames per second.
// Rounds of ours and the reference alternate, and the best round of each
// counts, so that the load of a shared machine hits both alike; all is
// measured once on one OpenCV thread and once on all of them.
#include <algorithm>
#include <opencv2/imgproc.hpp>
#include <string>
#include <vector>

#include "bench_compare.h"
#include "camhal/camhal_standin.h"
#include "capture/task_capture.h"
#include "core/camera_msg.h"
#include "logging/logger_helper.h"

namespace {

constexpr uint32_t kWidth = 1920;
constexpr uint32_t kHeight = 1200;
constexpr size_t kFrames = 20;
constexpr double kTargetRatio = 1 / 0.6;
constexpr int kRounds = 7;

struct BestTimes {
    double ours;
    double reference;
};

// Best nanoseconds per frame of each, their rounds alternating.
template <class Ours, class Reference>
BestTimes Alternate(Ours&& ours, Reference&& reference) {
    BestTimes best{bench::BestNsPerOp(ours, kFrames, 1), bench::BestNsPerOp(reference, kFrames, 1)};
    for (int round = 1; round < kRounds; ++round) {
        best.ours = std::min(best.ours, bench::BestNsPerOp(ours, kFrames, 1));
        best.reference = std::min(best.reference, bench::BestNsPerOp(reference, kFrames, 1));
    }
    return best;
}

std::string Threads() { return " (" + std::to_string(cv::getNumThreads()) + " thr)"; }

// Takes every frame message and lets it go at once, as a task whose queue
// hands the buffer back to the pool.
class DroppingTasks : public vc::CVcTaskInterface {
public:
    void SendMsgToRawLogTask(const std::shared_ptr<vc::CCameraMsg>&) override {}
    void SendMsgToKeyframeTask(vc::CCameraKeyFrameMsg&&) override {}
    void SendMsgToHb(const std::shared_ptr<vc::CVcMsg>&) override { ++messages; }
    void SendMsgToHb(const unsigned char*, int) override {}
    void SendMsgToPhg(const std::shared_ptr<vc::CCameraMsg>&) override {}
    void SendHbCmdMsg(const std::shared_ptr<vc::CVcMsg>&) override {}
    void StopRawImgLog(vc::VisionRspCodeT) override {}
    void SwitchOffKeyframe(vc::VisionRspCodeT) override {}
    void SwitchVcFunc(vc::VcFunctionT, vc::VisionRspCodeT) override {}

    size_t messages = 0;
};

struct YuvCase {
    const char* name;
    camhal_standin::FrameFormat format;
    int code;
};

// Frames of the bottom camera while the front one is in use: thumbnails of
// every frame, nothing for the algorithm library.
std::shared_ptr<vc::CCameraModel> SurveyModel() {
    setenv("VISION_CAMERA_REPORT_PHOTO_SAMPLE_RATIO", "1", 1);
    auto model = std::make_shared<vc::CCameraModel>();
    model->InitCameraParams();
    vc::CCameraModel::SetFuncCap(0, 1);
    model->SetCameraParas(1, 10, vc::VC_CAMERA_FRONT, false);
    model->SetPicUploadSwitch(1);
    return model;
}

void CompareYuv(const YuvCase& yuvCase) {
    std::vector<std::vector<uint8_t>> frames;
    for (uint32_t sequence = 0; sequence < kFrames; ++sequence) {
        frames.push_back(camhal_standin::FrameBytes(yuvCase.format, kWidth, kHeight, sequence));
    }
    const auto model = SurveyModel();
    DroppingTasks tasks;
    vc::CTaskCaptureSurv capture(&tasks, model);
    cv::Mat bgr;
    const BestTimes times = Alternate(
        [&] {
            for (uint32_t sequence = 0; sequence < kFrames; ++sequence) {
                _image_info frame{};
                frame.cameraId = vc::VC_CAMERA_BOTTOM;
                frame.format = yuvCase.format.format;
                frame.colorOrder = yuvCase.format.colorOrder;
                frame.uvOrder = yuvCase.format.uvOrder;
                frame.size = static_cast<uint32_t>(frames[sequence].size());
                frame.width = kWidth;
                frame.height = kHeight;
                frame.data = frames[sequence].data();
                frame.sequence = sequence;
                capture.HandleRawData(frame);
            }
        },
        [&] {
            for (auto& bytes : frames) {
                cv::cvtColor(cv::Mat(kHeight * 3 / 2, kWidth, CV_8UC1, bytes.data()), bgr, yuvCase.code);
            }
        });
    if (tasks.messages == 0) {
        std::printf("no frame message was built\n");
    }
    bench::PrintComparison(std::string("capture ") + yuvCase.name + Threads(), times.ours, "cvtColor", times.reference,
                           kTargetRatio);
}

void CompareBayer() {
    const camhal_standin::FrameFormat raw10{IMAGE_FORMAT_RAW10, 1, 0, 0, 0, 0};
    std::vector<std::vector<uint8_t>> frames;
    for (uint32_t sequence = 0; sequence < kFrames; ++sequence) {
        frames.push_back(camhal_standin::FrameBytes(raw10, kWidth, kHeight, sequence));
    }
    const vc::CImageConvert convert;
    cv::Mat out;
    cv::Mat bgr16;
    const BestTimes times = Alternate(
        [&] {
            for (auto& bytes : frames) {
                convert.convertAndCorrectImage(cv::Mat(kHeight, kWidth, CV_16UC1, bytes.data()), out);
            }
        },
        [&] {
            for (auto& bytes : frames) {
                cv::cvtColor(cv::Mat(kHeight, kWidth, CV_16UC1, bytes.data()), bgr16, cv::COLOR_BayerGB2BGR_EA);
                bgr16.convertTo(out, CV_8U, 0.25);
            }
        });
    bench::PrintComparison("convertAndCorrectImage" + Threads(), times.ours, "EA + convertTo", times.reference,
                           kTargetRatio);
}

}  // namespace

int main() {
    // The per-frame lines are debug lines: the library's usual level leaves
    // them out of this measurement.
    logger_helper log("VC_LOG");
    log.Init(nullptr, 0, 0, logger_helper::OUT_SYNC, logger_helper::OUT_CONSOLE, logger_helper::OUT_INFO);
    std::printf("%ux%u frames, %zu per round, time per frame\n", kWidth, kHeight, kFrames);
    const YuvCase cases[] = {
        {"NV12", {IMAGE_FORMAT_YUV420SP, 1, 0, 0, 0, 0}, cv::COLOR_YUV2BGR_NV12},
        {"NV21", {IMAGE_FORMAT_YUV420SP, 1, 1, 0, 0, 0}, cv::COLOR_YUV2BGR_NV21},
        {"YV12", {IMAGE_FORMAT_YUV420P, 1, 0, 0, 0, 0}, cv::COLOR_YUV2BGR_YV12},
    };
    const int allThreads = cv::getNumThreads();
    for (const int threads : {1, allThreads}) {
        cv::setNumThreads(threads);
        for (const YuvCase& yuvCase : cases) {
            CompareYuv(yuvCase);
        }
        CompareBayer();
    }
    log.UnInit();
    return 0;
}
