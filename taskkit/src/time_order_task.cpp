/*
 * Delivers messages to a callback on one worker thread, each no earlier than its delay allows. The
 * enqueue calls stamp a message with its due time and put it in queue_, where the worker sleeps
 * until the earliest is due. An exit message ends the worker, and the destructor joins it before
 * clearing the queue and the callback it uses.
 */
#include "taskkit/time_order_task.h"

#include <sched.h>

#include <chrono>

#include "logging/logger_helper.h"
#include "worker_thread.h"

namespace aht {

time_order_task::time_order_task(const std::string& name, const std::string& loggerName)
    : name_(name), loggerName_(loggerName) {
    try {
        worker_ = std::thread(&time_order_task::work_thread, this);
    } catch (const std::exception& e) {
        RX_LOG(loggerName_, logger_helper::OUT_ERROR, "Thread[%s] create exception: %s\r\n", name_.c_str(), e.what());
        throw;
    }
    NameThread(worker_, name_);
}

time_order_task::~time_order_task() {
    if (!stopped_) {
        stop();
    }
    if (worker_.joinable()) {
        worker_.join();
    }
    queue_.clear();
    callback_.reset();
    RX_LOG(loggerName_, logger_helper::OUT_INFO, "Thread[%s] destroy\r\n", name_.c_str());
}

// The steady clock keeps delays right when the system time is changed.
void time_order_task::push(std::unique_ptr<thread_msg> msg, int delayMs) {
    queue_.push(time_task{std::chrono::steady_clock::now() + std::chrono::milliseconds(delayMs), std::move(msg)});
}

bool time_order_task::enqueue(int id, int delayMs) {
    if (stopped_) {
        return false;
    }
    push(std::make_unique<thread_msg>(id), delayMs);
    return true;
}

bool time_order_task::enqueue(std::unique_ptr<thread_msg>& msg, int delayMs) {
    // A refused message stays in the caller's pointer, since it is moved out after this test.
    if (!msg || stopped_) {
        return false;
    }
    push(std::move(msg), delayMs);
    return true;
}

bool time_order_task::stop() {
    // The exit message is due at once: messages already due run before it, while one due in, say,
    // 5 seconds is left behind and discarded by the destructor.
    push(std::make_unique<thread_msg>(MSG_ID_EXIT), 0);
    stopped_ = true;
    return true;
}

void time_order_task::work_thread() {
    RX_LOG(loggerName_, logger_helper::OUT_INFO, "Thread[%s]<%ld> create\r\n", name_.c_str(), KernelThreadId());
    for (;;) {
        // Declared inside the loop so that a handled message is freed before the wait for the
        // next.
        time_task task;
        queue_.next(task);
        if (task.msg->msgId == MSG_ID_EXIT) {
            RX_LOG(loggerName_, logger_helper::OUT_INFO, "Thread[%s]<%ld> stop\r\n", name_.c_str(), KernelThreadId());
            return;
        }
        if (task.msg->msgId != MSG_ID_SKIP) {
            callback_.deliver(task.msg.get());
        }
        sched_yield();
    }
}

}  // namespace aht
