/*
 * Answers the field book's vision commands and sends it the camera library's frames, photos and
 * status over the vision link. Producers put messages on one queue; HandleTask serves it, and the
 * dispatchers choose a handler by message kind, then by frame type. Handlers work on the shared
 * camera model, pass some requests on to other tasks, and build answers with the model's frame
 * generator, which go to the transfer's send queue. A start request comes first in a session: it
 * selects survey or stakeout, and later handlers decide by the function the model then reports.
 */
#include "hb/task_vision_hb.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <sstream>

#include "common/vc_common.h"
#include "common/vc_log.h"
#include "devutil/phg_adapter.h"
#include "files/camera_file_manager.h"
#include "hb/hb_frame_view.h"
#include "hb/vision_requests.h"
#include "keyframe/keyframe_msg.h"
#include "postbox/postbox.h"

namespace vc {

namespace {

// The first four payload bytes of an algorithm message, read little-endian, are compared with
// these. A report of type 15 is dropped while the camera function is off, a request of type 0 goes
// to the keyframe task, and type 7 is refused while the vision algorithm is on.
constexpr uint32_t kAlgoStandardReport = 15;
constexpr uint32_t kAlgoVisionSet = 0;
constexpr uint32_t kAlgoSetFeature = 7;

// Copies at most N bytes and writes no terminator. A shorter text leaves the rest of the field as
// it was, so the caller must have zeroed it; a text of N or more bytes fills the field without a
// closing zero.
template <size_t N>
void CopyText(char (&field)[N], const std::string& text) {
    std::memcpy(field, text.data(), std::min(text.size(), N));
}

}  // namespace

// The photo sender shares the same transfer, so photo segments and command answers leave through
// one link. The task interface is kept as a plain pointer and must stay valid while messages are
// served.
CTaskVisionHb::CTaskVisionHb(CVcTaskInterface* tasks, const std::shared_ptr<CCameraModel>& model,
                             const std::shared_ptr<CHbTransferInterface>& transfer)
    : tasks_(tasks),
      model_(model),
      transfer_(transfer),
      queue_(kVcQueueCapacity),
      photoSender_(std::make_unique<CHbSendPhotoHelper>(transfer)),
      upload_(kUploadBufferSize) {
    // Reserved once up front, so that pictures up to this size do not make the buffer grow while
    // they are handled.
    jpeg_.reserve(kUploadBufferSize);
}

// The task is stopped before the calibration thread is joined. The join waits for a calibration
// still under way, because that thread must not outlive the object and a joinable thread must not
// be destroyed.
CTaskVisionHb::~CTaskVisionHb() {
    Stop();
    StopTask();
    if (calibThread_.joinable()) {
        calibThread_.join();
    }
}

int CTaskVisionHb::Start() {
    BindDiscard(queue_, "HbMsgQueue");
    return CCameraTaskBase::Start("VisionMsgHandle");
}

// The queue and the postbox are both served from this one call, so a handler that blocks holds up
// the messages behind it.
void CTaskVisionHb::HandleTask() {
    ServeQueue(
        "VisionMsgHandle", queue_, 100,
        [this](const std::shared_ptr<CVcMsg>& msg) {
            VC_LOGT("VisionMeasMsgHandleTask. Pop one msg. msgType: %d, src: %d, queue size: %u", msg->MsgType(),
                    msg->MsgSrc(), static_cast<unsigned>(queue_.size()));
            DispatchVisionHbMsg(msg);
        },
        [] { dispatchMsg(POSTBOX_ID_VC); });
}

void CTaskVisionHb::PutMsg(const std::shared_ptr<CVcMsg>& msg) {
    if (msg) {
        queue_.put(msg);
    }
}

// Unlike PutMsg, this refuses a message while no field book is attached. True means only that the
// message was queued: the link can still go down before the message is dispatched and its frame
// written.
bool CTaskVisionHb::PutMsgToHb(const std::shared_ptr<CVcMsg>& msg) {
    if (!msg || !transfer_->GetUploadLinkStatus()) {
        return false;
    }
    queue_.put(msg);
    return true;
}

// The transfer copies the frame before it returns, so callers may pass a pointer into a message or
// the generator's buffer and need not keep it afterwards. Its result is dropped here, so a frame
// that could not be queued goes unnoticed by the handlers.
void CTaskVisionHb::SendMsgToHb(const unsigned char* frame, int length) { transfer_->SendMsgToHb(frame, length); }

// Builds the short answer that carries only command, sub-command and result code. Despite the name
// it does not wait for the write: the frame is queued for the send thread. A generated length of 0
// means there is no frame, and nothing is sent.
void CTaskVisionHb::SendCommonRspMsgSync(int command, int sub, int code) {
    unsigned char* frame = nullptr;
    const uint32_t length = model_->getHbCmdGen().GenCommonRspMsg(
        static_cast<uint32_t>(command), static_cast<uint32_t>(sub), static_cast<uint32_t>(code), &frame);
    if (length > 0) {
        SendMsgToHb(frame, static_cast<int>(length));
    }
}

// Same path as the common answer, but for a status the field book did not necessarily ask for,
// named by its kind and not by a command.
void CTaskVisionHb::SendCommonStatusMsgSync(VisionStatusMsgT kind, VisionRspCodeT code) {
    unsigned char* frame = nullptr;
    const uint32_t length = model_->getHbCmdGen().GenCommonStatusMsg(kind, code, &frame);
    if (length > 0) {
        SendMsgToHb(frame, static_cast<int>(length));
    }
}

// ---- Dispatch ----

void CTaskVisionHb::DispatchVisionHbMsg(const std::shared_ptr<CVcMsg>& msg) {
    // The casts below are unchecked and rely on MsgType alone, so a message must carry the type
    // that matches its class.
    if (!msg) {
        return;
    }
    if (msg->MsgType() == CVcMsg::kCameraMsg) {
        DispatchCameraMsg(std::static_pointer_cast<CCameraMsg>(msg));
    } else if (msg->MsgType() == CVcMsg::kImgGroupMsg) {
        const auto& group = static_cast<const CImgGroupMsg&>(*msg);
        SendImgGroupInfo(group.projectId, group.groupBytes.data(), group.groupBytes.size());
    } else {
        VC_LOGE("Camera MsgType error: %d", msg->MsgType());
    }
}

// Sends the header plus the payload length the view gives, not the whole buffer. With a payload of
// 40 bytes in a 1000-byte message, VC_HB_FRAME_HEAD_LEN + 40 bytes go out and the rest stays
// behind. A message that is no valid frame is dropped.
void CTaskVisionHb::SendFrameMsg(const CCameraMsg& msg) {
    const std::optional<HbFrameView> view = ViewHbFrame(msg.GetDataAddr(), static_cast<size_t>(msg.Size()));
    if (view) {
        SendMsgToHb(msg.GetDataAddr(), static_cast<int>(VC_HB_FRAME_HEAD_LEN + view->length));
    }
}

void CTaskVisionHb::DispatchCameraMsg(const std::shared_ptr<CCameraMsg>& msg) {
    // Every case below converts Size to an unsigned type or reads the data, so empty and negative
    // sizes have to end here.
    if (msg->GetDataAddr() == nullptr || msg->Size() <= 0) {
        return;
    }
    switch (msg->CameraMsgType()) {
        case CAMERA_MSG_FRAME:
        case CAMERA_MSG_UPLOAD:
            DispatchUploadPictureMsg(*msg);
            break;
        case CAMERA_MSG_HB_CMD:
            DispatchHbCommandInVisionTask(msg);
            break;
        case CAMERA_MSG_PHG: {
            const std::optional<HbFrameView> view = ViewHbFrame(msg->GetDataAddr(), static_cast<size_t>(msg->Size()));
            // The algorithm type takes the first four payload bytes, so a shorter payload cannot
            // be read and is dropped.
            if (!view || view->length < 4) {
                return;
            }
            const uint32_t algoType = ReadLe32(view->payload);
            VC_LOGT("DispatchPhgMsgInVisionTask. iMsgType: %d, len: %d", static_cast<int>(algoType),
                    static_cast<int>(view->length));
            if (algoType == kAlgoStandardReport && !model_->IsCameraFuncOn()) {
                return;
            }
            SendFrameMsg(*msg);
            break;
        }
        case CAMERA_MSG_HB_FRAME:
            SendFrameMsg(*msg);
            break;
        case CAMERA_MSG_PHOTO_DATA:
            // This test must come before the subtraction below, which is unsigned and would wrap
            // to a huge limit for a message smaller than the record head.
            if (static_cast<size_t>(msg->Size()) >= sizeof(CameraUploadMsg)) {
                const auto* record = reinterpret_cast<const CameraUploadMsg*>(msg->GetDataAddr());
                // The data length written in the record must fit in what follows the head: with
                // 100 bytes behind it, a stated length of 100 is sent and 101 is dropped.
                if (record->dataLength <= msg->Size() - sizeof(CameraUploadMsg)) {
                    photoSender_->SendOnePhotoData(record);
                }
            }
            break;
        case CAMERA_MSG_INNER_CMD:
            DispatchInnerHbCmd(*msg);
            break;
        case CAMERA_MSG_CAMERA_SWITCHED:
            HandleCameraSwitchTo(*msg);
            break;
        default:
            break;
    }
}

// The payload handed to the handlers points into msg and is valid only as long as msg is held.
// Commands meant for other tasks therefore pass on the shared message itself, not the view.
void CTaskVisionHb::DispatchHbCommandInVisionTask(const std::shared_ptr<CCameraMsg>& msg) {
    const std::optional<HbFrameView> view = ViewHbFrame(msg->GetDataAddr(), static_cast<size_t>(msg->Size()));
    if (!view) {
        return;
    }
    VC_LOGD("DispatchHbCommandInVisionTask: MsgType: %d", static_cast<int>(view->type));
    switch (view->type) {
        case VISION_CMD_START:
            HandleStartReq(view->payload, view->length);
            break;
        case VISION_CMD_GET_DETAIL_PIC:
            CheckPutRawMsgToUploadQueueFromBuffMsg(view->payload, view->length);
            break;
        case VISION_CMD_GET_PROJ_LIST:
            HandleDownloadProjectListReq();
            break;
        case VISION_CMD_SELECT_PROJ:
        case VISION_CMD_DELETE_PROJ:
            HandleProjectReq(view->type, view->payload, view->length);
            break;
        case VISION_CMD_DOWNLOAD_KEYFRAME:
            HandleDownloadKeyframeReq(view->payload, view->length);
            break;
        case VISION_CMD_EXPORT_PROJ:
            HandleExportProjectReq(view->payload, view->length);
            break;
        case VISION_CMD_DOWNLOAD_IMG_GROUP:
            HandleDownloadImgGroupInfo(view->payload, view->length);
            break;
        case VISION_CMD_CALIB_FRONT:
        case VISION_CMD_CALIB_BOTTOM:
            HandleCalibrationReq(view->type, view->payload, view->length);
            break;
        case VISION_CMD_CALIB_CHECK_FRONT:
        case VISION_CMD_CALIB_CHECK_BOTTOM:
            HandleCalibAccuracyCheckReq(view->type, view->payload, view->length);
            break;
        case VISION_CMD_PARAM_FILE_FRONT:
        case VISION_CMD_PARAM_FILE_BOTTOM:
            HandleCameraParamFileQuery(view->type);
            break;
        case VISION_CMD_RAW_LOG_SWITCH:
            // The answer is OK whatever the raw log task makes of the request; it confirms that
            // the command arrived, not that recording changed.
            tasks_->SendMsgToRawLogTask(msg);
            SendCommonRspMsgSync(VISION_CMD_RAW_LOG_SWITCH, 0, VISION_RSP_OK);
            break;
        case VISION_CMD_SET_CAMERA_DEVICE:
            HandleSetCameraDeviceConfigReq(view->payload, view->length);
            break;
        case VISION_CMD_SET_RUN_PARAMS:
            HandleRunParams(view->payload, view->length);
            break;
        case VISION_CMD_PROJ_REQ:
            // No answer is sent from here; the keyframe task receives the whole frame and has to
            // parse it again.
            tasks_->SendMsgToKeyframeTask(CCameraKeyFrameMsg{KEYFRAME_CMD_HB_CMD, msg, nullptr});
            break;
        case VISION_CMD_GET_GNSS_EXTRINSICS:
            HandleGetGnssExtrinsics(true);
            break;
        case VISION_CMD_GET_IMU_CALIB:
            HandleGetImuCalibResult(true);
            break;
        case VISION_CMD_PARAM_DATA:
            HandleCameraParamDataQuery(view->payload, view->length);
            break;
        case VISION_CMD_ALGO_TRANS:
            HandleTransparentMsg(msg, view->payload, view->length);
            break;
        default:
            break;  // no answer, nothing changes
    }
}

// ---- Start ----

void CTaskVisionHb::HandleStartReq(const unsigned char* payload, uint32_t length) {
    const StartRequest request = ParseStartRequest(payload, length);
    // Stored before the checks, so a refused request also updates the version.
    model_->SetHandVer(static_cast<int>(request.version));
    if (request.function == VC_FUNC_SURVEY) {
        if (CCameraModel::GetSurvCap() == 0) {
            SendHelloResp(VISION_RSP_NO_CAPABILITY);
        }
        StartVcSurvey();
        return;
    }
    if (request.function == VC_FUNC_STAKEOUT && CCameraModel::GetSoCap() == 0) {
        SendHelloResp(VISION_RSP_NO_CAPABILITY);
        transfer_->DisconnectCurLink();
        return;
    }
    // A stakeout target that is not IPv4 text is refused like a short request.
    if (request.function != VC_FUNC_STAKEOUT || !request.udpAddress || !IsIpv4Text(*request.udpAddress)) {
        // A function that is neither survey nor stakeout ends here too. The condition tests that
        // an address is present before it reads it, so a request without one is refused and never
        // dereferenced.
        SendHelloResp(VISION_RSP_INVALID);
        transfer_->DisconnectCurLink();
        return;
    }
    // The target is set before the function switches, so stakeout starts with its address and
    // ports in place.
    model_->SetUdpInfo(*request.udpAddress, static_cast<int>(request.frontPort), static_cast<int>(request.bottomPort));
    StartVcStakeout();
}

// Which extra field is filled depends on the function the model reports at this moment, not on the
// one requested. After a start, the function switch must therefore come first; a refusal describes
// whatever function was running before.
void CTaskVisionHb::SendHelloResp(VisionRspCodeT code) {
    // Zeroed because CopyText does not pad, and because the project id or stakeout capability
    // stays unset when it does not belong to the current function.
    HelloRspContentMsg content{};
    const std::string serial = CCameraModel::GetSerialNum();
    CopyText(content.serial, serial);
    CopyText(content.version, kProtocolVersion);
    const int function = model_->GetVcFunc();
    std::string projectId;
    if (function == VC_FUNC_SURVEY) {
        projectId = model_->getProjManager().GetCurProject();
        CopyText(content.projectId, projectId);
        VC_LOGI("rsp=%d, version=%s, serialnum=%s, projId=%s", static_cast<int>(code), kProtocolVersion, serial.c_str(),
                projectId.c_str());
    } else if (function == VC_FUNC_STAKEOUT) {
        content.stakeoutCap = static_cast<uint32_t>(CCameraModel::GetSoCap());
        VC_LOGI("rsp=%d, version=%s, serialnum=%s, soCap=%d", static_cast<int>(code), kProtocolVersion, serial.c_str(),
                CCameraModel::GetSoCap());
    }
    unsigned char* frame = nullptr;
    const uint32_t length = model_->getHbCmdGen().GenHelloRsp(code, content, &frame);
    if (length > 0) {
        SendMsgToHb(frame, static_cast<int>(length));
    }
}

// After the greeting, compares the saved status with what runs now and reports each activity that
// was on but no longer is. For example, a saved raw flag with no recording running gives a
// raw-stop status with the interrupted code; if recording still runs, nothing is sent about it.
void CTaskVisionHb::StartVcSurvey() {
    tasks_->SwitchVcFunc(VC_FUNC_SURVEY, VISION_RSP_OK);
    SendHelloResp(VISION_RSP_OK);
    VcStatusInfo status;
    // Without a saved status there is nothing to compare, so the greeting is all the field book
    // gets, and nothing is stored.
    if (!model_->LoadStatus(status)) {
        return;
    }
    VC_LOGI("load status: VcAlgo=%d, raw=%d, calb=%d, calb_check=%d", status.keyframe, status.raw, status.calib,
            status.calibCheck);
    if (status.keyframe && !model_->IsVisionAlgoSwitchOn()) {
        SendCommonStatusMsgSync(VISION_STATUS_KEYFRAME_STOP, VISION_RSP_INTERRUPTED);
    } else if (model_->IsVisionAlgoSwitchOn()) {
        const std::string projectId = model_->getProjManager().GetCurProject();
        unsigned char* frame = nullptr;
        const uint32_t length = model_->getHbCmdGen().GenStartKeyframeStatusMsg(
            VISION_RSP_ALREADY_ON, 0, projectId, model_->getProjManager().GetCurProjAlias(), &frame);
        if (length > 0) {
            SendMsgToHb(frame, static_cast<int>(length));
        }
        VC_LOGD("send StartKeyframeStatusMsg to Hb, code=%d, projId=%s", VISION_RSP_ALREADY_ON, projectId.c_str());
    }
    if (status.raw && !model_->IsRawRecording()) {
        SendCommonStatusMsgSync(VISION_STATUS_RAW_STOP, VISION_RSP_INTERRUPTED);
    }
    if (status.calib && !model_->IsCalibrating()) {
        SendCommonStatusMsgSync(VISION_STATUS_CALIB, VISION_RSP_INTERRUPTED);
    }
    if (status.calibCheck && !model_->IsCalibChecking()) {
        SendCommonStatusMsgSync(VISION_STATUS_CALIB_CHECK, VISION_RSP_INTERRUPTED);
    }
    // Stored last, after the loaded flags have been compared with the running state.
    model_->StoreStatus();
}

// Sends the set-up data without waiting for requests: antenna extrinsics, IMU calibration, then
// camera parameters, the bottom camera first and the front one only with stakeout capability 2.
void CTaskVisionHb::StartVcStakeout() {
    tasks_->SwitchVcFunc(VC_FUNC_STAKEOUT, VISION_RSP_OK);
    SendHelloResp(VISION_RSP_OK);
    HandleGetGnssExtrinsics(true);
    HandleGetImuCalibResult(true);
    // The function is read again because the switch above may not have left the model in stakeout;
    // camera parameters are sent only if it did.
    if (model_->GetVcFunc() == VC_FUNC_STAKEOUT) {
        SendCameraParamData(VC_CAMERA_BOTTOM, false);
        if (CCameraModel::GetSoCap() == 2) {
            SendCameraParamData(VC_CAMERA_FRONT, false);
        }
    }
}

// ---- Camera device and run parameters ----

void CTaskVisionHb::HandleSetCameraDeviceConfigReq(const unsigned char* payload, uint32_t length) {
    // Parsed first into local copies; the camera alone is changed by the checks that follow.
    const CameraDeviceRequest request = ParseCameraDeviceRequest(payload, length);
    const uint32_t onOff = request.onOff;
    const uint32_t frequency = request.frequency;
    uint32_t camera = request.camera;
    VisionRspCodeT code = VISION_RSP_OK;
    const int function = model_->GetVcFunc();
    if (function == VC_FUNC_SURVEY && onOff == 1 && CCameraModel::GetSurvCap() == 0) {
        VC_LOGE("camera id invalid, not support vision surv");
        camera = VC_CAMERA_NONE;
        code = VISION_RSP_NO_CAPABILITY;
    } else if (function == VC_FUNC_SURVEY) {
        int expected = CVcCommon::GetEnvInt("VC_SURV_CAMERA", VC_CAMERA_FRONT);
        // Any setting other than the bottom camera counts as front. With the setting absent, a
        // survey request for the bottom camera becomes front and is answered as invalid, yet still
        // takes effect.
        expected = expected == VC_CAMERA_BOTTOM ? VC_CAMERA_BOTTOM : VC_CAMERA_FRONT;
        if (camera != static_cast<uint32_t>(expected)) {
            VC_LOGE("camera id invalid, change it from %d to %d", static_cast<int>(camera), expected);
            camera = static_cast<uint32_t>(expected);
            code = VISION_RSP_INVALID;
        }
    } else if (function == VC_FUNC_STAKEOUT && onOff == 1) {
        if (camera != VC_CAMERA_FRONT && camera != VC_CAMERA_BOTTOM) {
            VC_LOGE("camera id invlaid: %d, set to bottom", static_cast<int>(camera));
            camera = VC_CAMERA_BOTTOM;
            // With stakeout capability 1 only the bottom camera serves, so a valid request for the
            // front one is moved to it and answered as lacking the capability.
            code = VISION_RSP_INVALID;
        } else if (CCameraModel::GetSoCap() == 1 && camera == VC_CAMERA_FRONT) {
            VC_LOGE("camera id invalid: %d, single so not support front camera", static_cast<int>(camera));
            camera = VC_CAMERA_BOTTOM;
            code = VISION_RSP_NO_CAPABILITY;
        }
    }
    model_->SetRunInCamera(onOff != 0);
    // Switching on during calibration leaves the camera parameters alone, and this code replaces
    // any set above. Switching off is not held back by a calibration.
    if (onOff == 1 && model_->IsCalibrating()) {
        code = VISION_RSP_CALIBRATING;
    } else {
        model_->SetCameraParas(static_cast<int>(onOff), static_cast<int>(frequency), static_cast<VcCameraId>(camera),
                               true);
    }
    unsigned char* frame = nullptr;
    // Carries the camera after correction, so the field book can see which one was chosen in place
    // of its own.
    const uint32_t frameLength = model_->getHbCmdGen().GenSwitchCameraRsp(code, SwitchCameraContentMsg{camera}, &frame);
    if (frameLength > 0) {
        SendMsgToHb(frame, static_cast<int>(frameLength));
    }
    // The answer is queued before the function is switched off, so it goes ahead of anything this
    // switch may send.
    if (onOff == 0) {
        tasks_->SwitchVcFunc(VC_FUNC_NONE, VISION_RSP_FUNC_SWITCH);
    }
}

void CTaskVisionHb::HandleRunParams(const unsigned char* payload, uint32_t length) {
    const std::optional<CameraParamsConfigMsg> params = ParseRunParams(payload, length);
    VisionRspCodeT code = VISION_RSP_OK;
    // A payload that did not parse is passed on as a null pointer, leaving the model to decide.
    // When it refuses, the calibration state picks between the two failure codes.
    if (!model_->UpdateVcRunParams(params ? &*params : nullptr)) {
        code = model_->IsCalibrating() ? VISION_RSP_CALIBRATING : VISION_RSP_FAIL;
    }
    SendCommonRspMsgSync(VISION_CMD_SET_RUN_PARAMS, 0, code);
}

// ---- Transparent algorithm messages ----

void CTaskVisionHb::HandleTransparentMsg(const std::shared_ptr<CCameraMsg>& msg, const unsigned char* payload,
                                         uint32_t length) {
    // Too short to hold an algorithm type, so it is dropped without an answer.
    if (length < 4) {
        return;
    }
    const uint32_t algoType = ReadLe32(payload);
    VC_LOGD("DispatchHbCommandInVisionTask: TransMsgType=%d", static_cast<int>(algoType));
    if (algoType == kAlgoVisionSet) {
        VC_LOGD("trans [100 - 0] to keyframe task");
        // Only the type 7 refusal below is answered here; forwarded messages leave any reply to
        // their receiver.
        tasks_->SendMsgToKeyframeTask(CCameraKeyFrameMsg{KEYFRAME_CMD_HB_CMD, msg, nullptr});
    } else if (algoType == kAlgoSetFeature && model_->IsVisionAlgoSwitchOn()) {
        VC_LOGD("Feature points set req not trans to phg, vision not finish");
        SendCommonRspMsgSync(VISION_CMD_ALGO_TRANS, static_cast<int>(algoType), VISION_RSP_ALGO_BUSY);
    } else {
        tasks_->SendMsgToPhg(msg);
    }
}

// ---- Stakeout set-up data ----

void CTaskVisionHb::HandleGetGnssExtrinsics(bool replyOnFailure) {
    double values[3] = {0, 0, 0};
    const int result = CPhgAdapter::instance()->PtrPhgLibGetGnssExtrinsics(values);
    if (result != 0) {
        VC_LOGE("get gnss extrinsics fail: %d", result);
        if (replyOnFailure) {
            SendCommonRspMsgSync(VISION_CMD_GET_GNSS_EXTRINSICS, 0, VISION_RSP_FAIL);
        }
        return;
    }
    VC_LOGI("send Gnss Extrinsics: %.3f, %.3f, %.3f", values[0], values[1], values[2]);
    unsigned char* frame = nullptr;
    const uint32_t length = model_->getHbCmdGen().GenGnssExtrinsicsMsg(values, &frame);
    if (length > 0) {
        SendMsgToHb(frame, static_cast<int>(length));
    }
}

void CTaskVisionHb::HandleGetImuCalibResult(bool replyOnFailure) {
    // Taken once into a local, so the callback that is checked is also the one that is called.
    const GetImuCalibResultFunc callback = model_->HostCallback(&VcHostCallbacks::getImuCalibResult);
    if (!callback) {
        VC_LOGE("get Imu calib result fail");
        if (replyOnFailure) {
            SendCommonRspMsgSync(VISION_CMD_GET_IMU_CALIB, 0, VISION_RSP_FAIL);
        }
        return;
    }
    // Zeroed first, since the callback reports no result: angles it does not set go out as 0.
    ImuCalibResult result{};
    callback(result);
    VC_LOGI("send Imu calib result: %.3f, %.3f, %.3f", result.angleX, result.angleY, result.angleZ);
    const double values[3] = {result.angleX, result.angleY, result.angleZ};
    unsigned char* frame = nullptr;
    const uint32_t length = model_->getHbCmdGen().GenImuCalibResultMsg(values, &frame);
    if (length > 0) {
        SendMsgToHb(frame, static_cast<int>(length));
    }
}

void CTaskVisionHb::HandleCameraParamDataQuery(const unsigned char* payload, uint32_t length) {
    const uint32_t camera = length >= 4 ? ReadLe32(payload) : 0;
    if (camera != VC_CAMERA_FRONT && camera != VC_CAMERA_BOTTOM) {
        SendCommonRspMsgSync(VISION_CMD_PARAM_DATA, 0, VISION_RSP_INVALID);
        return;
    }
    SendCameraParamData(camera, true);
}

// With replyOnFailure, used for a query, failures to get the parameters or build the frame are
// answered with a fail code. Without it, used at stakeout start, missing parameters give a
// not-calibrated status for that camera, and a frame that cannot be built is passed over silently.
void CTaskVisionHb::SendCameraParamData(uint32_t cameraId, bool replyOnFailure) {
    // Only logged: the query below still runs, and its result decides what is sent.
    if (!model_->HostCallback(&VcHostCallbacks::getCameraParam)) {
        VC_LOGE("m_GetCameraParamFunc is null");
    }
    const VisionRspCodeT notCalibrated =
        cameraId == VC_CAMERA_FRONT ? VISION_RSP_NOT_CALIBRATED : VISION_RSP_NOT_CALIBRATED_BOTTOM;
    const CameraParameters* parameters = model_->QueryCameraParam(static_cast<VcCameraId>(cameraId));
    if (parameters == nullptr) {
        if (replyOnFailure) {
            SendCommonRspMsgSync(VISION_CMD_PARAM_DATA, 0, VISION_RSP_FAIL);
        } else {
            SendCommonStatusMsgSync(VISION_STATUS_COMMON, notCalibrated);
        }
        return;
    }
    // A last extrinsics element of practically 0 marks parameters that exist but hold no
    // calibration; 1 passes, 0 does not. Even a query gets the not-calibrated status here, not a
    // fail answer.
    if (std::fabs(parameters->extrinsics[15]) < 1e-8) {
        SendCommonStatusMsgSync(VISION_STATUS_COMMON, notCalibrated);
        return;
    }
    std::ostringstream text;
    // This text serves only the log line further down; the frame is built from the binary copies.
    CCameraFileManager::FormatCameraParam(*parameters, " ", text);
    CameraParamsDataMsg data{};
    data.cameraId = cameraId;
    data.width = parameters->width;
    data.height = parameters->height;
    data.modelType = parameters->type;
    // The sizes are those of the destination arrays, so the arrays in CameraParameters must be at
    // least as large and have the same element type.
    std::memcpy(data.intrinsics, parameters->intrinsics, sizeof data.intrinsics);
    std::memcpy(data.distortion, parameters->distortion, sizeof data.distortion);
    std::memcpy(data.extrinsics, parameters->extrinsics, sizeof data.extrinsics);
    unsigned char* frame = nullptr;
    const uint32_t length = model_->getHbCmdGen().GenCameraParamDataMsg(data, &frame);
    if (length == 0) {
        if (replyOnFailure) {
            SendCommonRspMsgSync(VISION_CMD_PARAM_DATA, 0, VISION_RSP_FAIL);
        }
        return;
    }
    VC_LOGI("send camera params to hb: %d - %s", static_cast<int>(cameraId), text.str().c_str());
    SendMsgToHb(frame, static_cast<int>(length));
}

// ---- Inner commands and camera switches ----

void CTaskVisionHb::DispatchInnerHbCmd(const CCameraMsg& msg) {
    if (msg.Size() < 4) {
        VC_LOGE("msg data len size error");
        return;
    }
    const uint32_t id = ReadLe32(msg.GetDataAddr());
    VC_LOGD("cmd id = %d", static_cast<int>(id));
    if (id == VISION_CMD_PARAM_FILE_FRONT || id == VISION_CMD_PARAM_FILE_BOTTOM) {
        HandleCameraParamFileQuery(id);
    } else if (id == VC_INNER_CMD_WIFI_LOST && model_->GetVcFunc() != VC_FUNC_NONE) {
        VC_LOGI("wifi disconnect timeout, switchoff func");
        model_->SetCameraParas(0, 0, VC_CAMERA_NONE, true);
        tasks_->SwitchVcFunc(VC_FUNC_NONE, VISION_RSP_LINK_LOST);
    }
}

// Tells the field book first and then the host. The host callback runs in the middle of message
// handling, so a slow one delays the queue, and it is called even when no frame could be built.
void CTaskVisionHb::HandleCameraSwitchTo(const CCameraMsg& msg) {
    if (msg.Size() < 4) {
        return;
    }
    const uint32_t camera = ReadLe32(msg.GetDataAddr());
    unsigned char* frame = nullptr;
    const uint32_t length = model_->getHbCmdGen().GenCameraSwitchStatusMsg(VISION_RSP_OK, camera, &frame);
    VC_LOGD("send CameraSwitchTo To Hb: cameraId=%d", static_cast<int>(camera));
    if (length > 0) {
        SendMsgToHb(frame, static_cast<int>(length));
    }
    if (const CameraSwitchFinishFunc finished = model_->HostCallback(&VcHostCallbacks::cameraSwitchFinish)) {
        finished(static_cast<VcCameraId>(camera));
    }
}

}  // namespace vc
