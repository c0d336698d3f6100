#include "taskkit/thread_task.h"

#include <sched.h>

#include <system_error>

#include "worker_thread.h"

namespace aht {

namespace {

// Set on a worker that destroyed its own pool: it was detached instead of
// joined and must leave its loop without touching the pool again, which may
// be gone by then.
thread_local bool t_releasedByOwnPool = false;

}  // namespace

thread_task::thread_task(const std::string& name, const std::string& loggerName, unsigned workers,
                         int maxQueueLength)
    : name_(name), queue_(name, maxQueueLength), loggerName_(loggerName) {
    startWorkers(workers);
}

thread_task::thread_task(const std::string& name, const std::string& loggerName, unsigned workers)
    : thread_task(name, loggerName, workers, 0) {}

thread_task::~thread_task() { destroy(); }

void thread_task::startWorkers(unsigned count) {
    workers_.reserve(count);
    try {
        for (unsigned i = 0; i < count; ++i) {
            workers_.emplace_back(&thread_task::work_thread, this);
            NameThread(workers_.back(), name_ + "_" + std::to_string(i));
        }
    } catch (const std::exception& e) {
        RX_LOG(loggerName_, logger_helper::OUT_ERROR, "Threads[%s] create exception: %s", name_.c_str(), e.what());
        // The workers already running must end before the exception leaves:
        // a joinable std::thread destroyed unjoined ends the process.
        destroy();
        throw;
    }
}

bool thread_task::post(task_type entry) {
    if (stopped_) {
        return false;
    }
    queue_.push(std::move(entry));
    return true;
}

bool thread_task::enqueue(int id) { return post(task_type{std::make_unique<thread_msg>(id), {}}); }

bool thread_task::enqueue(std::unique_ptr<thread_msg>& msg) {
    // Tested here, before the message leaves the caller's pointer.
    if (!msg || stopped_) {
        return false;
    }
    queue_.push(task_type{std::move(msg), {}});
    return true;
}

bool thread_task::stop() {
    if (stopped_) {
        return true;
    }
    // Exit messages go behind the waiting work and beyond the maximum, so
    // stopping a full queue neither drops work nor loses an exit message.
    for (size_t i = 0; i < workers_.size(); ++i) {
        queue_.push_beyond_limit(task_type{std::make_unique<thread_msg>(MSG_ID_EXIT), {}});
    }
    stopped_ = true;
    return true;
}

void thread_task::wakeup() {
    for (size_t i = 0; i < workers_.size(); ++i) {
        enqueue(MSG_ID_SKIP);
    }
}

void thread_task::work_thread() {
    RX_LOG(loggerName_, logger_helper::OUT_DEBUG, "Thread[%s]<%ld> create", name_.c_str(), KernelThreadId());
    for (;;) {
        task_type entry = queue_.wait_and_pop();
        if (entry.func) {
            entry.func();
        } else if (entry.msg->msgId == MSG_ID_EXIT) {
            RX_LOG(loggerName_, logger_helper::OUT_DEBUG, "Thread[%s] get exit msg, break", name_.c_str());
            RX_LOG(loggerName_, logger_helper::OUT_DEBUG, "Thread[%s]<%ld> stop", name_.c_str(), KernelThreadId());
            return;
        } else if (entry.msg->msgId != MSG_ID_SKIP) {
            handleMessage(entry.msg.get());
        }
        if (t_releasedByOwnPool) {
            return;
        }
        sched_yield();
    }
}

void thread_task::joinWorkers() {
    for (size_t i = 0; i < workers_.size(); ++i) {
        std::thread& worker = workers_[i];
        if (worker.get_id() == std::this_thread::get_id()) {
            RX_LOG(loggerName_, logger_helper::OUT_ERROR, "Thread[%s_%zu] destroy: deadlock", name_.c_str(), i);
            worker.detach();
            t_releasedByOwnPool = true;
            continue;
        }
        try {
            worker.join();
            RX_LOG(loggerName_, logger_helper::OUT_DEBUG, "thread[%s_%zu] join", name_.c_str(), i);
        } catch (const std::system_error& e) {
            RX_LOG(loggerName_, logger_helper::OUT_ERROR, "Thread[%s_%zu] destroy error: %s", name_.c_str(), i,
                   e.what());
        }
    }
}

void thread_task::destroy() {
    RX_LOG(loggerName_, logger_helper::OUT_INFO, "Thread[%s] destroy start", name_.c_str());
    if (!stopped_) {
        stop();
    }
    joinWorkers();
    queue_.clear();
    workers_.clear();
    callback_.reset();
    RX_LOG(loggerName_, logger_helper::OUT_INFO, "Threads[%s] destroy", name_.c_str());
}

}  // namespace aht
