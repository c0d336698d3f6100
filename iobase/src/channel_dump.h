#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

#include "taskkit/thread_task.h"
#include "taskkit/unique_fd.h"

// The traffic dump of one channel. The receiving thread only copies the
// bytes and posts them; one worker opens, writes and closes the file in the
// order the requests were posted, so the read path never waits for the file
// system. The file state is touched on that worker only.
class ChannelDump {
public:
    ChannelDump() = default;
    // Switches off and joins the worker once the queued requests have run,
    // so the file is complete and closed.
    ~ChannelDump();
    ChannelDump(const ChannelDump&) = delete;
    ChannelDump& operator=(const ChannelDump&) = delete;

    bool IsOn() const { return _on; }
    // The worker "<taskName>" is created unless one runs; the file is opened
    // unless one is open already (the dump then goes on into that one).
    void On(const std::string& taskName, const std::string& file);
    // Posts the close and stops the worker after it.
    void Off();
    // Queues a copy of the bytes while on; 0 in every case.
    int Write(const char* data, int length);

    void CreateTask(const std::string& taskName);
    void StopTask();

private:
    // Posts the request unless the worker is missing or stopped.
    template <class Request>
    void Post(Request&& request);
    void OpenFile(const std::string& path);
    void WriteFile(const std::string& bytes);
    void CloseFile();

    std::atomic<bool> _on{false};
    // Guards the worker pointer: the receiving thread posts while the owner
    // may replace a stopped worker.
    std::mutex _taskMutex;
    std::unique_ptr<aht::thread_task> _task;
    aht::UniqueFd _file;  // worker only
};
