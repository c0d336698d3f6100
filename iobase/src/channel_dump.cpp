/*
 * Turns dump operations into requests for one worker thread, so the file descriptor needs no lock
 * of its own. On makes the worker and queues the open; Off queues the close before stopping the
 * worker, because Post drops whatever arrives after the stop.
 */
#include "channel_dump.h"

#include <utility>

#include "dump_file.h"
#include "logging/logger_helper.h"

ChannelDump::~ChannelDump() {
    Off();
    _task.reset();
}

void ChannelDump::On(const std::string& taskName, const std::string& file) {
    CreateTask(taskName);
    Post([this, file] { OpenFile(file); });
    // Raised only after the open is queued, so a Write that sees the flag lands behind it.
    _on = true;
}

void ChannelDump::Off() {
    Post([this] { CloseFile(); });
    StopTask();
    _on = false;
}

int ChannelDump::Write(const char* data, int length) {
    if (_on) {
        Post([this, bytes = std::string(data, static_cast<size_t>(length))] { WriteFile(bytes); });
    }
    return 0;
}

void ChannelDump::CreateTask(const std::string& taskName) {
    std::unique_ptr<aht::thread_task> stopped;
    {
        const std::lock_guard lock(_taskMutex);
        if (_task && !_task->isStopThread()) {
            return;
        }
        // Leaves _task null, so requests posted until the new worker is stored are dropped.
        stopped = std::move(_task);
    }
    // Joined outside the lock, before the new worker exists: the old worker
    // first runs what was queued (the close among it), and no two workers
    // ever touch the file at once.
    stopped.reset();
    const std::lock_guard lock(_taskMutex);
    _task = std::make_unique<aht::thread_task>(taskName, RTK_LOG_NAME, 1, -1);
}

void ChannelDump::StopTask() {
    const std::lock_guard lock(_taskMutex);
    if (_task) {
        _task->stop();
    }
}

template <class Request>
void ChannelDump::Post(Request&& request) {
    const std::lock_guard lock(_taskMutex);
    // Tested and submitted under one lock, so StopTask or a replacement cannot come in between.
    if (_task && !_task->isStopThread()) {
        _task->submit(std::forward<Request>(request));
    }
}

void ChannelDump::OpenFile(const std::string& path) {
    if (!_file) {
        _file = OpenDumpFile(path);
    }
}

void ChannelDump::WriteFile(const std::string& bytes) {
    if (_file) {
        aht::WriteAll(_file.get(), bytes.data(), bytes.size());
    }
}

void ChannelDump::CloseFile() { _file.Close(); }
