#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "core/blocking_queue.h"
#include "core/camera_msg.h"
#include "core/camera_task_base.h"
#include "core/vc_task_interface.h"
#include "model/camera_model.h"
#include "model/vision_records.h"

namespace vc {

// What a field-book raw log request asks for.
struct RawLogRequest {
    CameraRawLogSet set;
    bool calibration;
};

// The request in a payload of `length` bytes; none for fewer than 4.
// VISION_CALIB_LOG_COLOR (1 colour, else gray) sets a calibration log's type.
std::optional<RawLogRequest> ParseRawLogRequest(const unsigned char* payload, uint32_t length);

// Sizes the raw image log works with; the defaults are the device's.
struct RawLogLimits {
    uint64_t requiredFreeBytes = 0x40000000;  // free record space a log needs to start (1 GiB)
    uint64_t fileBytes = 0xC0000000;          // a normal log rolls to a new file from here (3 GiB)
    uint64_t calibBytes = 450ull << 20;       // a calibration log stops from here (450 MiB)
    int waitMs = 2000;                        // the thread's longest wait for a message
};

// The raw image log of a survey, on its thread "CameraFileW": starts and
// stops logs on field-book requests and inner switches, frees record space
// before a log starts, and writes the log files ("<time>.bag" under the raw
// folder, calibration logs "calib_f_"/"calib_b_" first): an optional
// dead-reckoning configuration record, then fusion and camera frame
// records, each behind a 16-byte record head. Every start and stop is
// reported to the field book.
class CTaskRawLog : public CCameraTaskBase {
public:
    CTaskRawLog(CVcTaskInterface* tasks, const std::shared_ptr<CCameraModel>& model, const RawLogLimits& limits = {});
    ~CTaskRawLog() override;

    int Start() override;
    // Also wakes the thread, so that StopTask need not wait out its wait.
    void Stop() override;
    void HandleTask() override;

    // Queued while the task runs, dropped otherwise.
    void PutMsg(const std::shared_ptr<CCameraMsg>& msg);

    // Name of the open log file (no folder), empty without one.
    std::string FileName() const;

protected:
    // Closes an open file without a report.
    void AfterJoin() override;

private:
    void Dispatch(const std::shared_ptr<CCameraMsg>& msg);
    // A field-book request: its payload and the bytes it holds.
    void HandleRawLogRequest(const unsigned char* payload, uint32_t length);
    void HandleInnerSwitch(const RecordSwitch& sw);

    bool StartLogRaw();
    bool CheckDiskWhenCreateRawLog(uint64_t& freeSize);
    bool CreateRawImgLogFile();
    bool CloseRawImgLogFile();
    // Closes the file and reports the stop with the code.
    void CloseLogRaw(VisionRspCodeT code);
    void ReportStart(VisionRspCodeT code, uint64_t freeSize = 0, const std::string& name = {});
    void SignalHost(bool on) const;

    void WriteFusionLog(const unsigned char* record, size_t size);
    void WriteRawCameraLog(const CCameraMsg& frame);

    CVcTaskInterface* tasks_;
    std::shared_ptr<CCameraModel> model_;
    const RawLogLimits limits_;
    BlockingQueue<std::shared_ptr<CCameraMsg>> queue_;

    mutable std::mutex fileMutex_;
    FILE* file_ = nullptr;
    std::string fileName_;
    bool calibration_ = false;
    bool fusionValid_ = false;
};

}  // namespace vc
