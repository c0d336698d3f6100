#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <opencv2/core.hpp>
#include <string>
#include <type_traits>
#include <vector>

#include "core/camera_msg.h"
#include "hb/hb_cmd_gen.h"
#include "image/image_convert.h"
#include "keyframe/keyframe_msg.h"
#include "model/vision_records.h"
#include "project/project_manager.h"
#include "visbridge/vc_host.h"

namespace vc {

// What vc_status.txt records: which long operations run.
struct VcStatusInfo {
    bool keyframe = false;
    bool raw = false;
    bool calib = false;
    bool calibCheck = false;
};

// Counters the capture and key-frame tasks keep in the model.
struct FrameCounters {
    std::atomic<uint32_t> survFrames{0};    // frames the survey capture task took
    std::atomic<uint32_t> rawLogFrames{0};  // frames sent to the raw image log
    std::atomic<uint32_t> keyFrames{0};     // frames the key-frame task took
    std::atomic<uint32_t> lastSequence{0};  // sequence of the last frame message built
};

// The camera library's shared run state, one per library, held by every
// task: the host callbacks, the vision function and camera, the field
// book's switches and capabilities, tuning from the environment, the raw
// image log settings and run states (mirrored in vc_status.txt), the photo
// feed map, the dead-reckoning configuration, and the owned frame builder,
// image converter and project store. It decides which frames go where,
// makes thumbnails, names key-frame files and builds ready-to-send camera
// messages.
//
// Switches, flags, camera values and raw log settings are atomics; tuning,
// resize and exposure values and the UDP target are plain values written at
// start or by the command task. The status file, the feed map and the
// dead-reckoning block have a mutex each.
class CCameraModel {
public:
    CCameraModel();
    ~CCameraModel();
    CCameraModel(const CCameraModel&) = delete;
    CCameraModel& operator=(const CCameraModel&) = delete;

    // At every start: both switches off, tuning from the environment
    // (VISION_CAMERA_REPORT_PHOTO_SAMPLE_RATIO, VISION_KEY_FRAME_TO_HB_INTERVAL,
    // VISION_IMG_TO_PHG_RATIO, VISION_JPEG_QUALITY_COMPRESS_PARAM; a value
    // that holds no int keeps the default, with a warning).
    void InitCameraParams();

    // The host registers its callbacks through the library's setters while
    // the tasks run: a slot is copied under the lock and called outside it.
    template <class Func>
    Func HostCallback(Func VcHostCallbacks::*slot) const {
        const std::lock_guard lock(callbacksMutex_);
        return callbacks_.*slot;
    }
    template <class Func>
    void SetHostCallback(Func VcHostCallbacks::*slot, std::type_identity_t<Func> func) {
        const std::lock_guard lock(callbacksMutex_);
        callbacks_.*slot = std::move(func);
    }

    // ---- Plain state ----

    void SetVcFunc(int function) { function_ = function; }
    int GetVcFunc() const { return function_; }
    void SetCameraId(int cameraId) { cameraId_ = cameraId; }
    int GetCameraId() const { return cameraId_; }
    int GetRecCameraId() const { return rawLogCamera_; }
    bool IsCameraFuncOn() const { return cameraOn_ > 0; }
    bool isSendPhotoToHb() const { return thumbSwitch_ == 1; }
    void SetPicUploadSwitch(int on);
    bool IsVisionAlgoSwitchOn() const { return visionSwitch_ == 1; }
    bool IsRawRecording() const { return rawRecording_; }
    bool IsCalibrating() const { return calibrating_; }
    bool IsCalibChecking() const { return calibChecking_; }
    bool IsRunInCamera() const { return runInCamera_; }
    void SetRunInCamera(bool on) { runInCamera_ = on; }
    bool IsHandHasProj() const { return handHasProjects_; }
    bool IsHandHasPcl() const { return handHasPointClouds_; }
    void SetUdpInfo(const std::string& ip, int frontPort, int bottomPort);
    void GetUdpInfo(std::string& ip, int& frontPort, int& bottomPort) const;

    int KeyframeToHbInterval() const { return keyframeToHbInterval_; }
    int JpegQuality() const { return jpegQuality_; }
    uint32_t RawLogRecordType() const { return rawLogRecordType_; }
    uint32_t RawLogWritePeriodMs() const { return rawLogPeriodMs_; }
    FrameCounters& Counters() { return counters_; }

    // The device's capabilities and serial number, from the host's start.
    static void SetFuncCap(int soCap, int survCap);
    static int GetSoCap() { return soCap_; }
    static int GetSurvCap() { return survCap_; }
    static void SetSerialNum(const std::string& serialNum);
    static std::string GetSerialNum();
    // Set whenever a camera is switched on; the orchestrator's buffer
    // release reads and clears it.
    static bool IsMalloc() { return isMalloc_; }
    static void ClearMalloc() { isMalloc_ = false; }

    CHbCmdGen& getHbCmdGen() { return hbCmdGen_; }
    const CImageConvert& getImageConvert() const { return imageConvert_; }
    // The library's one project store; the key-frame task and the
    // orchestrator work on it through the model.
    CProjectManager& getProjManager() { return projManager_; }
    void convertAndCorrectImage(const cv::Mat& in, cv::Mat& out) const {
        imageConvert_.convertAndCorrectImage(in, out);
    }

    // ---- Camera and field-book switches ----

    // Stores on/off, frequency and camera; with notifyHost the host's
    // SwitchCamera callback gets the camera (0 when off).
    void SetCameraParas(int onOff, int frequency, VcCameraId cameraId, bool notifyHost);
    // Camera, thumbnails and the visual odometer off; always true.
    bool PauseCamera();
    // Back on, only when the camera ran before the pause; always true.
    bool ResumeCamera();
    void SetHandVer(int version);
    // A field-book request; returns its on value (-1 for no record).
    int SetRawLogSwitchParas(const CameraRawLogSet* set, int length);
    // An inner switch: off, or calibration logging once a second; 0, or -1
    // for no record.
    int SetRawLogSwitchParas(const RecordSwitch* sw, int length);
    // False, changing nothing, when thumbnails are asked for during a
    // calibration (or for no record).
    bool UpdateVcRunParams(const CameraParamsConfigMsg* params);

    // ---- Frame routing ----

    bool IsImg2Phg(int cameraId, int frameNumber) const;
    bool IsImg2Hb(int cameraId, int frameNumber) const;
    // True at most once per write period; remembers the frame's time then.
    bool IsImg2RawFile(int cameraId, unsigned long frameTimeMs);

    // ---- Files and pictures ----

    // A JPEG thumbnail of the pixels (OpenCV element type `type`): a third of
    // the frame, or the field book's size limited to the frame's.
    void EncodedRawDataAndResize(char* pixels, int width, int height, int type, std::vector<uint8_t>& jpeg) const;
    // "<gpsTow>[_<index>]<suffix>"; the index only from 1 on.
    static std::string BuildFileName(int index, long gpsTow, const std::string& suffix);

    // ---- Camera messages (empty when no message could be built) ----

    // One zero byte more than a positive size; no buffer for size <= 0.
    std::shared_ptr<CCameraMsg> AllocCameraMsg(int size, int type) const;
    std::shared_ptr<CCameraMsg> GenCameraMsg(const void* data, int size, int type) const;
    // Finished field-book frames (camera message type 4).
    std::shared_ptr<CCameraMsg> GenCommonStatusMsg(VisionStatusMsgT status, VisionRspCodeT code);
    std::shared_ptr<CCameraMsg> GenStartRawFileStatusMsg(VisionRspCodeT code, unsigned long freeBytes,
                                                         const std::string& rawFileName);
    std::shared_ptr<CCameraMsg> GenStopRawFileStatusMsg(VisionRspCodeT code);
    std::shared_ptr<CCameraMsg> GenStartKeyframeStatusMsg(VisionRspCodeT code, unsigned long freeBytes,
                                                          const std::string& projectId,
                                                          const std::string& projectAlias);
    std::shared_ptr<CCameraMsg> GenStopKeyframeStatusMsg(VisionRspCodeT code);
    std::shared_ptr<CCameraMsg> GenCommonRspMsg(int command, int sub, int code);
    // A key-frame queue element of the given kind carrying RecordSwitch
    // {off, code} (camera message type 9), without key-frame data.
    CCameraKeyFrameMsg GenSwitchOffKeyframeMsg(VisionRspCodeT code, KeyFrameCmdT kind) const;
    // Logs the frame sequence of the camera message a dropped key-frame queue
    // element carries (nothing without one). Fits the key-frame queue's
    // discard callback but is not installed: the key-frame task reports its
    // drops itself, with the frame's GPS time.
    static void DiscardOldKeyframeMsg(const CCameraKeyFrameMsg& element, const std::string& queueName);
    // Logs a dropped camera message as the tasks do, under the adapter's
    // name (nothing for an empty element). Fits a camera message queue's
    // discard callback but is not installed: the tasks report their own drops.
    static void DiscardOldCameraMsg(const std::shared_ptr<CCameraMsg>& element, const std::string& queueName);
    // A project operation's result (RetProjT 0 to 3) as a response code:
    // 0, 1000, 201, 1001; anything else 1000.
    static VisionRspCodeT TransProjOperCode(int result);

    // ---- Run states, mirrored in {app}/vc_status.txt ----

    void StoreStatus();
    // Members present in the file replace the caller's values; false for a
    // missing or damaged file.
    bool LoadStatus(VcStatusInfo& info);
    // Each rewrites the file when the value changes.
    void SetVisionAlgoSwitch(int value);
    void SetRawRecording(bool on);
    void SetCalibrating(bool on);
    void SetCalibChecking(bool on);

    // ---- Dead-reckoning configuration: the last one the host logged ----

    void SetDrCfg(const char* data, unsigned size);
    // Writes it as a record (type 17) to a raw image log file; nothing
    // before the first one.
    void WriteDrcfgData(FILE* file);

    // ---- Photo feed: frames handed to the algorithm library, by GPS time ----

    // Keeps at most 50 photos while key frames run, else 20, dropping the
    // oldest first.
    void AddCameraMsgToFeedMsgMap(int gpsTow, const std::shared_ptr<CCameraMsg>& photo);
    // The photo of that time, removed with every older one; empty (nothing
    // removed) when there is none.
    std::shared_ptr<CCameraMsg> RemoveCameraMsgFromFeedMapByGpstow(unsigned gpsTow);
    void ClearCameraMsgInFeedMap();

    // ---- Camera calibration ----

    // Runs the algorithm library's calibration with the camera paused: the
    // library's result (0 success, -14 no library), -3 without the camera's
    // initial parameter file (camera untouched), -2 without the host's
    // UpdateCameraCalibParam callback. Only a successful run's record, which
    // starts zeroed, reaches the host.
    int CalibCalc(VcCameraId cameraId, const std::string& markPath, const std::string& rawPath);
    bool IsCameraCalibrated(VcCameraId cameraId);
    // The host's record of the camera; null when it has none or no callback
    // is registered.
    CameraParameters* QueryCameraParam(VcCameraId cameraId) const;
    static bool IsCalibrated(const CameraParameters& parameters);

private:
    template <class Build>
    std::shared_ptr<CCameraMsg> HbFrameMsg(uint32_t length, Build&& build);
    // Stores a run state and rewrites the status file when it changed.
    void ChangeState(std::atomic<bool>& state, bool on);

    static inline std::atomic<int> survCap_{0};
    static inline std::atomic<int> soCap_{0};
    static inline std::atomic<bool> isMalloc_{false};

    mutable std::mutex callbacksMutex_;
    VcHostCallbacks callbacks_;

    std::atomic<int> function_{VC_FUNC_NONE};
    std::atomic<int> cameraId_{VC_CAMERA_FRONT};
    std::string udpIp_;
    int udpFrontPort_ = 0;
    int udpBottomPort_ = 0;
    std::atomic<int> cameraOn_{0};
    std::atomic<int> frequency_{10};
    std::atomic<uint32_t> thumbSwitch_{0};
    std::atomic<uint32_t> visionSwitch_{0};

    int imgToHbRatio_ = 2;
    int keyframeToHbInterval_ = 10;
    int imgToPhgRatio_ = 2;
    int resizeWidth_ = 0;
    int resizeHeight_ = 0;
    uint32_t exposureGain_ = 0;
    uint32_t exposureTime_ = 0;
    int jpegQuality_ = 95;

    std::atomic<uint32_t> rawLogPeriodMs_{1000};
    std::atomic<uint32_t> rawLogRecordType_{3};
    std::atomic<int> rawLogCamera_{VC_CAMERA_FRONT};
    std::atomic<uint64_t> rawLogLastWriteMs_{0};

    std::atomic<bool> rawRecording_{false};
    std::atomic<bool> calibrating_{false};
    std::atomic<bool> calibChecking_{false};
    std::atomic<bool> runInCamera_{false};
    std::atomic<bool> handHasProjects_{false};
    std::atomic<bool> handHasPointClouds_{false};

    FrameCounters counters_;

    CHbCmdGen hbCmdGen_;
    CImageConvert imageConvert_;
    CProjectManager projManager_;

    std::mutex statusMutex_;

    std::mutex feedMutex_;
    std::map<int32_t, std::shared_ptr<CCameraMsg>> feedMsgMap_;

    std::mutex drCfgMutex_;
    std::vector<char> drCfg_;
};

}  // namespace vc
