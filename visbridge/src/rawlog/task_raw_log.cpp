/*
 * Records camera frames and fusion records into .bag files, switched on and off by messages on the
 * task's own queue. PutMsg queues a message, and the task thread passes it to Dispatch, which
 * sends switches to the request handlers and data to the two writers. StartLogRaw checks fusion
 * state and disk space, creates the file and reports the outcome; CloseLogRaw closes it and
 * reports why. The writers append only while file_ is open, and may end the log themselves on bad
 * fusion data, a failed write or a size limit. file_ and fileName_ change under fileMutex_, and
 * the model's recording flag follows them.
 */
#include "rawlog/task_raw_log.h"

#include <sys/time.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <opencv2/imgproc.hpp>
#include <optional>

#include "capture/frame_msg.h"
#include "common/vc_common.h"
#include "common/vc_log.h"
#include "devutil/phg_log.h"
#include "files/camera_file_manager.h"
#include "hb/hb_frame_view.h"
#include "model/vision_records.h"
#include "taskkit/gcc12_string_warnings.h"

namespace vc {

namespace {

// Record types of a request and of the run model's raw log settings.
constexpr uint32_t kRecordRaw16 = 0;
constexpr uint32_t kRecordColour = 1;
constexpr uint32_t kRecordGray = 2;
constexpr uint32_t kRecordCalibration = 3;

// OpenCV pixel types of frames and of written bodies.
constexpr uint32_t kPixelGray8 = 0;
constexpr uint32_t kPixelRaw16 = 2;
constexpr uint32_t kPixelBgr8 = 16;

// A fusion record with more IMU samples than this keeps calibration logs going.
constexpr uint8_t kMinFusionSamples = 8;
// Five data bytes lie between the record head and the sample count, which is a single byte.
constexpr size_t kFusionSampleCountOffset = sizeof(LogKvn_tag) + 5;
// The plain name is tried first, then the suffixes _1 to _99.
constexpr int kNameAttempts = 100;

// VISION_CALIB_LOG_COLOR: 1 colour, 2 gray; anything else is gray.
uint32_t CalibLogColor() {
    const int color = CVcCommon::GetEnvInt("VISION_CALIB_LOG_COLOR", static_cast<int>(kRecordGray));
    return color == static_cast<int>(kRecordColour) ? kRecordColour : kRecordGray;
}

// Any type other than the two listed counts as one byte per pixel. That only sizes the bounds
// check in WriteRawCameraLog; ChooseBody later refuses such a frame.
size_t BytesPerPixel(uint32_t type) {
    switch (type) {
        case kPixelRaw16:
            return 2;
        case kPixelBgr8:
            return 3;
        default:
            return 1;
    }
}

// The body of a frame record for the record type: its pixels and type; none
// (logged) when the frame cannot become that type.
struct Body {
    cv::Mat pixels;
    uint32_t type;
};

std::optional<Body> ChooseBody(const CCameraModel& model, uint32_t recordType, const cv::Mat& frame,
                               uint32_t frameType) {
    // Calibration is not a body type of its own: ParseRawLogRequest replaces it with colour or
    // gray, so a 3 arriving here is refused like any larger value.
    if (recordType > kRecordGray) {
        VC_LOGE("WriteRawCameraLog error: record type = %d", static_cast<int>(recordType));
        return std::nullopt;
    }
    const bool raw = frameType == kPixelRaw16;
    const bool bgr = frameType == kPixelBgr8;
    // A raw body needs a raw frame, because colour cannot be turned back into sensor data. Colour
    // and gray bodies accept raw or BGR frames, so an 8-bit gray frame is refused for every record
    // type.
    if (recordType == kRecordRaw16 ? !raw : !(raw || bgr)) {
        VC_LOGE("WriteRawCameraLog error: cant convert from %d to %d", static_cast<int>(frameType),
                static_cast<int>(recordType));
        return std::nullopt;
    }
    if (recordType == kRecordRaw16) {
        return Body{frame, kPixelRaw16};
    }
    // This shares the frame's pixels without copying. A BGR frame goes on as it came; only a raw
    // one passes through the model's conversion and correction.
    cv::Mat colour = frame;
    if (raw) {
        model.convertAndCorrectImage(frame, colour);
    }
    if (recordType == kRecordColour) {
        return Body{colour, kPixelBgr8};
    }
    cv::Mat gray;
    cv::cvtColor(colour, gray, cv::COLOR_BGR2GRAY);
    return Body{gray, kPixelGray8};
}

// Writes the bytes; false (logged with the counts) when fewer went out.
bool WritePart(FILE* file, const void* data, size_t length, const char* what) {
    const size_t written = std::fwrite(data, 1, length, file);
    if (written != length) {
        VC_LOGE("WriteRawCameraLog: Write %s error. %lu_%ld", what, static_cast<unsigned long>(written),
                static_cast<long>(length));
        return false;
    }
    return true;
}

}  // namespace

// The payload length selects the form: under four bytes there is no request, a payload ending
// before cameraId is a bare switch, and a longer one carries record type and period, with the
// camera optional.
std::optional<RawLogRequest> ParseRawLogRequest(const unsigned char* payload, uint32_t length) {
    if (length < sizeof(uint32_t)) {
        return std::nullopt;
    }
    RawLogRequest request{{ReadLe32(payload), kRecordColour, 1.0f, VC_CAMERA_NONE}, false};
    CameraRawLogSet& set = request.set;
    if (length >= offsetof(CameraRawLogSet, cameraId)) {
        set.recordType = ReadLe32(payload + offsetof(CameraRawLogSet, recordType));
        // Copied bytewise because the payload need not be aligned for a float.
        std::memcpy(&set.period, payload + offsetof(CameraRawLogSet, period), sizeof set.period);
        VC_LOGD("switch:%d, color=%d, freq=%.2f", static_cast<int>(set.on), static_cast<int>(set.recordType),
                static_cast<double>(set.period));
        // Calibration is kept as a flag beside the record type, which from here on names only the
        // pixel format to write.
        if (set.recordType == kRecordCalibration) {
            set.recordType = CalibLogColor();
            VC_LOGD("calib raw log switch:%d, color=%d, freq=%.2f", static_cast<int>(set.on),
                    static_cast<int>(set.recordType), static_cast<double>(set.period));
            request.calibration = true;
        }
        set.cameraId = length >= sizeof set ? ReadLe32(payload + offsetof(CameraRawLogSet, cameraId))
                                            : static_cast<uint32_t>(VC_CAMERA_FRONT);
    } else {
        VC_LOGD("only switch, set calib log param");
        // A bare switch-on means a calibration log: the four bytes 01 00 00 00 give gray frames,
        // period 0.5 and the front camera. A bare switch-off keeps the defaults set above apart
        // from the camera.
        if (set.on == 1) {
            request.calibration = true;
            set.recordType = kRecordGray;
            set.period = 0.5f;
        }
        set.cameraId = VC_CAMERA_FRONT;
    }
    VC_LOGD("raw rec camera id=%d", static_cast<int>(set.cameraId));
    return request;
}

CTaskRawLog::CTaskRawLog(CVcTaskInterface* tasks, const std::shared_ptr<CCameraModel>& model,
                         const RawLogLimits& limits)
    : tasks_(tasks), model_(model), limits_(limits) {}

CTaskRawLog::~CTaskRawLog() {
    // Both calls belong in the destructor body, while the queue and file that the task uses still
    // exist.
    CTaskRawLog::Stop();
    StopTask();
}

int CTaskRawLog::Start() {
    BindDiscard(queue_, "CameraFileWriteQueue");
    return CCameraTaskBase::Start("CameraFileW");
}

void CTaskRawLog::Stop() {
    CCameraTaskBase::Stop();
    // The null entry gives a task waiting on an empty queue something to take; Dispatch ignores
    // null messages.
    queue_.put(nullptr);
}

// The file is closed only after the task has ended, because the writers use file_ without taking
// fileMutex_.
void CTaskRawLog::AfterJoin() { CloseRawImgLogFile(); }

void CTaskRawLog::HandleTask() {
    ServeQueue("CameraFileW", queue_, limits_.waitMs,
               [this](const std::shared_ptr<CCameraMsg>& msg) { Dispatch(msg); });
}

void CTaskRawLog::PutMsg(const std::shared_ptr<CCameraMsg>& msg) {
    // Messages offered while the task is not running are dropped, not kept for a later start.
    if (running_) {
        queue_.put(msg);
    }
}

std::string CTaskRawLog::FileName() const {
    // Creating and closing a file change the name under this lock, so the copy returned is a whole
    // name, or empty when no file is open.
    const std::lock_guard lock(fileMutex_);
    return fileName_;
}

void CTaskRawLog::Dispatch(const std::shared_ptr<CCameraMsg>& msg) {
    if (msg == nullptr || msg->GetDataAddr() == nullptr) {
        return;
    }
    const unsigned char* data = msg->GetDataAddr();
    const auto size = static_cast<size_t>(msg->Size());
    switch (msg->CameraMsgType()) {
        case CAMERA_MSG_FRAME:
            WriteRawCameraLog(*msg);
            break;
        case CAMERA_MSG_HB_CMD:
            if (const std::optional<HbFrameView> frame = ViewHbFrame(data, size);
                frame && frame->type == VISION_CMD_RAW_LOG_SWITCH) {
                HandleRawLogRequest(frame->payload, frame->length);
            }
            break;
        case CAMERA_MSG_FUSION:
            WriteFusionLog(data, size);
            break;
        case CAMERA_MSG_RAWLOG_INNER:
            VC_LOGD("get raw img log switch from inner");
            // A message too short for the whole switch is ignored without a reply.
            if (size >= sizeof(RecordSwitch)) {
                RecordSwitch sw{};
                std::memcpy(&sw, data, sizeof sw);
                HandleInnerSwitch(sw);
            }
            break;
        default:
            break;
    }
}

// ---- Requests ----

void CTaskRawLog::HandleRawLogRequest(const unsigned char* payload, uint32_t length) {
    const std::optional<RawLogRequest> request = ParseRawLogRequest(payload, length);
    if (!request) {
        ReportStart(VISION_RSP_INVALID);
        return;
    }
    CameraRawLogSet set = request->set;
    const bool calibration = request->calibration;
    // Any value other than 1 stops the log, and the stop is reported even if nothing was being
    // recorded.
    if (set.on != 1) {
        // The host callback is given the model's recording camera, so on a stop it runs before the
        // new settings are stored, and on a start after them.
        SignalHost(false);
        model_->SetRawLogSwitchParas(&set, sizeof set);
        CloseLogRaw(VISION_RSP_OK);
    } else if (!model_->IsRawRecording()) {
        model_->SetRawLogSwitchParas(&set, sizeof set);
        calibration_ = calibration;
        if (calibration) {
            SignalHost(true);
        }
        StartLogRaw();
    } else {
        // A running log keeps its settings and its file; the new request's parameters are
        // discarded.
        ReportStart(VISION_RSP_ALREADY_ON);
    }
}

void CTaskRawLog::HandleInnerSwitch(const RecordSwitch& sw) {
    // Here any non-zero value starts, and a log already running is replaced by a new file instead
    // of being refused.
    if (sw.onOff != 0) {
        model_->SetRawLogSwitchParas(&sw, sizeof sw);
        StartLogRaw();
        return;
    }
    SignalHost(false);
    model_->SetRawLogSwitchParas(&sw, sizeof sw);
    // The sender's code is passed on as the reason in the stop message.
    CloseLogRaw(static_cast<VisionRspCodeT>(sw.code));
}

void CTaskRawLog::SignalHost(bool on) const {
    const SwitchImgRawLogFunc callback = model_->HostCallback(&VcHostCallbacks::switchImgRawLog);
    if (callback) {
        callback(VcRawLogParam{on, model_->GetRecCameraId(), model_->GetCameraId()});
    }
}

void CTaskRawLog::ReportStart(VisionRspCodeT code, uint64_t freeSize, const std::string& name) {
    VC_LOGD("send StartRawFileStatusMsg To Hb: code=%d", static_cast<int>(code));
    tasks_->SendMsgToHb(model_->GenStartRawFileStatusMsg(code, freeSize, name));
}

// ---- Starting and closing ----

bool CTaskRawLog::StartLogRaw() {
    // A calibration log needs a recent fusion record with enough samples. This refusal comes
    // before the close below, so a file that is already open stays open.
    if (calibration_ && !fusionValid_) {
        VC_LOGI("start fail, fusion invalid");
        ReportStart(VISION_RSP_FUSION_INVALID);
        return false;
    }
    CloseRawImgLogFile();
    uint64_t freeSize = 0;
    if (!CheckDiskWhenCreateRawLog(freeSize)) {
        VC_LOGI("start fail, freeDisk=%s", CVcCommon::formatSize(static_cast<long>(freeSize)).c_str());
        ReportStart(VISION_RSP_DISK_FULL, freeSize);
        return false;
    }
    if (!CreateRawImgLogFile()) {
        VC_LOGI("start fail, open file fail");
        ReportStart(VISION_RSP_FILE_FAIL);
        return false;
    }
    VC_LOGI("start ok, freeDisk=%s", CVcCommon::formatSize(static_cast<long>(freeSize)).c_str());
    ReportStart(VISION_RSP_OK, freeSize, FileName());
    return true;
}

bool CTaskRawLog::CheckDiskWhenCreateRawLog(uint64_t& freeSize) {
    const GetRecordDirFreeSizeFunc freeBytes = model_->HostCallback(&VcHostCallbacks::getRecordDirFreeSize);
    if (freeBytes) {
        // Without the callback freeSize keeps the caller's value, which is 0 from StartLogRaw, so
        // any non-zero requirement then leads into the deletion steps.
        freeSize = freeBytes();
    } else {
        VC_LOGE("getRecordDirFreeSizeFunc is NULL");
    }
    VC_LOGD("record dir freesize=%s", CVcCommon::formatSize(static_cast<long>(freeSize)).c_str());
    const uint64_t required = limits_.requiredFreeBytes;
    if (freeSize >= required) {
        return true;
    }
    // Space is freed in stages, and this condition rules out deleting anything at all.
    if (model_->IsHandHasProj()) {
        return false;
    }
    // With 500 MB required and 300 MB free, 200 MB is asked of the raw files. If they yield 120
    // MB, the total becomes 420 MB and the key frames are asked for the remaining 80 MB. Neither
    // subtraction can wrap, since freeSize is below required at both points.
    const uint64_t wanted = required - freeSize;
    const size_t deleted = CCameraFileManager::DelRawFiles(wanted);
    // The total is carried forward from the deleted sizes; the host is not asked again.
    freeSize += deleted;
    VC_LOGD("del raw files: delSize=%s, realDelSize=%s, freesize=%s",
            CVcCommon::formatSize(static_cast<long>(wanted)).c_str(),
            CVcCommon::formatSize(static_cast<long>(deleted)).c_str(),
            CVcCommon::formatSize(static_cast<long>(freeSize)).c_str());
    if (freeSize >= required) {
        return true;
    }
    // Key frames are not deleted while the vision algorithm is switched on, even if that means
    // refusing the log.
    if (model_->IsVisionAlgoSwitchOn()) {
        return false;
    }
    const size_t projects = CCameraFileManager::DelKeyframeFiles(required - freeSize);
    freeSize += projects;
    VC_LOGD("del keyframe files: realDelSize=%s, freesize=%s",
            CVcCommon::formatSize(static_cast<long>(projects)).c_str(),
            CVcCommon::formatSize(static_cast<long>(freeSize)).c_str());
    return freeSize >= required;
}

// A second log started within the same second gets "_<n>" before ".bag"
// rather than truncating the first.
RX_GCC12_STRING_WARNINGS_OFF
bool CTaskRawLog::CreateRawImgLogFile() {
    std::string prefix;
    if (calibration_) {
        CCameraFileManager::GetCalibFilePrefix(model_->GetRecCameraId(), prefix);
    }
    const std::string stem = prefix + CVcCommon::GetCurrTimeStr();
    const std::string directory = CCameraFileManager::GetRawDirPath();
    const std::lock_guard lock(fileMutex_);
    std::string name;
    std::string path;
    // Expects file_ to be null, as both callers ensure by closing first; otherwise the loop would
    // not run and the name would stay empty.
    for (int attempt = 0; attempt < kNameAttempts && file_ == nullptr; ++attempt) {
        name = stem + (attempt == 0 ? "" : "_" + std::to_string(attempt)) + ".bag";
        path = directory + "/" + name;
        // The "x" makes creation exclusive: an existing file fails with EEXIST and leads to the
        // next suffix, while any other error ends the search.
        file_ = std::fopen(path.c_str(), "wbx");
        if (file_ == nullptr && errno != EEXIST) {
            break;
        }
    }
    if (file_ == nullptr) {
        // Saved first, because the calls that follow may overwrite errno.
        const int error = errno;
        fileName_.clear();
        model_->SetRawRecording(false);
        VC_LOGE("FAIL: %s, error=%d-%s", path.c_str(), error, std::strerror(error));
        return false;
    }
    // Every new file, including one opened when the previous is full, begins with the model's
    // data, ahead of any record.
    model_->WriteDrcfgData(file_);
    std::fflush(file_);
    model_->SetRawRecording(true);
    fileName_ = name;
    VC_LOGI("SUCC: %s", path.c_str());
    return true;
}
RX_GCC12_STRING_WARNINGS_ON

bool CTaskRawLog::CloseRawImgLogFile() {
    const std::lock_guard lock(fileMutex_);
    // With nothing open this changes nothing and returns false, so callers may close without
    // checking first.
    if (file_ == nullptr) {
        return false;
    }
    VC_LOGI("CloseRawImgLogFile %s", fileName_.c_str());
    std::fclose(file_);
    file_ = nullptr;
    fileName_.clear();
    model_->SetRawRecording(false);
    return true;
}

void CTaskRawLog::CloseLogRaw(VisionRspCodeT code) {
    CloseRawImgLogFile();
    VC_LOGD("send StopRawFileStatusMsg to hb: code=%d", static_cast<int>(code));
    tasks_->SendMsgToHb(model_->GenStopRawFileStatusMsg(code));
}

// ---- Records ----

// The message may hold more bytes than the record: the head's length says
// how many are the record's.
void CTaskRawLog::WriteFusionLog(const unsigned char* record, size_t size) {
    LogKvn_tag head{};
    if (size < sizeof head) {
        return;
    }
    std::memcpy(&head, record, sizeof head);
    const size_t length = std::min<size_t>(size, sizeof head + head.length);
    if (record[offsetof(LogKvn_tag, type)] == PHG_DUMP_FUSION) {
        // Updated even when no file is open, because StartLogRaw relies on it. The length test
        // comes first so the count is read only from inside the record; a count of 8 is invalid, 9
        // is valid.
        fusionValid_ = length > kFusionSampleCountOffset && record[kFusionSampleCountOffset] > kMinFusionSamples;
        if (!fusionValid_ && calibration_ && model_->IsRawRecording()) {
            VC_LOGE("fusion data invalid, stop raw record");
            // This clears file_, so the record that ended the calibration log is not written
            // below.
            CloseLogRaw(VISION_RSP_FUSION_INVALID);
        }
    }
    if (file_ != nullptr) {
        std::fwrite(record, 1, length, file_);
    }
}

void CTaskRawLog::WriteRawCameraLog(const CCameraMsg& frame) {
    FrameMsgHead head{};
    if (file_ == nullptr || static_cast<size_t>(frame.Size()) < sizeof head) {
        return;
    }
    std::memcpy(&head, frame.GetDataAddr(), sizeof head);
    // Widened to 64 bits before multiplying, so a large width and height do not wrap at 32 bits. A
    // 1280 by 960 BGR frame needs 3686400 bytes.
    const uint64_t pixelBytes = uint64_t{head.width} * head.height * BytesPerPixel(head.type);
    // The dimensions come from the message, so they must fit the bytes behind the head before a
    // matrix is laid over them. Spare bytes at the end are accepted.
    if (pixelBytes == 0 || pixelBytes > static_cast<size_t>(frame.Size()) - sizeof head) {
        VC_LOGE("WriteRawCameraLog error: frame of %ux%u type %u does not fit its message", head.width, head.height,
                head.type);
        return;
    }
    const int cvType = head.type == kPixelRaw16 ? CV_16UC1 : head.type == kPixelBgr8 ? CV_8UC3 : CV_8UC1;
    // The matrix borrows the message's memory, and a raw body shares it too, so the message must
    // outlive the write.
    const cv::Mat pixels(static_cast<int>(head.height), static_cast<int>(head.width), cvType,
                         FramePixels(frame.GetDataAddr()));
    const std::optional<Body> body = ChooseBody(*model_, model_->RawLogRecordType(), pixels, head.type);
    if (!body) {
        return;
    }
    // The body goes out in a single write, which needs rows without gaps between them.
    const cv::Mat data = body->pixels.isContinuous() ? body->pixels : body->pixels.clone();
    const auto bodyLength = static_cast<uint32_t>(data.total() * data.elemSize());
    // The length counts the frame head, the pixels and the four-byte foot, but not this record
    // head. For a 640 by 480 gray body that is 307200 + sizeof head + 4.
    const LogKvn_tag kvn{
        kLogKvnMagic,    kLogKvnSync, PHG_DUMP_CAMERA_FRAME, 0, bodyLength + static_cast<uint32_t>(sizeof head) + 4,
        VC_FILE_FOOT_END};
    // The stored head must describe the body as written, not the frame as received: a raw frame
    // logged as gray changes both type and size.
    head.type = body->type;
    head.size = bodyLength;
    const uint32_t foot = VC_FILE_FOOT_END;

    timeval start{};
    gettimeofday(&start, nullptr);
    bool whole = WritePart(file_, &kvn, sizeof kvn, "kvn log head");
    // The call stands left of && so that each part is still attempted, and its own failure logged,
    // after an earlier one fell short.
    whole = WritePart(file_, &head, sizeof head, "head") && whole;
    whole = WritePart(file_, data.data, bodyLength, "body") && whole;
    whole = WritePart(file_, &foot, sizeof foot, "foot") && whole;
    // Flushing brings out write errors that buffering would otherwise hide until a later record.
    whole = std::fflush(file_) == 0 && whole;
    const long fileLength = std::ftell(file_);
    timeval end{};
    gettimeofday(&end, nullptr);
    const GetCurGpsTowFunc gpsTow = model_->HostCallback(&VcHostCallbacks::getCurGpsTow);
    VC_LOGD("vcraw>>  COST: %ld, seqNo: %04d, rawszie:%d, curgpstow:%ld, gpstow: %ld, totalLen: %ld",
            CVcCommon::TimeValDiff(&start, &end), static_cast<int>(head.sequence), static_cast<int>(bodyLength),
            static_cast<long>(gpsTow ? gpsTow() : 0), static_cast<long>(head.gpsTowMs), fileLength);

    if (!whole) {
        CloseLogRaw(VISION_RSP_FILE_FAIL);
        return;
    }
    // ftell gives -1 on failure, which as an unsigned number would look like a full file.
    if (fileLength < 0) {
        return;
    }
    // The limit is checked after the write, so a file may exceed it by part of one record. An
    // ordinary log continues in a new file without a status message.
    if (!calibration_ && static_cast<uint64_t>(fileLength) >= limits_.fileBytes) {
        VC_LOGI("WriteRawCameraLog: one file is full");
        CloseRawImgLogFile();
        CreateRawImgLogFile();
    } else if (calibration_ && static_cast<uint64_t>(fileLength) >= limits_.calibBytes) {
        VC_LOGI("WriteRawCameraLog: one file is full, stop");
        // A calibration log is kept to a single file, so reaching its limit ends the recording and
        // is reported.
        CloseLogRaw(VISION_RSP_FILE_FULL);
    }
}

}  // namespace vc
