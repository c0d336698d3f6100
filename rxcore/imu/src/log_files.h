#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

#include "devutil/phg_lib.h"
#include "imu/tilt_calc.h"

namespace aht {
class thread_task;
}

namespace tilt {

// The three files of a logging run in the dump directory, all named after
// the UTC time the run started ("%04d%02d%02d_%02d%02d%02d.bin"):
// "FUSDATA_" the algorithm library's input dump (written by CPhgAdapter),
// "TILTLOG_" the controller's tilt report lines, "IMUDATA_" RawIMULOG_tag
// records. The raw log is opened, written and closed only on the "TiltDump"
// worker, which the adapter borrows for its dump; callers never wait for
// the disk. A file is used while logging and its own switch are on; a
// failed open drops its records, a failed write closes it for the run.
class LogFiles {
public:
    explicit LogFiles(std::string directory);
    // Closes the adapter's dump, stops and joins the worker, closes the files.
    ~LogFiles();
    LogFiles(const LogFiles&) = delete;
    LogFiles& operator=(const LogFiles&) = delete;

    void SetLogging(bool on) { logging_ = on; }
    bool Logging() const { return logging_; }
    void SetRaw(bool on) { raw_ = on; }
    void SetTilt(bool on) { tilt_ = on; }

    // Starts a run: the worker, the directory, the three files (a file still
    // open is kept). The configurations head the input dump.
    void Start(const DrHwCfg_tag& hwCfg, const DrCfg_tag& cfg);
    // Ends the run: every file closed, the worker stopped.
    void Stop();

    // Appends to the tilt log; 0.
    int WriteTilt(const char* data, int length);
    // Queues one raw record; -1 without a running worker or with a switch off.
    int QueueRaw(const std::shared_ptr<RawIMULOG_tag>& record);

private:
    struct File;

    void CreateDumpThread();
    void StopDumpThread();
    std::shared_ptr<aht::thread_task> RunningWorker() const;
    void OpenTiltLog(const std::string& stamp);
    void CloseTiltLog();
    void OpenRawLog(const std::string& stamp);
    void CloseRawLog();

    const std::string directory_;
    std::atomic<bool> logging_{false};
    std::atomic<bool> raw_{true};
    std::atomic<bool> tilt_{true};

    std::mutex tiltMutex_;
    std::unique_ptr<File> tiltFile_;

    mutable std::mutex workerMutex_;
    std::shared_ptr<aht::thread_task> worker_;
    // Touched only on the worker (and after it was joined).
    std::shared_ptr<File> rawFile_;
};

}  // namespace tilt
