/*
 * Builds the camera library's tasks around one shared model, moves them between no function,
 * survey and stakeout, and passes messages between them. Tasks get a pointer to this object, whose
 * Send methods forward to the task concerned. Host frames go to the current capture task, which
 * changes with the function and is guarded by a mutex. The model holds the function in force and
 * the recording states that many methods check first. Ending takes two steps, the Stop calls and
 * then the StopTask calls.
 */
#include "camera_main.h"

#include <malloc.h>

#include <cstring>

#include "common/vc_log.h"
#include "core/camera_pool.h"
#include "devutil/phg_log.h"
#include "files/camera_file_manager.h"
#include "taskkit/comm_func.h"

namespace vc {

namespace {

// Indexed by [raw image log written][key frames running].
constexpr int64_t kRecordStopThreshold[2][2] = {
    {0, 524288000},          // no raw image log: nothing, or 500 MiB for key frames
    {377487360, 901775360},  // raw image log: 360 MiB, or 860 MiB with key frames
};

// Null until Create has finished and again from the start of the destructor, so users of Get must
// expect null.
std::atomic<CCameraMain*> orchestrator{nullptr};

}  // namespace

CCameraMain* CCameraMain::Get() { return orchestrator.load(); }

// The local static is built once, on the first call; later calls return the same object. The
// pointer is published after construction, so Get cannot hand out a half-built orchestrator.
CCameraMain& CCameraMain::Create() {
    static CCameraMain instance;
    orchestrator.store(&instance);
    return instance;
}

// Members are initialized in the order of their declaration, whatever this list says. model_ must
// be declared first, and listener_ before visionHb_, which takes its transfer helper from it.
CCameraMain::CCameraMain()
    : model_(std::make_shared<CCameraModel>()),
      keyFrame_(std::make_unique<CTaskKeyFrame>(this, model_)),
      rawLog_(std::make_unique<CTaskRawLog>(this, model_)),
      listener_(std::make_unique<CTaskWifiListen>(this, model_)),
      visionHb_(std::make_unique<CTaskVisionHb>(this, model_, listener_->GetHbTransferPtr())),
      phg_(std::make_unique<CCameraPhg>(this, model_)) {}

// The explicit resets fix the order of release. reset() empties the pointer before the task is
// destroyed, so a message sent to that task meanwhile is dropped by the null check in the Send
// method.
CCameraMain::~CCameraMain() {
    orchestrator.store(nullptr);
    phg_.reset();
    listener_.reset();
    visionHb_.reset();
    rawLog_.reset();
    keyFrame_.reset();
    SetCaptureTask(nullptr);
}

// ---- Library start and stop ----

int CCameraMain::Start() {
    // Camera parameters are set up before any task runs. The key-frame and raw log tasks are not
    // started here but in StartSurvey.
    model_->InitCameraParams();
    phg_->Start();
    listener_->Start();
    visionHb_->Start();
    return 0;
}

// First step of the shutdown. The recording tasks are told to stop before visionHb_ and listener_,
// so what they still report meets a link that has not been told to stop. StopTasks keeps the same
// order.
int CCameraMain::Stop() {
    VC_LOGI("CCameraMain::Stop");
    StopStakeout();
    StopSurvey();
    visionHb_->Stop();
    listener_->Stop();
    return 0;
}

int CCameraMain::StopTasks() {
    VC_LOGI("CCameraMain::StopTasks Begin");
    StopSurveyTasks();
    StopStakeoutTasks();
    visionHb_->StopTask();
    listener_->StopTask();
    VC_LOGI("CCameraMain::StopTasks End");
    return 0;
}

// ---- Function changes ----

void CCameraMain::NotifyHost(VcFunctionT function, const FuncSwitchParam& param) const {
    // The callback is called through a local copy, so replacing the host's slot during the call
    // does not affect it.
    if (const StartVcFunc startVc = model_->HostCallback(&VcHostCallbacks::startVc)) {
        startVc(function, param);
    }
}

// Each change passes through VC_FUNC_NONE: going from survey to stakeout, the host is told none
// first and then stakeout with its video target. The second argument is ignored; recordings
// stopped here report VISION_RSP_FUNC_SWITCH.
void CCameraMain::SwitchVcFunc(VcFunctionT function, VisionRspCodeT) {
    const int previous = model_->GetVcFunc();
    if (function == previous) {
        VC_LOGI("Vc Func not change: %d", function);
        return;
    }
    model_->SetVcFunc(VC_FUNC_NONE);
    NotifyHost(VC_FUNC_NONE, FuncSwitchParam{});
    if (previous == VC_FUNC_SURVEY) {
        VC_LOGI("Stop vc survey");
        // Emptying the slot first keeps new frames away from the tasks about to stop. The two stop
        // requests must be queued before StopSurvey, as they carry the reason for the stop.
        SetCaptureTask(nullptr);
        StopRawImgLog(VISION_RSP_FUNC_SWITCH);
        SwitchOffKeyframe(VISION_RSP_FUNC_SWITCH);
        StopSurvey();
        StopSurveyTasks();
        // Waiting messages and the pool are dropped only after both survey tasks have been
        // stopped, since those tasks work with such messages.
        model_->ClearCameraMsgInFeedMap();
        CCameraPool::Uninit(true);
    } else if (previous == VC_FUNC_STAKEOUT) {
        VC_LOGI("Stop vc so");
        SetCaptureTask(nullptr);
    }
    // VC_FUNC_NONE matches neither branch and leaves the library idle.
    if (function == VC_FUNC_SURVEY) {
        StartSurvey();
    } else if (function == VC_FUNC_STAKEOUT) {
        StartStakeout();
    }
}

// Returns a shared pointer of the caller's own, so the caller can use the task without the lock
// even while another thread replaces it.
std::shared_ptr<CTaskCapture> CCameraMain::CaptureTask() const {
    const std::lock_guard lock(captureMutex_);
    return capture_;
}

// The old task goes when its last frame handler lets go of it.
void CCameraMain::SetCaptureTask(std::shared_ptr<CTaskCapture> task) {
    const std::lock_guard lock(captureMutex_);
    // After the swap the parameter holds the old task. It is destroyed after the lock, so the old
    // task's destructor does not run under the mutex.
    capture_.swap(task);
}

void CCameraMain::ReplaceCapture(VcFunctionT function) {
    std::shared_ptr<CTaskCapture> current = CaptureTask();
    // A cast of an empty slot gives null, so a missing task counts as not fitting and a new one is
    // made.
    const bool fits = function == VC_FUNC_SURVEY ? dynamic_cast<CTaskCaptureSurv*>(current.get()) != nullptr
                                                 : dynamic_cast<CTaskCaptureSo*>(current.get()) != nullptr;
    if (fits) {
        return;
    }
    if (function == VC_FUNC_SURVEY) {
        SetCaptureTask(std::make_shared<CTaskCaptureSurv>(this, model_));
    } else {
        SetCaptureTask(std::make_shared<CTaskCaptureSo>(this, model_));
    }
}

void CCameraMain::StartSurvey() {
    VC_LOGI("Start vc survey");
    model_->SetVcFunc(VC_FUNC_SURVEY);
    // Without a survey camera the host is not told and no project is loaded, yet the tasks still
    // start: LogFusionData needs the raw log task in survey mode.
    if (CCameraModel::GetSurvCap() > 0) {
        NotifyHost(VC_FUNC_SURVEY, FuncSwitchParam{});
    }
    rawLog_->Start();
    keyFrame_->Start();
    // Installed after the tasks have started, so the first frame finds them running.
    ReplaceCapture(VC_FUNC_SURVEY);
    if (CCameraModel::GetSurvCap() > 0) {
        model_->getProjManager().LoadLastProject();
    }
}

void CCameraMain::StopSurvey() {
    keyFrame_->Stop();
    rawLog_->Stop();
}

void CCameraMain::StopSurveyTasks() {
    keyFrame_->StopTask();
    rawLog_->StopTask();
}

void CCameraMain::StartStakeout() {
    VC_LOGI("Start vc so");
    model_->SetVcFunc(VC_FUNC_STAKEOUT);
    FuncSwitchParam target;
    model_->GetUdpInfo(target.udpIp, target.frontPort, target.bottomPort);
    NotifyHost(VC_FUNC_STAKEOUT, target);
    ReplaceCapture(VC_FUNC_STAKEOUT);
}

// ---- Recording stops and record space ----

void CCameraMain::InformRecordDiskFull() {
    // Each stop does nothing when its recording is already off, so a repeated notice sends no
    // further message once both have ended.
    StopRawImgLog(VISION_RSP_DISK_FULL);
    SwitchOffKeyframe(VISION_RSP_DISK_FULL);
}

void CCameraMain::InformClearDisk() {
    StopRawImgLog(VISION_RSP_DISK_CLEAR);
    SwitchOffKeyframe(VISION_RSP_DISK_CLEAR);
}

// Only queues a request and returns; the recording may still be on when this comes back. In the
// message, 0 means off and the code gives the reason.
void CCameraMain::StopRawImgLog(VisionRspCodeT code) {
    if (!model_->IsRawRecording()) {
        return;
    }
    const RecordSwitch sw{0, code};
    VC_LOGD("Send StopRawImgLog inner");
    SendMsgToRawLogTask(model_->GenCameraMsg(&sw, sizeof sw, CAMERA_MSG_RAWLOG_INNER));
}

void CCameraMain::SwitchOffKeyframe(VisionRspCodeT code) {
    if (!model_->IsVisionAlgoSwitchOn()) {
        return;
    }
    VC_LOGD("Send SwitchOffKeyframe inner");
    // Two parties must learn of the stop: the key-frame task, which gets the reason code, and the
    // algorithm side through CCameraPhg.
    SendMsgToKeyframeTask(model_->GenSwitchOffKeyframeMsg(code, KEYFRAME_CMD_INNER_SWITCH));
    CCameraPhg::SwitchOffKeyframe();
}

// Raw files go first and key-frame files cover the rest: if 100 bytes are wanted and raw files
// free 70, 30 are asked of the key frames. A kind being recorded is left alone, so the result can
// be less than requested.
unsigned long CCameraMain::DelVcRecordFiles(unsigned long bytes) {
    if (bytes == 0) {
        return 0;
    }
    unsigned long freedRaw = 0;
    if (!model_->IsRawRecording()) {
        freedRaw = CCameraFileManager::DelRawFiles(bytes);
    }
    unsigned long freedKeyframes = 0;
    // The comparison also keeps the unsigned subtraction below from wrapping when raw files freed
    // more than was asked.
    if (freedRaw < bytes && !model_->IsVisionAlgoSwitchOn()) {
        freedKeyframes = CCameraFileManager::DelKeyframeFiles(bytes - freedRaw);
    }
    VC_LOGD("DelVcRecordFiles: delRawSize=%ld, delKeyframeSize=%ld, totalSize=%ld", static_cast<long>(freedRaw),
            static_cast<long>(freedKeyframes), static_cast<long>(freedRaw + freedKeyframes));
    return freedRaw + freedKeyframes;
}

bool CCameraMain::IsVcRecording() const { return model_->IsVisionAlgoSwitchOn() || model_->IsRawRecording(); }

int64_t CCameraMain::GetRecordStopThreshold() const {
    // With a raw image log and no key frames this reads [1][0], which is 377487360 bytes or 360
    // MiB.
    return kRecordStopThreshold[model_->IsRawRecording() ? 1 : 0][model_->IsVisionAlgoSwitchOn() ? 1 : 0];
}

// ---- Frames, records and notices ----

void CCameraMain::UpdateImageData(const _image_info& frame) {
    // The local pointer keeps the task alive until the handler returns, even if the function
    // changes meanwhile. Frames that arrive with an empty slot are dropped.
    if (const std::shared_ptr<CTaskCapture> capture = CaptureTask()) {
        capture->HandleRawData(frame);
    }
}

void CCameraMain::UpdateVideoInfo(const VcVideoInfoParam& video) {
    if (const std::shared_ptr<CTaskCapture> capture = CaptureTask()) {
        capture->HandleVideoInfo(video);
    }
}

void CCameraMain::FreeSTLMsg() {
    // The pool is released only while no camera function is on and the malloc mark is set.
    // Clearing the mark at the end makes later calls return here until it is set again.
    if (model_->IsCameraFuncOn() || !CCameraModel::IsMalloc()) {
        return;
    }
    VC_LOGI("FreeSTLMsg. BEGIN");
    CCameraPool::Uninit(true);
    // Comes after the pool's release, so that the freed blocks can go back to the system.
    malloc_trim(0);
    VC_LOGI("FreeSTLMsg. END");
    CCameraModel::ClearMalloc();
}

void CCameraMain::LogFusionData(int kind, const char* data, int length) {
    if (data == nullptr || length <= 0) {
        return;
    }
    // The dead-reckoning configuration is stored before the function check, so the model has it
    // even when it arrives outside a survey. Records are passed on for logging only during a
    // survey.
    if (kind == PHG_DUMP_DRCFG) {
        model_->SetDrCfg(data, static_cast<unsigned>(length));
    }
    if (model_->GetVcFunc() != VC_FUNC_SURVEY) {
        return;
    }
    LogKvn_tag head{};
    CPhgLog::buildLogHead(data, length, kind, head);
    LogFusionData(reinterpret_cast<const char*>(&head), sizeof head, data, length);
}

void CCameraMain::LogFusionData(const char* head, int headLength, const char* data, int length) {
    // Head and record travel in one block: a 16-byte head and a 100-byte record make a 116-byte
    // message, with the record at offset 16. If the message has no buffer, the record is dropped.
    std::shared_ptr<CCameraMsg> msg = model_->AllocCameraMsg(headLength + length, CAMERA_MSG_FUSION);
    if (msg->GetDataAddr() == nullptr) {
        return;
    }
    std::memcpy(msg->GetDataAddr(), head, static_cast<size_t>(headLength));
    std::memcpy(msg->GetDataAddr() + headLength, data, static_cast<size_t>(length));
    SendMsgToRawLogTask(msg);
}

void CCameraMain::SendWifiHeartBeat() {
    const std::shared_ptr<CHbTransferHelper> transfer = listener_->GetHbTransferPtr();
    // A heartbeat is queued only while the upload link is up, so none pile up for a field book
    // that is not connected.
    if (transfer && transfer->GetUploadLinkStatus()) {
        SendMsgToHb(model_->GenCommonStatusMsg(VISION_STATUS_COMMON, VISION_RSP_OK));
    }
}

void CCameraMain::CameraSwitchTo(VcCameraId camera) {
    const auto id = static_cast<uint32_t>(camera);
    VC_LOGD("CameraSwitchTo To: cameraId=%d", camera);
    SendMsgToHb(model_->GenCameraMsg(&id, sizeof id, CAMERA_MSG_CAMERA_SWITCHED));
}

void CCameraMain::SetWifiLostMsg() {
    VC_LOGE("SetWifiLostMsg");
    const uint32_t command = VC_INNER_CMD_WIFI_LOST;
    // Queued through PutMsg with the command messages, unlike the status messages, which go
    // through PutMsgToHb.
    SendHbCmdMsg(model_->GenCameraMsg(&command, sizeof command, CAMERA_MSG_INNER_CMD));
}

// ---- Hand-overs between tasks ----

// Each does nothing once its target is gone: the destructor releases the
// command task before the key-frame task, whose stop still reports.

void CCameraMain::SendMsgToRawLogTask(const std::shared_ptr<CCameraMsg>& msg) {
    if (rawLog_) {
        rawLog_->PutMsg(msg);
    }
}

void CCameraMain::SendMsgToKeyframeTask(CCameraKeyFrameMsg&& msg) {
    if (keyFrame_) {
        // The message is moved into the queue, so the caller must not use it afterwards.
        keyFrame_->PutMsg(std::move(msg));
    }
}

void CCameraMain::SendMsgToHb(const std::shared_ptr<CVcMsg>& msg) {
    if (visionHb_) {
        visionHb_->PutMsgToHb(msg);
    }
}

void CCameraMain::SendMsgToHb(const unsigned char* frame, int length) {
    if (visionHb_) {
        visionHb_->SendMsgToHb(frame, length);
    }
}

void CCameraMain::SendMsgToPhg(const std::shared_ptr<CCameraMsg>& msg) {
    if (phg_) {
        phg_->PutMsg(msg);
    }
}

void CCameraMain::SendHbCmdMsg(const std::shared_ptr<CVcMsg>& msg) {
    if (visionHb_) {
        visionHb_->PutMsg(msg);
    }
}

}  // namespace vc
