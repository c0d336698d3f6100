#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/blocking_queue.h"
#include "core/camera_msg.h"
#include "core/camera_task_base.h"
#include "core/vc_task_interface.h"
#include "hb/hb_send_photo_helper.h"
#include "hb/hb_transfer_interface.h"
#include "model/camera_model.h"

namespace vc {

// The vision link's command task "VisionMsgHandle": takes the field book's
// commands (forwarded by the listener), finished frames, photos and inner
// commands from its queue "HbMsgQueue", answers each command at once with a
// response frame and passes frames on to the link's sender. It also drains
// the algorithm library's postbox ring on every turn.
class CTaskVisionHb : public CCameraTaskBase {
public:
    static constexpr const char* kProtocolVersion = "3.3";
    static constexpr size_t kUploadBufferSize = 8388608;
    static constexpr long kThumbnailMaxAgeUs = 100000;

    CTaskVisionHb(CVcTaskInterface* tasks, const std::shared_ptr<CCameraModel>& model,
                  const std::shared_ptr<CHbTransferInterface>& transfer);
    ~CTaskVisionHb() override;

    int Start() override;
    void HandleTask() override;

    // Always queued (commands, the link-lost notice).
    void PutMsg(const std::shared_ptr<CVcMsg>& msg);
    // Queued only while the upload link is up; false when dropped.
    bool PutMsgToHb(const std::shared_ptr<CVcMsg>& msg);
    // A finished frame, copied by the sender.
    void SendMsgToHb(const unsigned char* frame, int length);
    void SendCommonRspMsgSync(int command, int sub, int code);
    void SendCommonStatusMsgSync(VisionStatusMsgT kind, VisionRspCodeT code);

    // One message as the worker handles it (public for the fuzz target).
    void DispatchVisionHbMsg(const std::shared_ptr<CVcMsg>& msg);

private:
    void DispatchCameraMsg(const std::shared_ptr<CCameraMsg>& msg);
    void DispatchHbCommandInVisionTask(const std::shared_ptr<CCameraMsg>& msg);
    void DispatchInnerHbCmd(const CCameraMsg& msg);
    void HandleCameraSwitchTo(const CCameraMsg& msg);
    // A finished frame in a camera message: the bytes its head names.
    void SendFrameMsg(const CCameraMsg& msg);

    void HandleStartReq(const unsigned char* payload, uint32_t length);
    void SendHelloResp(VisionRspCodeT code);
    void StartVcSurvey();
    void StartVcStakeout();
    void HandleSetCameraDeviceConfigReq(const unsigned char* payload, uint32_t length);
    void HandleRunParams(const unsigned char* payload, uint32_t length);
    void HandleTransparentMsg(const std::shared_ptr<CCameraMsg>& msg, const unsigned char* payload, uint32_t length);
    void HandleGetGnssExtrinsics(bool replyOnFailure);
    void HandleGetImuCalibResult(bool replyOnFailure);
    void HandleCameraParamDataQuery(const unsigned char* payload, uint32_t length);
    void SendCameraParamData(uint32_t cameraId, bool replyOnFailure);

    // ---- Calibration and accuracy check runs ----

    void HandleCalibrationReq(uint32_t command, const unsigned char* payload, uint32_t length);
    void HandleCalibAccuracyCheckReq(uint32_t command, const unsigned char* payload, uint32_t length);
    // The mark file's path, or none after answering the refusal.
    std::optional<std::string> CalibMarkPath(uint32_t command, const std::string& mark, const char* what);
    void StartRun(std::function<void()> run);
    void RunCalibration(VcCameraId camera, const std::string& markPath, const std::string& rawPaths);
    void RunAccuracyCheck(const std::string& markPath);

    // ---- Photo, project and file downloads ----

    void DispatchUploadPictureMsg(const CCameraMsg& msg);
    // Fills the upload record with the frame's JPEG; its data length stays 0
    // when nothing is to be sent.
    void PackThumbJpgToHb(const CCameraMsg& msg, bool isKeyFrame);
    void CheckPutRawMsgToUploadQueueFromBuffMsg(const unsigned char* payload, uint32_t length);
    // 0 sent, 1 not openable or no name, 2 bad size, 1000 transfer failed.
    int SendBufferDiskKeyFrameToHb(const std::string& name, const std::string& path);
    void HandleDownloadKeyframeReq(const unsigned char* payload, uint32_t length);
    void HandleDownloadProjectListReq();
    void HandleProjectReq(uint32_t command, const unsigned char* payload, uint32_t length);
    void HandleExportProjectReq(const unsigned char* payload, uint32_t length);
    void HandleDownloadImgGroupInfo(const unsigned char* payload, uint32_t length);
    int DownloadImgGroupInfo(const std::string& projectId);
    void SendImgGroupInfo(const std::string& projectId, const char* data, size_t length);
    void HandleCameraParamFileQuery(uint32_t command);
    CameraUploadMsg& UploadRecord() { return *reinterpret_cast<CameraUploadMsg*>(upload_.data()); }
    // Sends the frame `build` makes into the shared builder's own buffer.
    void SendBuilt(const std::function<uint32_t(unsigned char**)>& build);

    CVcTaskInterface* tasks_;
    std::shared_ptr<CCameraModel> model_;
    std::shared_ptr<CHbTransferInterface> transfer_;
    BlockingQueue<std::shared_ptr<CVcMsg>> queue_;
    std::unique_ptr<CHbSendPhotoHelper> photoSender_;
    std::vector<unsigned char> upload_;
    std::vector<uint8_t> jpeg_;
    std::thread calibThread_;
};

}  // namespace vc
