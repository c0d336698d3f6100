/*
 * Manages the dump files of a logging run. Tilt lines are written on the caller's thread under a
 * mutex, while raw records and the opening and closing of their file are queued to a worker, which
 * keeps them in order without a lock on the file. The adapter borrows the same worker, so Start
 * creates it before anything else and Stop ends it last. Both need that order, since raw work is
 * queued only while the worker runs.
 */
#include "log_files.h"

#include <cerrno>
#include <cstdio>
#include <utility>

#include "devutil/phg_adapter.h"
#include "iobase/cutil.h"
#include "logging/logger_helper.h"
#include "taskkit/comm_func.h"
#include "taskkit/file_writer.h"
#include "taskkit/thread_task.h"

namespace tilt {

namespace {

constexpr int kDirMode = 0776;

std::string RunStamp() { return CCommFunc::GetTimeTag(true, true, "_") + ".bin"; }

}  // namespace

// A log file that a failed write closes for the rest of the run.
struct LogFiles::File {
    FILE* stream = nullptr;

    ~File() { Close(); }
    bool IsOpen() const { return stream != nullptr; }
    void Open(const std::string& path) {
        stream = aht::OpenWriteStream(path, aht::WriteStart::kEmpty);
        if (stream == nullptr) {
            RTK_LOGE("open file[%s] fail: %d", path.c_str(), errno);
        }
    }
    // Nothing without a file; a failed write logs the message and closes it.
    void Write(const void* bytes, size_t length, const char* failure) {
        // A short count is a failure as well. Closing clears the stream, so later writes do
        // nothing until a new Open succeeds.
        if (stream != nullptr && std::fwrite(bytes, 1, length, stream) != length) {
            RTK_LOGE("%s", failure);
            Close();
        }
    }
    void Close() {
        if (stream != nullptr) {
            std::fflush(stream);
            std::fclose(stream);
            stream = nullptr;
        }
    }
};

LogFiles::LogFiles(std::string directory)
    : directory_(std::move(directory)), tiltFile_(std::make_unique<File>()), rawFile_(std::make_shared<File>()) {}

LogFiles::~LogFiles() {
    // The dump is closed while the worker the adapter borrows is still running.
    CPhgAdapter::instance()->CloseDump();
    StopDumpThread();
    {
        std::lock_guard lock(workerMutex_);
        worker_.reset();  // joins: the queued work is done
    }
    // The files close with their owners.
}

void LogFiles::Start(const DrHwCfg_tag& hwCfg, const DrCfg_tag& cfg) {
    CreateDumpThread();
    RTK_LOGD("TiltCalc logDump start");
    CUtil::CreateDir(directory_.c_str(), true, kDirMode);
    // Taken once, so the files of a run carry the same time in their names.
    const std::string stamp = RunStamp();
    CPhgAdapter::instance()->OpenDump(directory_, "FUSDATA_" + stamp, &hwCfg, &cfg);
    OpenTiltLog(stamp);
    OpenRawLog(stamp);
}

void LogFiles::Stop() {
    RTK_LOGD("TiltCalc logDump stop");
    CPhgAdapter::instance()->CloseDump();
    CloseTiltLog();
    // This only queues the close, so it must come before the worker is stopped: afterwards
    // RunningWorker gives nothing and the close would be skipped.
    CloseRawLog();
    StopDumpThread();
}

int LogFiles::WriteTilt(const char* data, int length) {
    if (data == nullptr || length <= 0 || !logging_ || !tilt_) {
        return 0;
    }
    std::lock_guard lock(tiltMutex_);
    tiltFile_->Write(data, static_cast<size_t>(length), "Tilt log write failed.");
    return 0;
}

int LogFiles::QueueRaw(const std::shared_ptr<RawIMULOG_tag>& record) {
    const std::shared_ptr<aht::thread_task> worker = RunningWorker();
    if (!worker || !logging_ || !raw_ || !record) {
        return -1;
    }
    // The job shares ownership of the file and the record, so both outlive the caller's use. The 0
    // returned below means queued, not written.
    worker->submit(
        [file = rawFile_, record] { file->Write(record.get(), sizeof *record, "imuraw log write failed."); });
    return 0;
}

void LogFiles::CreateDumpThread() {
    std::lock_guard lock(workerMutex_);
    // A stopped worker is replaced, while a running one is kept, so a second Start does not create
    // another.
    if (worker_ && worker_->isStopThread()) {
        worker_.reset();
    }
    if (!worker_) {
        worker_ = std::make_shared<aht::thread_task>("TiltDump", RTK_LOG_NAME, 1);
        CPhgAdapter::instance()->RegisterDumpThread(worker_);
    }
}

void LogFiles::StopDumpThread() {
    std::lock_guard lock(workerMutex_);
    if (worker_) {
        // The adapter gives up the worker before it stops. The stopped object stays in worker_
        // until the next Start or the destructor releases it.
        CPhgAdapter::instance()->UnregisterDumpThread();
        worker_->stop();
    }
}

// The returned pointer keeps the worker alive after the lock is released, even if worker_ is
// replaced meanwhile.
std::shared_ptr<aht::thread_task> LogFiles::RunningWorker() const {
    std::lock_guard lock(workerMutex_);
    return worker_ && !worker_->isStopThread() ? worker_ : nullptr;
}

void LogFiles::OpenTiltLog(const std::string& stamp) {
    std::lock_guard lock(tiltMutex_);
    if (logging_ && tilt_ && !tiltFile_->IsOpen()) {
        tiltFile_->Open(directory_ + "/TILTLOG_" + stamp);
    }
}

void LogFiles::CloseTiltLog() {
    std::lock_guard lock(tiltMutex_);
    tiltFile_->Close();
}

void LogFiles::OpenRawLog(const std::string& stamp) {
    const std::shared_ptr<aht::thread_task> worker = RunningWorker();
    if (!logging_ || !raw_ || !worker) {
        return;
    }
    worker->submit([file = rawFile_, path = directory_ + "/IMUDATA_" + stamp] {
        // Checked on the worker rather than when queuing, because a close queued earlier may not
        // have run yet.
        if (!file->IsOpen()) {
            file->Open(path);
        }
    });
}

// Does not look at the switches, so a file opened earlier is closed even after logging was turned
// off.
void LogFiles::CloseRawLog() {
    if (const std::shared_ptr<aht::thread_task> worker = RunningWorker()) {
        worker->submit([file = rawFile_] { file->Close(); });
    }
}

}  // namespace tilt
