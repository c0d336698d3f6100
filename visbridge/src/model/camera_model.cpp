/*
 * Keeps the run state that the tasks share and answers their questions from it. Setters store
 * switches, camera values and raw log settings; the routing methods then test a frame against
 * these and say whether it goes to the algorithm library, the field book or the raw log. Pausing
 * and resuming move camera, thumbnails and visual odometer together. InitCameraParams sets the
 * ratios that routing uses, so it belongs before the first frame. The message builders take their
 * buffer from AllocCameraMsg, and those for finished field-book frames fill it through one helper,
 * HbFrameMsg.
 */
#include "model/camera_model.h"

#include <sys/time.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>
#include <limits>
#include <opencv2/imgproc.hpp>
#include <optional>

#include "capture/frame_msg.h"
#include "common/vc_common.h"
#include "common/vc_log.h"
#include "core/camera_task_base.h"
#include "devutil/phg_adapter.h"

namespace vc {

namespace {

constexpr int kWholeFrameDivisor = 3;  // thumbnails are a third of the frame by default
constexpr uint32_t kRawLogOff = 3;
constexpr uint32_t kCalibLogType = 1;
constexpr uint32_t kCalibLogPeriodMs = 1000;

// A function-local static is built on the first call, so the serial number can be set before any
// model exists and whatever the order in which other globals are built.
std::mutex& SerialNumMutex() {
    static std::mutex mutex;
    return mutex;
}

std::string& SerialNum() {
    static std::string serialNum;
    return serialNum;
}

// Selection of every ratio-th frame: frame numbers below 1 always, none for
// ratio 0, and a negative ratio counts like its absolute value.
bool IsRatioFrame(int frameNumber, int ratio) {
    if (frameNumber < 1) {
        return true;
    }
    // The ratio is tested first because a remainder by 0 is undefined. With ratio 2, frames 2, 4
    // and 6 pass and 1, 3 and 5 do not.
    return ratio != 0 && frameNumber % ratio == 0;
}

// Seconds to whole milliseconds, cut to what the period can hold: a period
// below 0 or not a number is 0.
uint32_t PeriodMs(float seconds) {
    const float ms = seconds * 1000.0f;
    // Written as a negated comparison so that a NaN, which compares false with everything, also
    // ends up as 0.
    if (!(ms > 0.0f)) {
        return 0;
    }
    // The limit as a float rounds up to 4294967296, so every value that reaches the cast fits the
    // integer. 0.5 seconds gives 500.
    return ms >= static_cast<float>(std::numeric_limits<uint32_t>::max()) ? std::numeric_limits<uint32_t>::max()
                                                                          : static_cast<uint32_t>(ms);
}

void SwitchVisualOdometer(int on) { CPhgAdapter::instance()->PtrPhgLibEnableVisualOdometer(on); }

}  // namespace

CCameraModel::CCameraModel() = default;

CCameraModel::~CCameraModel() { VC_LOGD("CCameraModel destory"); }

void CCameraModel::InitCameraParams() {
    // Stored directly and not through SetVisionAlgoSwitch, so vc_status.txt is not rewritten here
    // and LoadStatus can still read what was last stored.
    visionSwitch_ = 0;
    thumbSwitch_ = 0;
    imgToHbRatio_ = CVcCommon::GetEnvInt("VISION_CAMERA_REPORT_PHOTO_SAMPLE_RATIO", 2);
    VC_LOGD("InitCameraParams. m_iImgToHbRatio: %d", imgToHbRatio_);
    keyframeToHbInterval_ = CVcCommon::GetEnvInt("VISION_KEY_FRAME_TO_HB_INTERVAL", 10);
    VC_LOGD("InitCameraParams. m_iKeyframeToHbInterval: %d", keyframeToHbInterval_);
    imgToPhgRatio_ = CVcCommon::GetEnvInt("VISION_IMG_TO_PHG_RATIO", 2);
    VC_LOGD("InitCameraParams. m_iImgToPhgRatio: %d", imgToPhgRatio_);
    // The fallback of 90 replaces the member's initial 95, so pictures encoded before this call
    // use another quality.
    jpegQuality_ = CVcCommon::GetEnvInt("VISION_JPEG_QUALITY_COMPRESS_PARAM", 90);
    VC_LOGI("InitCameraParams. m_iJpegCompressPara: %d", jpegQuality_);
}

// ---- Plain state ----

void CCameraModel::SetPicUploadSwitch(int on) {
    // Only the value 1 counts as on: isSendPhotoToHb and IsImg2Hb compare with 1, so any other
    // number stops thumbnails.
    thumbSwitch_ = static_cast<uint32_t>(on);
    VC_LOGI("setPicUploadSwitch. iSwitch: %d", on);
}

void CCameraModel::SetUdpInfo(const std::string& ip, int frontPort, int bottomPort) {
    udpIp_ = ip;
    udpFrontPort_ = frontPort;
    udpBottomPort_ = bottomPort;
}

void CCameraModel::GetUdpInfo(std::string& ip, int& frontPort, int& bottomPort) const {
    ip = udpIp_;
    frontPort = udpFrontPort_;
    bottomPort = udpBottomPort_;
}

// Both values are static and shared by all models. A survCap of 0 makes IsImg2Phg and IsImg2Hb
// refuse every frame.
void CCameraModel::SetFuncCap(int soCap, int survCap) {
    soCap_ = soCap;
    survCap_ = survCap;
}

void CCameraModel::SetSerialNum(const std::string& serialNum) {
    const std::lock_guard lock(SerialNumMutex());
    SerialNum() = serialNum;
}

// Returns a copy made under the lock, so the caller's string stays valid when SetSerialNum runs
// later.
std::string CCameraModel::GetSerialNum() {
    const std::lock_guard lock(SerialNumMutex());
    return SerialNum();
}

// ---- Camera and field-book switches ----

void CCameraModel::SetCameraParas(int onOff, int frequency, VcCameraId cameraId, bool notifyHost) {
    VC_LOGD("SetCameraParas. onoff: %d, freq: %d, cameraId: %d", onOff, frequency, cameraId);
    // The new values are stored before the host is called, so a getter used from inside the
    // callback already sees them.
    cameraOn_ = onOff;
    frequency_ = frequency;
    cameraId_ = cameraId;
    if (const SwitchCameraFunc switchCamera = HostCallback(&VcHostCallbacks::switchCamera);
        notifyHost && switchCamera) {
        // When switching off, the host gets VC_CAMERA_NONE while cameraId_ keeps the real camera;
        // PauseCamera and ResumeCamera rely on this to reopen the same one.
        switchCamera(VcCameraSwitchParam{GetVcFunc(), onOff != 0 ? cameraId : VC_CAMERA_NONE});
    }
    // Switching off leaves the flag set; it falls only through ClearMalloc.
    if (onOff == 1) {
        isMalloc_ = true;
    }
}

bool CCameraModel::PauseCamera() {
    VC_LOGI("pause camera");
    // Passes the current frequency and camera back in, so that only the on/off state changes and
    // ResumeCamera finds both unchanged.
    SetCameraParas(0, frequency_, static_cast<VcCameraId>(GetCameraId()), true);
    thumbSwitch_ = 0;
    SwitchVisualOdometer(0);
    return true;
}

bool CCameraModel::ResumeCamera() {
    VC_LOGI("Resume camera");
    // PauseCamera does not touch this flag, so it still tells whether the camera is meant to run.
    // When it is false, camera, thumbnails and odometer all stay off.
    if (!runInCamera_) {
        return true;
    }
    SetCameraParas(1, frequency_, static_cast<VcCameraId>(GetCameraId()), true);
    thumbSwitch_ = 1;
    SwitchVisualOdometer(1);
    return true;
}

void CCameraModel::SetHandVer(int version) {
    VC_LOGI("Handbook version: %d", version);
    // The abilities build on each other: version 0 has neither, 1 has projects only, 2 and above
    // have projects and point clouds.
    handHasProjects_ = version >= 1;
    handHasPointClouds_ = version >= 2;
    VC_LOGI("isHandHasProj=%d, isHandHasPcl=%d", IsHandHasProj() ? 1 : 0, IsHandHasPcl() ? 1 : 0);
}

int CCameraModel::SetRawLogSwitchParas(const CameraRawLogSet* set, int) {
    if (set == nullptr) {
        return -1;
    }
    // Only 1 switches the log on; any other value takes the off branch, though the return value
    // still passes it on unchanged.
    if (set->on == 1) {
        rawLogRecordType_ = set->recordType;
        rawLogPeriodMs_ = PeriodMs(set->period);
        rawLogCamera_ = static_cast<int>(set->cameraId);
    } else {
        rawLogRecordType_ = kRawLogOff;
        rawLogPeriodMs_ = 0;
        rawLogCamera_ = VC_CAMERA_NONE;
    }
    // With the last write at 0, the next frame passes the period test as soon as its time is at
    // least one period.
    rawLogLastWriteMs_ = 0;
    VC_LOGI("CameraRawRecord: %d, cameraId=%d, WriteFileFreq = %d", static_cast<int>(rawLogRecordType_.load()),
            rawLogCamera_.load(), static_cast<int>(rawLogPeriodMs_.load()));
    return static_cast<int>(set->on);
}

int CCameraModel::SetRawLogSwitchParas(const RecordSwitch* sw, int) {
    if (sw == nullptr) {
        return -1;
    }
    rawLogLastWriteMs_ = 0;
    // Here any value but 0 means on, unlike the field-book overload, and the record type and
    // period are fixed instead of taken from the request.
    if (sw->onOff == 0) {
        rawLogRecordType_ = kRawLogOff;
        rawLogPeriodMs_ = 0;
        rawLogCamera_ = VC_CAMERA_NONE;
    } else {
        rawLogRecordType_ = kCalibLogType;
        rawLogPeriodMs_ = kCalibLogPeriodMs;
    }
    return 0;
}

// Each mask bit selects one field, and fields whose bit is clear keep their value. The accepted
// changes are gathered into one text for a single log entry.
bool CCameraModel::UpdateVcRunParams(const CameraParamsConfigMsg* params) {
    if (params == nullptr) {
        return false;
    }
    std::string text;
    const auto line = [&text](const char* name, long value) { text += name + std::to_string(value) + "\n"; };
    if ((params->mask & CAMERA_PARAMS_THUMB_TRANSFER) != 0) {
        // This check has to stay ahead of the first store: a refused message then changes nothing,
        // even when it also carries sizes or exposure values.
        if (params->thumbSwitch == 1 && IsCalibrating()) {
            VC_LOGE("fail: calibrating");
            return false;
        }
        thumbSwitch_ = params->thumbSwitch;
        // The visual odometer follows the thumbnail switch, as it does in PauseCamera and
        // ResumeCamera.
        SwitchVisualOdometer(static_cast<int>(params->thumbSwitch));
        line("ThumbTransfer: ", params->thumbSwitch);
    }
    if ((params->mask & CAMERA_PARAMS_RESIZE_WIDTH) != 0) {
        resizeWidth_ = params->resizeWidth;
        line("ResizeWidth: ", params->resizeWidth);
    }
    if ((params->mask & CAMERA_PARAMS_RESIZE_HEIGHT) != 0) {
        resizeHeight_ = params->resizeHeight;
        line("ResizeHeight: ", params->resizeHeight);
    }
    if ((params->mask & CAMERA_PARAMS_EXPOSURE_GAIN) != 0) {
        exposureGain_ = params->exposureGain;
        line("MEGain: ", params->exposureGain);
    }
    if ((params->mask & CAMERA_PARAMS_EXPOSURE_TIME) != 0) {
        exposureTime_ = params->exposureTime;
        line("MEExpTime: ", params->exposureTime);
    }
    VC_LOGI("UpdateVcRunParams %s.", text.c_str());
    return true;
}

// ---- Frame routing ----

bool CCameraModel::IsImg2Phg(int cameraId, int frameNumber) const {
    // Only frames of the camera now selected qualify, so frames still arriving from the previous
    // one after a change are refused.
    if (survCap_ == 0 || cameraId != GetCameraId()) {
        return false;
    }
    return IsRatioFrame(frameNumber, imgToPhgRatio_);
}

bool CCameraModel::IsImg2Hb(int, int frameNumber) const {
    // The frame's own camera is not compared; it is enough that some camera is selected and
    // thumbnails are on.
    if (survCap_ == 0 || GetCameraId() == VC_CAMERA_NONE || thumbSwitch_ != 1) {
        return false;
    }
    return IsRatioFrame(frameNumber, imgToHbRatio_);
}

bool CCameraModel::IsImg2RawFile(int cameraId, unsigned long frameTimeMs) {
    if (rawLogRecordType_ == kRawLogOff) {
        // Forgetting the last write while the log is off keeps an old time from delaying the first
        // frame after it is switched on.
        rawLogLastWriteMs_ = 0;
        return false;
    }
    // Read once, so both tests below use the same period even if a request changes it in between.
    const uint32_t period = rawLogPeriodMs_;
    // With period 1000 and the last write at 5000, a frame at 5900 is refused and one at 6000
    // passes. The subtraction is unsigned: a frame at 4000 wraps to a huge difference, passes, and
    // timing goes on from 4000.
    if (cameraId != GetRecCameraId() || period == 0 || frameTimeMs - rawLogLastWriteMs_ < period) {
        return false;
    }
    rawLogLastWriteMs_ = frameTimeMs;
    return true;
}

// ---- Files and pictures ----

void CCameraModel::EncodedRawDataAndResize(char* pixels, int width, int height, int type,
                                           std::vector<uint8_t>& jpeg) const {
    timeval start{};
    gettimeofday(&start, nullptr);
    // The Mat only wraps the caller's pixels without copying, so they must hold height rows of
    // width elements of this type and stay valid for the whole call.
    const cv::Mat frame(height, width, type, pixels);
    cv::Size target(width / kWholeFrameDivisor, height / kWholeFrameDivisor);
    // The requested size counts only when both sides are set. A 1920x1080 frame gives 640x360 by
    // default; a request for 800x2000 gives 800x1080, because each side is limited separately and
    // the proportions are not kept.
    if (resizeWidth_ > 0 && resizeHeight_ > 0) {
        target = cv::Size(std::min(resizeWidth_, width), std::min(resizeHeight_, height));
    }
    cv::Mat thumbnail;
    cv::resize(frame, thumbnail, target, 0, 0, cv::INTER_LINEAR);
    imageConvert_.EncodedImageDataToJpg(thumbnail, jpegQuality_, jpeg);
    timeval end{};
    gettimeofday(&end, nullptr);
    VC_LOGT("EncodedRawDataAndResize: Cost=%ld", CVcCommon::TimeValDiff(&start, &end));
}

std::string CCameraModel::BuildFileName(int index, long gpsTow, const std::string& suffix) {
    std::string name = std::to_string(gpsTow);
    // For time 345600 and suffix ".jpg", index 0 gives "345600.jpg" and index 2 gives
    // "345600_2.jpg".
    if (index >= 1) {
        name += '_';
        name += std::to_string(index);
    }
    name += suffix;
    return name;
}

// ---- Camera messages ----

std::shared_ptr<CCameraMsg> CCameraModel::AllocCameraMsg(int size, int type) const {
    return std::make_shared<CCameraMsg>(size > 0 ? size + 1 : size, type, 0, 0);
}

std::shared_ptr<CCameraMsg> CCameraModel::GenCameraMsg(const void* data, int size, int type) const {
    std::shared_ptr<CCameraMsg> msg = AllocCameraMsg(size, type);
    // A size of 0 or less yields a message without a buffer, so this test also keeps a negative
    // size from reaching memcpy as a huge count.
    if (data != nullptr && msg->GetDataAddr() != nullptr) {
        std::memcpy(msg->GetDataAddr(), data, static_cast<size_t>(size));
    }
    return msg;
}

template <class Build>
std::shared_ptr<CCameraMsg> CCameraModel::HbFrameMsg(uint32_t length, Build&& build) {
    std::shared_ptr<CCameraMsg> msg = AllocCameraMsg(static_cast<int>(length), CAMERA_MSG_HB_FRAME);
    unsigned char* frame = msg->GetDataAddr();
    // The builder gets the address of a local pointer, so it cannot move the message's own buffer.
    // A result below 1 means no frame was written, and the message is dropped.
    if (frame == nullptr || build(&frame) < 1) {
        return nullptr;
    }
    return msg;
}

// This and the builders below pair a length from CHbCmdGen with the generator that fills it. The
// generator is not told the buffer's size, so the two must stay matched.
std::shared_ptr<CCameraMsg> CCameraModel::GenCommonStatusMsg(VisionStatusMsgT status, VisionRspCodeT code) {
    return HbFrameMsg(CHbCmdGen::GetCommonStatusMsgLen(),
                      [&](unsigned char** frame) { return hbCmdGen_.GenCommonStatusMsg(status, code, frame); });
}

std::shared_ptr<CCameraMsg> CCameraModel::GenStartRawFileStatusMsg(VisionRspCodeT code, unsigned long freeBytes,
                                                                   const std::string& rawFileName) {
    return HbFrameMsg(CHbCmdGen::GetStartVisionStatusMsgLen(), [&](unsigned char** frame) {
        return hbCmdGen_.GenStartRawFileStatusMsg(code, freeBytes, rawFileName, frame);
    });
}

std::shared_ptr<CCameraMsg> CCameraModel::GenStopRawFileStatusMsg(VisionRspCodeT code) {
    return HbFrameMsg(CHbCmdGen::GetStopVisionStatusMsgLen(),
                      [&](unsigned char** frame) { return hbCmdGen_.GenStopRawFileStatusMsg(code, frame); });
}

std::shared_ptr<CCameraMsg> CCameraModel::GenStartKeyframeStatusMsg(VisionRspCodeT code, unsigned long freeBytes,
                                                                    const std::string& projectId,
                                                                    const std::string& projectAlias) {
    // Shares its length with the raw file start status, so a change to that length affects both
    // kinds of frame.
    return HbFrameMsg(CHbCmdGen::GetStartVisionStatusMsgLen(), [&](unsigned char** frame) {
        return hbCmdGen_.GenStartKeyframeStatusMsg(code, freeBytes, projectId, projectAlias, frame);
    });
}

std::shared_ptr<CCameraMsg> CCameraModel::GenStopKeyframeStatusMsg(VisionRspCodeT code) {
    return HbFrameMsg(CHbCmdGen::GetStopVisionStatusMsgLen(),
                      [&](unsigned char** frame) { return hbCmdGen_.GenStopKeyframeStatusMsg(code, frame); });
}

std::shared_ptr<CCameraMsg> CCameraModel::GenCommonRspMsg(int command, int sub, int code) {
    return HbFrameMsg(CHbCmdGen::GetCommonRspMsgLen(0), [&](unsigned char** frame) {
        // A negative argument wraps in the cast: code -1 is passed on as 4294967295.
        return hbCmdGen_.GenCommonRspMsg(static_cast<uint32_t>(command), static_cast<uint32_t>(sub),
                                         static_cast<uint32_t>(code), frame);
    });
}

CCameraKeyFrameMsg CCameraModel::GenSwitchOffKeyframeMsg(VisionRspCodeT code, KeyFrameCmdT kind) const {
    // GenCameraMsg copies this local record into the message, so the queue element does not depend
    // on it after the return.
    const RecordSwitch sw{0, code};
    return CCameraKeyFrameMsg{kind, GenCameraMsg(&sw, sizeof sw, CAMERA_MSG_KEYFRAME_INNER), nullptr};
}

void CCameraModel::DiscardOldKeyframeMsg(const CCameraKeyFrameMsg& element, const std::string& /*queueName*/) {
    if (element.msg == nullptr) {
        return;
    }
    // Messages that yield no frame sequence are passed over without a log entry.
    if (const std::optional<uint32_t> sequence = FrameSequence(*element.msg)) {
        VC_LOGE("DiscardOldKeyframeMsg [%d]", static_cast<int>(*sequence));
    }
}

void CCameraModel::DiscardOldCameraMsg(const std::shared_ptr<CCameraMsg>& element, const std::string& queueName) {
    if (element != nullptr) {
        CCameraTaskBase::LogDroppedCameraMsg("CCameraAdapter::", *element, queueName);
    }
}

VisionRspCodeT CCameraModel::TransProjOperCode(int result) {
    // The result is the index into this table, so the order of entries matters: 2 gives
    // VISION_RSP_PROJ_NOT_FOUND, while -1 and 4 fall outside and give VISION_RSP_FAIL.
    constexpr VisionRspCodeT kCodes[] = {VISION_RSP_OK, VISION_RSP_FAIL, VISION_RSP_PROJ_NOT_FOUND, VISION_RSP_INVALID};
    return result >= 0 && result < static_cast<int>(std::size(kCodes)) ? kCodes[result] : VISION_RSP_FAIL;
}

}  // namespace vc
