/*
 * Hands binary log records to a registered worker, whose tasks write them to a dump file, each
 * behind a head with its length and CRC. Opening, writing and closing are submitted as tasks that
 * share one DumpFile, held by shared pointer so that queued work can outlive the logger. The calls
 * need an order: register a worker, set the dump flag, open, dump, close.
 */
#include "devutil/phg_log.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "devutil/bits_crc.h"
#include "logging/logger_helper.h"
#include "taskkit/file_writer.h"
#include "taskkit/thread_task.h"

#define PHG_LOGI(...) RX_LOG(CPhgLog::m_logName, logger_helper::OUT_INFO, __VA_ARGS__)

std::string CPhgLog::m_logName;

struct CPhgLog::DumpFile {
    FILE* stream = nullptr;

    ~DumpFile() { Close(); }
    void Close() {
        if (stream != nullptr) {
            std::fflush(stream);
            std::fclose(stream);
            stream = nullptr;
        }
    }
    bool Write(const void* bytes, size_t length) { return std::fwrite(bytes, 1, length, stream) == length; }
};

CPhgLog::CPhgLog() : file_(std::make_shared<DumpFile>()) {}

// The close goes first because it needs the registered worker; after unregistering it would submit
// nothing.
CPhgLog::~CPhgLog() {
    closeDump();
    unregisterThread();
}

void CPhgLog::registerThread(const std::shared_ptr<aht::thread_task>& worker) {
    const std::lock_guard lock(workerMutex_);
    worker_ = worker;
}

void CPhgLog::unregisterThread() {
    const std::lock_guard lock(workerMutex_);
    worker_.reset();
}

// The logger holds the worker weakly, so the returned pointer is what keeps it alive while a
// caller submits.
std::shared_ptr<aht::thread_task> CPhgLog::Worker() const {
    const std::lock_guard lock(workerMutex_);
    return worker_.lock();
}

void CPhgLog::setDumpFlag(bool on) { recording_ = on; }

uint32_t CPhgLog::Crc32(const unsigned char* data, int length) { return gnss::crc32(data, length); }

// Length and CRC cover the payload alone, not the head itself.
void CPhgLog::buildLogHead(const char* data, int length, int type, LogKvn_tag& head) {
    head = LogKvn_tag{};
    head.magic = kLogKvnMagic;
    head.sync = kLogKvnSync;
    head.type = static_cast<uint8_t>(type);
    head.length = static_cast<uint32_t>(length);
    head.crc = Crc32(reinterpret_cast<const unsigned char*>(data), length);
}

std::shared_ptr<aht::thread_task> CPhgLog::RunningWorker() const {
    auto worker = Worker();
    return worker && !worker->isStopThread() ? worker : nullptr;
}

void CPhgLog::openDump(const std::string& directory, const std::string& name) {
    if (!recording_) {
        return;
    }
    if (auto worker = RunningWorker()) {
        worker->submit([file = file_, path = directory + "/" + name] {
            // A file already open is kept, so a second open has no effect until a close or a
            // failed write.
            if (file->stream == nullptr) {
                file->stream = aht::OpenWriteStream(path, aht::WriteStart::kEmpty);
                PHG_LOGI("open fusion log file: %s\n", path.c_str());
            }
        });
    }
}

// Ignores the dump flag, so a file can still be closed after recording is switched off.
void CPhgLog::closeDump() {
    if (auto worker = RunningWorker()) {
        worker->submit([file = file_] {
            if (file->stream != nullptr) {
                file->Close();
                PHG_LOGI("close fusion log file\n");
            }
        });
    }
}

// Returns -1 when the record is refused and 0 when it is queued or the worker is stopping, so 0
// does not prove a write.
int CPhgLog::dumpData(const char* data, int length, int type) {
    if (length < 1 || type == 0 || data == nullptr || !recording_) {
        return -1;
    }
    auto worker = Worker();
    if (!worker) {
        return -1;
    }
    // Copied because the task may run after the caller has reused its buffer.
    std::vector<char> record(data, data + length);
    if (worker->isStopThread()) {
        return 0;
    }
    worker->submit([file = file_, record = std::move(record), type] {
        if (file->stream == nullptr) {
            return;
        }
        LogKvn_tag head;
        buildLogHead(record.data(), static_cast<int>(record.size()), type, head);
        // A partial write closes the file, so later records are skipped instead of following a
        // torn one.
        if (!file->Write(&head, sizeof head) || !file->Write(record.data(), record.size())) {
            PHG_LOGI("Fusion Write Failed.\n");
            file->Close();
        }
    });
    return 0;
}
