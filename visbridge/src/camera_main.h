#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "camhal/camera_hal.h"
#include "capture/task_capture.h"
#include "core/vc_task_interface.h"
#include "hb/task_vision_hb.h"
#include "hb/task_wifi_listen.h"
#include "keyframe/task_key_frame.h"
#include "model/camera_model.h"
#include "phg/camera_phg.h"
#include "rawlog/task_raw_log.h"
#include "visbridge/vc_host.h"

namespace vc {

// The one object that owns and connects the camera library's work: the run
// model (with the project store), the capture task of the vision function in
// force, the key-frame and raw image log tasks and the photogrammetry
// bridge. Tasks reach each other only through it (CVcTaskInterface). It has
// no thread: its operations run on their callers' threads (host threads and
// the tasks). Created by the library's first start, it lives until process
// exit. The field book's listener and command task run from Start to
// StopTasks.
class CCameraMain : public CVcTaskInterface {
public:
    // The orchestrator, or null while it has not been created.
    static CCameraMain* Get();
    // Creates the orchestrator on the first call; later calls return it.
    static CCameraMain& Create();

    ~CCameraMain() override;

    // ---- Library start and stop ----

    // Run parameters, the bridge; 0.
    int Start();
    // Tells the tasks to end without waiting; 0.
    int Stop();
    // Joins the task threads and closes an open raw image log; 0.
    int StopTasks();

    // ---- Steps of a function change ----

    void StartSurvey();
    void StopSurvey();
    void StopSurveyTasks();
    void StartStakeout();
    void StopStakeout() {}
    void StopStakeoutTasks() {}

    // ---- Host requests ----

    // Stop recording with code 10 or 12.
    void InformRecordDiskFull();
    void InformClearDisk();
    // Frees record space: raw image logs unless one is written, then
    // projects unless key frames run. 0 for a request of 0 bytes.
    unsigned long DelVcRecordFiles(unsigned long bytes);
    bool IsVcRecording() const;
    int64_t GetRecordStopThreshold() const;
    // Hand the frame or video record to the capture task in force, on the
    // caller's thread; nothing without one.
    void UpdateImageData(const _image_info& frame);
    void UpdateVideoInfo(const VcVideoInfoParam& video);
    // Releases the pool's large buffers once the camera was on, then off.
    void FreeSTLMsg();
    // A record of the algorithm input dump (kind 17: the dead-reckoning
    // configuration, kept) toward the raw image log during survey.
    void LogFusionData(int kind, const char* data, int length);
    void LogFusionData(const char* head, int headLength, const char* data, int length);
    void SendWifiHeartBeat();
    void CameraSwitchTo(VcCameraId camera);
    void SetWifiLostMsg();

    // ---- Host callbacks, moved into the run model ----

    void SetGetRecordDirFreeSizeFunc(GetRecordDirFreeSizeFunc func) {
        model_->SetHostCallback(&VcHostCallbacks::getRecordDirFreeSize, std::move(func));
    }
    void SetUpdateCameraCalibParamFunc(UpdateCameraCalibParamFunc func) {
        model_->SetHostCallback(&VcHostCallbacks::updateCameraCalibParam, std::move(func));
    }
    void SetGetCameraParamFunc(GetCameraParamFunc func) {
        model_->SetHostCallback(&VcHostCallbacks::getCameraParam, std::move(func));
    }
    void SetGetRoverInfoFunc(GetRoverInfoFunc func) {
        model_->SetHostCallback(&VcHostCallbacks::getRoverInfo, std::move(func));
    }
    void SetGetCurGpsTowFunc(GetCurGpsTowFunc func) {
        model_->SetHostCallback(&VcHostCallbacks::getCurGpsTow, std::move(func));
    }
    void SetSwitchCameraFunc(SwitchCameraFunc func) {
        model_->SetHostCallback(&VcHostCallbacks::switchCamera, std::move(func));
    }
    void SetStartVcFunc(StartVcFunc func) { model_->SetHostCallback(&VcHostCallbacks::startVc, std::move(func)); }
    void SetGetImuCalibResultFunc(GetImuCalibResultFunc func) {
        model_->SetHostCallback(&VcHostCallbacks::getImuCalibResult, std::move(func));
    }
    void SetSwitchImgRawLogFunc(SwitchImgRawLogFunc func) {
        model_->SetHostCallback(&VcHostCallbacks::switchImgRawLog, std::move(func));
    }
    void SetCameraSwitchFinishFunc(CameraSwitchFinishFunc func) {
        model_->SetHostCallback(&VcHostCallbacks::cameraSwitchFinish, std::move(func));
    }

    // ---- CVcTaskInterface ----

    void SendMsgToRawLogTask(const std::shared_ptr<CCameraMsg>& msg) override;
    void SendMsgToKeyframeTask(CCameraKeyFrameMsg&& msg) override;
    void SendMsgToHb(const std::shared_ptr<CVcMsg>& msg) override;
    void SendMsgToHb(const unsigned char* frame, int length) override;
    void SendMsgToPhg(const std::shared_ptr<CCameraMsg>& msg) override;
    void SendHbCmdMsg(const std::shared_ptr<CVcMsg>& msg) override;
    void StopRawImgLog(VisionRspCodeT code) override;
    void SwitchOffKeyframe(VisionRspCodeT code) override;
    void SwitchVcFunc(VcFunctionT function, VisionRspCodeT code) override;

    const std::shared_ptr<CCameraModel>& Model() const { return model_; }
    CTaskWifiListen& Listener() { return *listener_; }
    // The capture task in force; a frame handler holds its own share.
    std::shared_ptr<CTaskCapture> CaptureTask() const;

private:
    CCameraMain();
    void NotifyHost(VcFunctionT function, const FuncSwitchParam& param) const;
    void ReplaceCapture(VcFunctionT function);

    std::shared_ptr<CCameraModel> model_;
    void SetCaptureTask(std::shared_ptr<CTaskCapture> task);

    // Taken once per frame, so a frame in progress keeps the task it found.
    // A mutex held only for the copy (ThreadSanitizer cannot see the lock
    // bit of libstdc++'s atomic shared pointer).
    mutable std::mutex captureMutex_;
    std::shared_ptr<CTaskCapture> capture_;
    std::unique_ptr<CTaskKeyFrame> keyFrame_;
    std::unique_ptr<CTaskRawLog> rawLog_;
    std::unique_ptr<CTaskWifiListen> listener_;
    std::unique_ptr<CTaskVisionHb> visionHb_;
    std::unique_ptr<CCameraPhg> phg_;
};

}  // namespace vc
