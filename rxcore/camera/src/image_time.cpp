// The image path: every captured frame gets its library camera id and its
// GPS time, goes to the camera library and, during stakeout, to the video
// stream with the pose time the library looks the frame's target up with.

#include "camera/korvan_vc.h"
#include "logging/logger_helper.h"

namespace {

// From the trigger to the middle of the exposure window, us.
constexpr int64_t kTriggerDelayUs = 16400;
// Images are stamped within 100 ms windows.
constexpr int64_t kImageWindowUs = 100000;
// The combined IMU/GNSS packets run 100 ms behind.
constexpr int64_t kFusionLagMs = 100;

}  // namespace

void CKorvanVc::OnImage(_image_info& frame) {
    const int index = static_cast<int>(frame.cameraId);
    frame.cameraId = static_cast<uint32_t>(camera::CameraIdOfIndex(index));
    adjustImageTime(frame.captureTime, frame.gpsTowUs, frame.sequence, frame.exposureUs);
    lib_.UpdateImageData(frame);
    if (videoStreaming_) {
        const GstSrcData source{index, frame.sequence, frame.gpsTowUs};
        UpdateVideoInfo(source);
        CVideoAdapter::PushSourceData(index, source, reinterpret_cast<const char*>(frame.data), frame.size);
    }
}

void CKorvanVc::adjustImageTime(timeval& captureTime, int64_t& gpsTimeUs, unsigned sequence, unsigned exposure) {
    if (controller_ == nullptr) {
        return;
    }
    const long long trigger = captureTime.tv_sec;  // the system counter at the trigger, us
    const long long adjust = controller_->GetGpsTowAdjustVal();
    const long long wall = clock_.wallUs();
    const long long counter = clock_.sysCounterUs();
    const long long triggerWall = wall + (trigger - counter);
    captureTime.tv_sec = static_cast<time_t>(triggerWall / 1000000);
    captureTime.tv_usec = static_cast<suseconds_t>(triggerWall % 1000000);
    const int64_t g = adjust + trigger + kTriggerDelayUs;
    gpsTimeUs = g - g % kImageWindowUs + (g % kImageWindowUs) / 2;
    RTK_LOGD(
        "Ready to take photo. sequence=%d, gpstow=%ld, adjVal=%lld, photoTrigSysT=%lld, photoTrigGpsT=%lld, "
        "curGpsT=%lld, exposeTime=%d",
        sequence, static_cast<long>(gpsTimeUs / 1000), adjust, trigger, adjust + trigger, adjust + counter, exposure);
}

void CKorvanVc::UpdateVideoInfo(const GstSrcData& source) {
    const bool combined = controller_ != nullptr && controller_->GetPhgMethod() == PHG_METHOD_FUSION;
    int64_t fusion = lastFusionGpstow_;
    // Before the first fusion time there is nothing to hold the pose at.
    if (combined && fusion != 0) {
        fusion -= kFusionLagMs;
    }
    int64_t pose = source.gpsTowUs / 1000;
    if (fusion != 0 && pose >= fusion) {
        pose = !combined || pose - fusion > 2 ? fusion : fusion - kFusionLagMs;
    }
    lib_.UpdateVideoInfo({camera::CameraIdOfIndex(source.index), source.gpsTowUs, fusion, pose});
}
