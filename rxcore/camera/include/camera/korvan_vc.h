#pragma once

// The main program's bridge to the camera library and the camera hardware
// layer: starts and stops both, answers the library's host callbacks (record
// space, GPS time, calibration records, camera switching, rover information,
// IMU calibration angles), turns the library's switching decisions into
// hardware calls, stamps every captured frame with its GPS time and feeds the
// stakeout video stream.

#include <sys/time.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "camera/vc_controller.h"
#include "camera/vc_lib_table.h"
#include "config/devinfo_format.h"

namespace camera {

// The two clocks of the image time: wall clock and system counter, both in
// microseconds. The hardware layer stamps frames with the system counter.
struct VcClock {
    long long (*wallUs)();
    long long (*sysCounterUs)();
};
// gettimeofday and CKorvanHal::GetCurrSysCounter.
VcClock SystemClock();

// Camera numbering: the library's ids (1 front, 2 bottom) and the hardware
// layer's indices (1 front, 0 bottom); anything else is no camera (0, -1).
vc::VcCameraId CameraIdOfIndex(int index);
int IndexOfCameraId(int cameraId);

}  // namespace camera

class CKorvanVc {
public:
    // The controller may be none: the bridge then answers from its own state.
    explicit CKorvanVc(IVcController* controller, const camera::VcLibTable& lib = camera::ProductionVcLib(),
                       camera::VcClock clock = camera::SystemClock());
    ~CKorvanVc();
    CKorvanVc(const CKorvanVc&) = delete;
    CKorvanVc& operator=(const CKorvanVc&) = delete;

    // ---- Start and stop ----
    // Starts the hardware layer and the library and registers the callbacks;
    // 0, or -1 when the library did not start (then nothing is registered).
    int InitCamera();
    void StopCamera();
    // Before the algorithm library starts: the library's paths and
    // capabilities, the calibration records, the start options' key-frame
    // folder and front camera parameters.
    void InitVcPhgParam(PhgLibInitOptions& options);
    // After it started: keeps the front camera parameters it refined and
    // frees the option copies.
    void UpdateVcPhgParam(PhgLibInitOptions& options);

    // ---- Calibration records ----
    // Takes a calibration the library or the algorithm library computed into
    // the camera's record, the device information block and the library's
    // parameter file; false when the block could not be written.
    bool UpdateCameraCalibParam(DevCamera_t camera, const CameraParameters& received, CameraParameters* stored);
    bool UpdateCameraCalibParam_f(const CameraParameters& received);
    bool UpdateCameraCalibParam_b(const CameraParameters& received);
    static void LogCameraParam(DevCamera_t camera, const CameraParameters& record);
    const CameraParameters& FrontRecord() const { return *front_; }
    const CameraParameters& BottomRecord() const { return *bottom_; }

    // ---- Forwarding to the library ----
    void RunInMainProcess();
    void LogFusionData(int kind, const char* data, int length);
    void SetWifiLostMsg();
    // GPS time of week of the last fusion or raw IMU record, ms.
    void SetLastFusionGpstow(uint32_t gpsTowMs) { lastFusionGpstow_ = gpsTowMs; }
    // The library calls that need no bridge object.
    using Lib = const camera::VcLibTable&;
    static long DelVcCurDebugFiles(Lib lib = camera::ProductionVcLib());
    static std::string GetVcKeyframePath(Lib lib = camera::ProductionVcLib());
    static void InformClearDisk(Lib lib = camera::ProductionVcLib());
    static void InformRecordDiskFull(Lib lib = camera::ProductionVcLib());
    static bool IsVcRecording(Lib lib = camera::ProductionVcLib());

    // ---- Cameras, switching and image time (the library's callbacks) ----
    bool SwitchFunc(vc::VcFunctionT function, const vc::FuncSwitchParam& param);
    void SwitchCamera(const vc::VcCameraSwitchParam& param);
    void SwitchOffAnotherCamera(vc::VcCameraId cameraId);
    void SwitchImgRawLog(const vc::VcRawLogParam& param);
    bool AddCameraForSurv();
    bool AddCameraForSo(const vc::FuncSwitchParam& param);
    static bool GetSoCameraConfig(vc::VcCameraId camera, _camera_config* capture, GstCameraConfig* video);
    // The hardware layer's frame: its camera id and times stamped, then to
    // the library and, during stakeout, to the video stream.
    void OnImage(_image_info& frame);
    // captureTime's seconds hold the trigger's system counter on entry and
    // the trigger's wall-clock time on return; gpsTimeUs gets the image's
    // GPS time of week.
    void adjustImageTime(timeval& captureTime, int64_t& gpsTimeUs, unsigned sequence, unsigned exposure);
    void UpdateVideoInfo(const GstSrcData& source);
    bool IsVideoStreaming() const { return videoStreaming_; }
    bool AddAhead() const { return addAhead_; }

private:
    void RegisterCallbacks();
    void SetTrigger(int mode, int freq);
    int VcSurvCap() const;
    int VcSoCap() const;
    // Adds the camera; false, logged, when the hardware layer refuses it.
    static bool AddCamera(const _camera_config& config);
    // Builds the stakeout records of a camera when missing and fills them.
    void PrepareSoCamera(vc::VcCameraId camera, const vc::FuncSwitchParam& param);
    void LoadCalibRecord(DevCamera_t camera, CameraParameters& record);

    std::unique_ptr<CameraParameters> front_;
    std::unique_ptr<CameraParameters> bottom_;
    IVcController* controller_;
    std::shared_ptr<CDeviceInfoStore> devInfo_;
    CRtkCfg* rtkCfg_;
    std::unique_ptr<_camera_config> bottomCapture_;
    std::unique_ptr<_camera_config> frontCapture_;
    std::unique_ptr<GstConfigData> bottomVideo_;
    std::unique_ptr<GstConfigData> frontVideo_;
    std::atomic<bool> videoStreaming_{false};
    std::mutex cameraMutex_;
    std::atomic<uint32_t> lastFusionGpstow_{0};
    std::atomic<bool> addAhead_{true};
    const camera::VcLibTable& lib_;
    const camera::VcClock clock_;
};
