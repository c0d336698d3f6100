/*
 * Runs the key-frame thread's work: one queue carries field-book commands, switch messages, image
 * group records and key frames, and Dispatch hands each element to its handler. A start request
 * passes a chain of checks, makes room on disk and creates a project before the vision switch goes
 * on. While it is on, key frames become .bin and .jpg files in the current project's directory. A
 * stop takes two steps: the off command goes to the algorithm library with a reason code kept in
 * pendingStopCode_, and the library's final image group then posts the message that closes the
 * project. Repeated file failures ask for a stop as well.
 */
#include "keyframe/task_key_frame.h"

#include <sys/time.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "capture/frame_msg.h"
#include "common/vc_common.h"
#include "common/vc_log.h"
#include "files/camera_file_manager.h"
#include "hb/camera_upload.h"
#include "hb/hb_frame_view.h"
#include "phg/camera_phg.h"
#include "taskkit/comm_file.h"
#include "taskkit/file_writer.h"

namespace vc {

namespace {

// 8 MiB (8 x 1,048,576 = 8,388,608 bytes), reserved once in the constructor so that encoding into
// the reused buffer seldom has to grow it.
constexpr size_t kJpegReserve = 8u << 20;
constexpr uint32_t kAliasRequestLength = 128;
constexpr size_t kAliasFieldLength = 64;
// Image group record types: 2 is the library's last group after a switch-off;
// the field book shows types below 3.
constexpr uint8_t kFinalImageGroup = 2;
constexpr uint8_t kShownImageGroups = 3;

// Takes the difference of two wall-clock readings, so a clock change in between distorts it. The
// results go to log lines alone and steer nothing.
long MicrosSince(const timeval& start) {
    timeval now{};
    gettimeofday(&now, nullptr);
    return CVcCommon::TimeValDiff(&start, &now);
}

std::string Size(uint64_t bytes) { return CVcCommon::formatSize(static_cast<long>(bytes)); }

// A text field of at most `size` bytes, up to its first NUL.
std::string TextField(const unsigned char* field, size_t size) {
    // The field need not hold a NUL: strnlen stops at `size`, so a 64-byte field filled to the end
    // gives 64 characters, while "abc" followed by a NUL gives 3.
    const auto* text = reinterpret_cast<const char*>(field);
    return std::string(text, strnlen(text, size));
}

}  // namespace

CTaskKeyFrame::CTaskKeyFrame(CVcTaskInterface* tasks, const std::shared_ptr<CCameraModel>& model,
                             const KeyFrameLimits& limits)
    : model_(model), tasks_(tasks), limits_(limits) {
    jpeg_.reserve(kJpegReserve);
}

CTaskKeyFrame::~CTaskKeyFrame() {
    // The qualified name fixes the call to this class's own Stop, whose empty element can wake the
    // queue before StopTask runs.
    CTaskKeyFrame::Stop();
    StopTask();
}

int CTaskKeyFrame::Start() {
    queue_.SetName("KeyframeQueue");
    // Name and callback are set before the base class starts the task. The callback logs which
    // frame was lost, and stays silent for an element without a message or with one shorter than a
    // frame head, which could not be copied out.
    queue_.SetDiscardCallback([](CCameraKeyFrameMsg& element, const std::string&) {
        if (element.msg != nullptr && element.msg->Size() >= static_cast<int>(sizeof(FrameMsgHead))) {
            FrameMsgHead head{};
            std::memcpy(&head, element.msg->GetDataAddr(), sizeof head);
            VC_LOGE("DiscardOldKeyframeMsg: sequence=%d, gpstow=%d", static_cast<int>(head.sequence),
                    static_cast<int>(head.gpsTowMs));
        }
    });
    return CCameraTaskBase::Start("KeyFrameW");
}

void CTaskKeyFrame::Stop() {
    CCameraTaskBase::Stop();
    // The empty element gives a thread waiting on the queue something to wake up for. Its default
    // kind is KEYFRAME_CMD_WRITE and its message is null, so DispatchWriteKeyFrame returns at its
    // first check. It bypasses PutMsg, which accepts elements only while running_ is set.
    queue_.put(CCameraKeyFrameMsg{});
}

void CTaskKeyFrame::AfterJoin() {
    // Vision still on at this point means no final image group has closed the project. The stop
    // handler is called directly, not through the queue, so that project data, switch and field
    // book still get their closing update.
    if (VisionOn()) {
        HandleVisionAlgoSetCmd(RecordSwitch{0, VISION_RSP_FUNC_SWITCH});
    }
}

void CTaskKeyFrame::HandleTask() {
    ServeQueue("KeyFrameW", queue_, limits_.waitMs, [this](CCameraKeyFrameMsg& element) {
        VC_LOGT("KeyframeTask: Pop one msg. msgType: %d, queue size: %u", static_cast<int>(element.kind),
                static_cast<unsigned>(queue_.size()));
        Dispatch(element);
    });
}

void CTaskKeyFrame::PutMsg(CCameraKeyFrameMsg&& msg) {
    // When the task is not running the element is not moved from; it stays with the caller, and
    // its buffers are released with it.
    if (running_) {
        queue_.put(std::move(msg));
    }
}

void CTaskKeyFrame::Dispatch(CCameraKeyFrameMsg& element) {
    // Key frames go first because their handler does its own null and size checks; the other kinds
    // share the payload check further down.
    if (element.kind == KEYFRAME_CMD_WRITE) {
        DispatchWriteKeyFrame(element);
        return;
    }
    // The enum has a fixed 32-bit base and can hold values without a name. After this check and
    // the branch above, kinds 2 to 5 remain, so the default case of the switch below stands for
    // KEYFRAME_CMD_VISION_SWITCH.
    if (element.kind < KEYFRAME_CMD_WRITE || element.kind > KEYFRAME_CMD_VISION_SWITCH) {
        VC_LOGE("WriteKeyFrameTask: cmdId invalid = %d", static_cast<int>(element.kind));
        return;
    }
    if (element.msg == nullptr || element.msg->GetDataAddr() == nullptr) {
        return;
    }
    switch (element.kind) {
        case KEYFRAME_CMD_HB_CMD:
            DispatchHbCommandInKeyFrameTask(element.msg);
            break;
        case KEYFRAME_CMD_INNER_SWITCH:
            DispatchKeyFrameSetInnerMsg(*element.msg);
            break;
        case KEYFRAME_CMD_IMG_GROUP:
            DispatchCameraInfoRec(*element.msg);
            break;
        default:
            if (element.msg->Size() >= static_cast<int>(sizeof(RecordSwitch))) {
                RecordSwitch sw{};
                std::memcpy(&sw, element.msg->GetDataAddr(), sizeof sw);
                HandleVisionAlgoSetCmd(sw);
            }
            break;
    }
}

// ---- Field-book commands ----

void CTaskKeyFrame::DispatchHbCommandInKeyFrameTask(const std::shared_ptr<CCameraMsg>& msg) {
    const std::optional<HbFrameView> frame = ViewHbFrame(msg->GetDataAddr(), static_cast<size_t>(msg->Size()));
    if (!frame) {
        return;
    }
    if (frame->type == VISION_CMD_PROJ_REQ) {
        HanldeSetProjectAlaisReq(frame->payload, frame->length);
    } else if (frame->type == VISION_CMD_ALGO_TRANS && frame->length >= sizeof(uint32_t) + sizeof(PhgSwitchSet_t) &&
               ReadLe32(frame->payload) == PHG_MSG_VISION_ALGO_SET) {
        // The payload opens with a 32-bit little-endian message id and the mode follows at offset
        // 4, which is why the condition asks for the length of both before reading either. The
        // whole message goes along because the library is sent the original command.
        HandleVisionAlgoSetCmd(PhgSwitchSet_t{ReadLe32(frame->payload + sizeof(uint32_t))}, msg);
    }
}

// Compares the wanted state with the present one, giving four cases: off to on starts, on to off
// begins the two-step stop, on to on repeats the status, off to off does nothing. Modes above
// PHG_SWITCH_KEYFRAMES are dropped without an answer.
void CTaskKeyFrame::HandleVisionAlgoSetCmd(const PhgSwitchSet_t& request, const std::shared_ptr<CCameraMsg>& msg) {
    const bool on = VisionOn();
    VC_LOGD("oldSwitch=%d, newSwitch=%d", on ? 1 : 0, static_cast<int>(request.mode));
    if (request.mode > PHG_SWITCH_KEYFRAMES) {
        return;
    }
    const bool wantOn = request.mode == PHG_SWITCH_KEYFRAMES;
    if (!on && wantOn) {
        // On failure the start routine has already told the field book why, so the command is just
        // not passed on. On success the project exists and the switch is set before the library
        // gets the command.
        if (!HandleStartVision()) {
            VC_LOGI("return false, not trans to phg");
            return;
        }
        model_->SetVisionAlgoSwitch(1);
        tasks_->SendMsgToPhg(msg);
        VC_LOGI("uiVisionSwitch: on");
    } else if (on && !wantOn) {
        VC_LOGI("trans vision off to Phg");
        // The switch stays on here, so key frames still arriving are written to the project. This
        // code is reported once the final image group arrives and the stop is carried out.
        pendingStopCode_ = VISION_RSP_OK;
        tasks_->SendMsgToPhg(msg);
    } else if (on) {
        const std::string id = Projects().GetCurProject();
        VC_LOGD("send StartKeyframeStatusMsg to Hb, code=%d, projId=%s", VISION_RSP_ALREADY_ON, id.c_str());
        // A repeated start creates no second project; the answer names the running one, with 0 in
        // place of the free size.
        Send(model_->GenStartKeyframeStatusMsg(VISION_RSP_ALREADY_ON, 0, id, Projects().GetCurProjAlias()));
    } else {
        VC_LOGD("vs is switch off, return");
    }
}

bool CTaskKeyFrame::HandleStartVision() {
    // Capability, calibration and busy checks come before the clean-up, so a start refused for one
    // of these reasons deletes no files. Each refusal sends its own status code.
    if (CCameraModel::GetSurvCap() <= 0) {
        VC_LOGI("HandleStartVision: start fail, no survey cap");
        SendStartStatus(VISION_RSP_NO_CAPABILITY);
        return false;
    }
    if (!model_->IsCameraCalibrated(static_cast<VcCameraId>(model_->GetCameraId()))) {
        VC_LOGI("HandleStartVision: start fail, camera is not calibrated");
        SendStartStatus(VISION_RSP_NOT_CALIBRATED);
        return false;
    }
    if (model_->IsCalibrating() || model_->IsCalibChecking()) {
        VC_LOGI("HandleStartVision: start fail, calibrating");
        SendStartStatus(VISION_RSP_BUSY);
        return false;
    }
    // Runs before the free space is measured, so that whatever it releases is already in the
    // figure.
    CCameraFileManager::DelOldKeyframeDir();

    timeval start{};
    gettimeofday(&start, nullptr);
    uint64_t freeBytes = 0;
    if (const GetRecordDirFreeSizeFunc freeSize = model_->HostCallback(&VcHostCallbacks::getRecordDirFreeSize)) {
        // Without this callback the figure stays 0: the disk counts as full, and the start then
        // depends on what the clean-up below releases.
        freeBytes = freeSize();
    } else {
        VC_LOGE("getRecordDirFreeSizeFunc is NULL");
    }
    VC_LOGI("HandleStartVision: get record dir size=%s,  cost: %ld", Size(freeBytes).c_str(), MicrosSince(start));

    // Asks for just the shortfall. With a mark of 10 GB and 7 GB free, 3 GB of key-frame files are
    // requested; if 2 GB come back, the total is 9 GB and the raw files are asked for the last 1
    // GB. Raw files are left alone during a raw recording, and nothing is deleted here when
    // IsHandHasProj() is true.
    if (!model_->IsHandHasProj() && freeBytes < limits_.cleanBelowBytes) {
        gettimeofday(&start, nullptr);
        const size_t projects = CCameraFileManager::DelKeyframeFiles(limits_.cleanBelowBytes - freeBytes);
        freeBytes += projects;
        VC_LOGI("HandleStartVision: delete old keyframe dir size=%s, cost=%ld", Size(projects).c_str(),
                MicrosSince(start));
        if (freeBytes < limits_.cleanBelowBytes && !model_->IsRawRecording()) {
            const size_t raw = CCameraFileManager::DelRawFiles(limits_.cleanBelowBytes - freeBytes);
            freeBytes += raw;
            VC_LOGI("HandleStartVision: delete raw dir, size=%s", Size(raw).c_str());
        }
    }
    // The start is decided by its own limit, not by the clean-up mark: missing the mark is no
    // refusal as long as requiredFreeBytes is reached.
    if (freeBytes < limits_.requiredFreeBytes) {
        VC_LOGE("HandleStartVision: start fail, free size = %s", Size(freeBytes).c_str());
        SendStartStatus(VISION_RSP_DISK_FULL);
        return false;
    }
    std::string id;
    std::string alias;
    // CreateProject reports its own failure; success is announced after it, since the status
    // carries the new id and alias.
    if (!CreateProject(id, alias)) {
        return false;
    }
    VC_LOGI("HandleStartVision: start ok, free size = %s", Size(freeBytes).c_str());
    SendStartStatus(VISION_RSP_OK, freeBytes, id, alias);
    return true;
}

bool CTaskKeyFrame::CreateProject(std::string& id, std::string& alias) {
    // Zeroed first, so without the callback the project is created with baseValid 0. The stop
    // handler tries again to fill in a base position that is not valid.
    RoverInfoParam rover{};
    if (const GetRoverInfoFunc roverInfo = model_->HostCallback(&VcHostCallbacks::getRoverInfo)) {
        roverInfo(rover);
    }
    ProjCreateParam_t param;
    param.roverlink = static_cast<uint16_t>(rover.roverlink);
    param.vrson = rover.vrson;
    param.baseX = rover.baseX;
    param.baseY = rover.baseY;
    param.baseZ = rover.baseZ;
    param.baseValid = rover.baseValid;
    param.baseAntType = static_cast<uint32_t>(rover.baseAntType);
    param.baseAntHeight = rover.baseAntHeight;
    param.baseAntPco1 = rover.baseAntPco1;
    param.baseAntPco2 = rover.baseAntPco2;
    param.baseAntPco3 = rover.baseAntPco3;
    // Makes the new project the current one, which the file paths, size and picture counters and
    // the final update all refer to.
    param.setCurrent = 1;
    VC_LOGD(
        "rover info when create: roverlink=%d, vrson=%d, baseX=%.6lf, baseY=%.6lf, baseZ=%.6lf, baseValid=%d, "
        "        baseAntType=%d, baseAntHeight=%.4f, baseAntPco1=%.4f, baseAntPco2=%.4f, baseAntPco3=%.4f,",
        rover.roverlink, rover.vrson, rover.baseX, rover.baseY, rover.baseZ, rover.baseValid, rover.baseAntType,
        static_cast<double>(rover.baseAntHeight), static_cast<double>(rover.baseAntPco1),
        static_cast<double>(rover.baseAntPco2), static_cast<double>(rover.baseAntPco3));
    if (Projects().CreateProject(param, id, alias) == 0) {
        return true;
    }
    VC_LOGE("HandleStartVision: start fail, create project fail");
    SendStartStatus(VISION_RSP_PROJ_CREATE_FAIL);
    return false;
}

// Second step of a stop, which does the actual closing. With vision already off it returns early,
// so a stop message that comes twice sends one status. A message with onOff other than 0 changes
// nothing.
void CTaskKeyFrame::HandleVisionAlgoSetCmd(const RecordSwitch& sw) {
    VC_LOGD("Switch=%d, trigger=%d", static_cast<int>(sw.onOff), static_cast<int>(sw.code));
    if (!VisionOn() || sw.onOff != 0) {
        return;
    }
    const GetRoverInfoFunc roverInfo = model_->HostCallback(&VcHostCallbacks::getRoverInfo);
    // The base position may have become known after the project was created, so it is looked up
    // once more; a position already valid is not overwritten.
    if (!Projects().IsCurProjBaseValid() && roverInfo) {
        RoverInfoParam rover{};
        roverInfo(rover);
        if (rover.baseValid != 0) {
            VC_LOGD("update base info when stop: baseX=%.6lf, baseY=%.6lf, baseZ=%.6lf", rover.baseX, rover.baseY,
                    rover.baseZ);
            Projects().UpdateCurProjBaseInfo(rover.baseX, rover.baseY, rover.baseZ, true);
        }
    }
    // The project is finished before the switch goes off and before the field book hears of the
    // stop.
    Projects().UpdateProjInfoWhenStop();
    model_->SetVisionAlgoSwitch(0);
    VC_LOGD("send StopKeyframeStatusMsg to Hb, code=%d", static_cast<int>(sw.code));
    Send(model_->GenStopKeyframeStatusMsg(static_cast<VisionRspCodeT>(sw.code)));
    VC_LOGI("uiVisionSwitch: off");
}

void CTaskKeyFrame::HanldeSetProjectAlaisReq(const unsigned char* data, uint32_t length) {
    // The answer is sent for malformed requests too: the code keeps this value unless the request
    // parses, and then comes from the result of SetAlias.
    VisionRspCodeT code = VISION_RSP_INVALID;
    std::string id;
    std::string alias;
    if (ParseAliasRequest(data, length, id, alias)) {
        code = CCameraModel::TransProjOperCode(Projects().SetAlias(id, alias));
    }
    VC_LOGD("send project alias response msg to Hb: %d", static_cast<int>(code));
    Send(model_->GenCommonRspMsg(VISION_CMD_PROJ_REQ, 0, code));
}

bool CTaskKeyFrame::ParseAliasRequest(const unsigned char* payload, uint32_t length, std::string& id,
                                      std::string& alias) {
    // The request is two 64-byte text fields, the id in bytes 0 to 63 and the alias in bytes 64 to
    // 127, hence at least 128 bytes. Longer payloads are accepted and the rest is ignored.
    if (payload == nullptr || length < kAliasRequestLength) {
        return false;
    }
    id = TextField(payload, kAliasFieldLength);
    alias = TextField(payload + kAliasFieldLength, kAliasFieldLength);
    return true;
}

// ---- Switches and image groups ----

void CTaskKeyFrame::DispatchKeyFrameSetInnerMsg(const CCameraMsg& msg) {
    if (msg.Size() < static_cast<int>(sizeof(RecordSwitch))) {
        return;
    }
    RecordSwitch sw{};
    std::memcpy(&sw, msg.GetDataAddr(), sizeof sw);
    if ((sw.onOff & 0xFF) != 0) {
        HandleVisionAlgoSetCmd(sw);
    } else {
        // An off switch does not stop vision here; it replaces the reason that will be reported
        // when the final image group arrives.
        pendingStopCode_ = static_cast<VisionRspCodeT>(sw.code);
    }
}

void CTaskKeyFrame::DispatchCameraInfoRec(const CCameraMsg& msg) {
    // The size check covers the fixed part of the record, so both fields can be read by offset
    // below. They are taken as bytes because the buffer need not be aligned for the structure.
    if (msg.CameraMsgType() != CAMERA_MSG_IMG_GROUP || msg.Size() < static_cast<int>(sizeof(ImageGroupInfo_t))) {
        return;
    }
    const unsigned char* record = msg.GetDataAddr();
    const uint8_t type = record[offsetof(ImageGroupInfo_t, type)];
    uint16_t count = 0;
    std::memcpy(&count, record + offsetof(ImageGroupInfo_t, num_img), sizeof count);
    // The image count comes from the record itself, so the size derived from it is capped at the
    // bytes the message really holds.
    const size_t size = std::min(CCameraPhg::ImageGroupSize(count), static_cast<size_t>(msg.Size()));
    auto group = std::make_shared<CImgGroupMsg>();
    bool changed = false;
    Projects().UpdateImageGroupInfo(record, size, group->groupBytes, group->projectId, changed);
    // The project update above runs for each valid record; sending is narrower: the field book
    // must show point clouds, the update must have changed something, and the type must be 0, 1 or
    // 2.
    if (model_->IsHandHasPcl() && changed && type < kShownImageGroups) {
        Send(group);
    }
    if (VisionOn() && type == kFinalImageGroup) {
        VC_LOGI("vision on & img group type is 2");
        // Type 2 completes the stop. The message comes back through Dispatch as a RecordSwitch
        // with the kept reason code, instead of the project being closed from within this handler.
        queue_.put(model_->GenSwitchOffKeyframeMsg(pendingStopCode_, KEYFRAME_CMD_VISION_SWITCH));
    }
}

// ---- Writing key frames ----

void CTaskKeyFrame::DispatchWriteKeyFrame(const CCameraKeyFrameMsg& element) {
    // Also the way out for the empty element that Stop puts in the queue.
    if (element.msg == nullptr || element.msg->Size() < static_cast<int>(sizeof(FrameMsgHead))) {
        return;
    }
    ++model_->Counters().keyFrames;
    timeval start{};
    gettimeofday(&start, nullptr);
    FrameMsgHead head{};
    std::memcpy(&head, element.msg->GetDataAddr(), sizeof head);
    const long gpsTow = head.gpsTowMs;

    const CKeyFramePhgData* data = element.phgData.get();
    if (data != nullptr && data->Data() != nullptr && data->Length() > 0) {
        std::string name;
        // Both files take their time from the frame head, which ties the .bin to its .jpg; the
        // index is 0 here and the frame sequence there.
        const std::string path =
            WriteKeyFrameToDiskFile(0, gpsTow, ".bin", data->Data(), static_cast<size_t>(data->Length()), name);
        // A failed .bin ends the work on this key frame, so no picture is written or sent without
        // its data file.
        if (path.empty()) {
            VC_LOGE("write key frame bin file fail, return");
            StopVisionByFsFail();
            return;
        }
        Projects().IncreaseStorageSizeInfo(static_cast<uint32_t>(CCommFile::GetTotalSize(path.c_str())));
        failCount_ = 0;
    }
    const long binCost = MicrosSince(start);
    timeval second{};
    gettimeofday(&second, nullptr);
    const auto interval = static_cast<uint32_t>(model_->KeyframeToHbInterval());
    // Widened to 64 bits before multiplying: a 1920 x 1200 frame needs 6,912,000 bytes, but 65536
    // x 65536 would wrap to 0 in 32 bits and pass the size test below. The subtraction in that
    // test cannot go below zero, as the message was checked to hold a head.
    const uint64_t pixelBytes = uint64_t{head.width} * head.height * 3;
    if (VisionOn() && (lastJpegSequence_ == 0 || head.sequence - lastJpegSequence_ > interval) &&
        head.type == kFramePixelType && pixelBytes <= element.msg->Size() - sizeof head) {
        // The matrix only points into the message buffer; the queue element keeps that buffer
        // alive during encoding.
        const cv::Mat pixels(static_cast<int>(head.height), static_cast<int>(head.width), CV_8UC3,
                             FramePixels(element.msg->GetDataAddr()));
        model_->getImageConvert().EncodedImageDataToJpg(pixels, model_->JpegQuality(), jpeg_);
        std::string name;
        const std::string path =
            WriteKeyFrameToDiskFile(static_cast<int>(head.sequence), gpsTow, ".jpg", jpeg_.data(), jpeg_.size(), name);
        // The size is read back from the disk, so a file that exists but is empty counts as a
        // failure like one that could not be written.
        const unsigned long size = path.empty() ? 0 : CCommFile::GetTotalSize(path.c_str());
        if (path.empty() || size == 0) {
            VC_LOGE(path.empty() ? "write key frame jpg file fail, return" : "key frame jpg file length is 0, return");
            StopVisionByFsFail();
            return;
        }
        failCount_ = 0;
        Projects().IncreaseStorageSizeInfo(static_cast<uint32_t>(size));
        Projects().IncreaseImgNumInfo();
        SendKeyFramePicture(element.msg, name);
        // Set after success alone, so a failed picture is tried again with the next key frame.
        // With an interval of 4 and the last picture at sequence 10, frames 11 to 14 are skipped
        // and 15 is written.
        lastJpegSequence_ = head.sequence;
    }
    VC_LOGD("DispatchWriteKeyFrame: gpstow=%ld, phgWcost=%ld, JpgWcost=%ld, totalCost=%ld, QueueSize=%d", gpsTow,
            binCost, MicrosSince(second), MicrosSince(start), static_cast<int>(queue_.size()));
}

// A field book that shows point clouds gets the picture as a file transfer;
// an older one gets an upload request of its own (type 5), a copy of the
// frame message, which other queues may still share as type 1.
void CTaskKeyFrame::SendKeyFramePicture(const std::shared_ptr<CCameraMsg>& frame, const std::string& name) {
    if (!model_->IsHandHasPcl()) {
        auto upload = std::make_shared<CCameraMsg>(*frame);
        upload->UpdateMsgProps(CAMERA_MSG_UPLOAD, 0, 0);
        Send(upload);
        return;
    }
    std::shared_ptr<CCameraMsg> photo =
        model_->AllocCameraMsg(static_cast<int>(sizeof(CameraUploadMsg) + jpeg_.size()), CAMERA_MSG_PHOTO_DATA);
    // Without a buffer the transfer is dropped; the picture is already on disk and counted in the
    // project.
    if (photo->GetDataAddr() == nullptr) {
        return;
    }
    CameraUploadMsg head{};
    head.dataLength = static_cast<uint32_t>(jpeg_.size());
    head.uploadType = VC_UPLOAD_DISK_FILE;
    head.keyFrame = 1;
    // snprintf cuts a name that is too long and still ends it with a NUL. The head goes first in
    // the buffer and the JPEG bytes follow directly.
    std::snprintf(head.name, sizeof head.name, "%s", name.c_str());
    std::memcpy(photo->GetDataAddr(), &head, sizeof head);
    std::memcpy(photo->GetDataAddr() + sizeof head, jpeg_.data(), jpeg_.size());
    Send(photo);
}

// Returns the full path, or an empty string on failure, which callers take as the error sign.
// `name` receives the bare file name, and is already set when the write itself fails.
std::string CTaskKeyFrame::WriteKeyFrameToDiskFile(int index, long gpsTow, const std::string& suffix, const void* data,
                                                   size_t length, std::string& name) const {
    if (data == nullptr || length == 0) {
        return {};
    }
    const std::string directory = Projects().GetCurProjectPath();
    if (directory.empty()) {
        VC_LOGE("write key frame: no current project");
        return {};
    }
    name = CCameraModel::BuildFileName(index, gpsTow, suffix);
    const std::string path = directory + "/" + name;
    if (!aht::ReplaceFile(path, std::string_view(static_cast<const char*>(data), length),
                          CCameraFileManager::kFileMode)) {
        VC_LOGE("write %s err. %d_%s", path.c_str(), errno, std::strerror(errno));
        return {};
    }
    return path;
}

void CTaskKeyFrame::StopVisionByFsFail() {
    // With a limit of 5, four failures in a row are just counted and the fifth asks for the
    // switch-off. A successful write sets the count back to 0.
    if (++failCount_ < limits_.maxFileFailures) {
        return;
    }
    VC_LOGE("send switch off keyframe msg because fs fail 5 times");
    tasks_->SwitchOffKeyframe(VISION_RSP_FILE_FAIL);
}

void CTaskKeyFrame::SendStartStatus(VisionRspCodeT code, uint64_t freeBytes, const std::string& id,
                                    const std::string& alias) {
    VC_LOGD("send StartKeyframeStatusMsg to Hb, code=%d", static_cast<int>(code));
    Send(model_->GenStartKeyframeStatusMsg(code, freeBytes, id, alias));
}

void CTaskKeyFrame::Send(const std::shared_ptr<CVcMsg>& msg) {
    // Lets callers pass on a generated message without checking it; a null one is dropped.
    if (msg != nullptr) {
        tasks_->SendMsgToHb(msg);
    }
}

}  // namespace vc
