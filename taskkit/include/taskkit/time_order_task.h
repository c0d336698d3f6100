#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <thread>

#include "taskkit/callback_slot.h"
#include "taskkit/thread_msg.h"
#include "taskkit/time_order_queue.h"

namespace aht {

// Timer thread: delivers each message to the callback once its delay has
// passed, earliest first, first-in-first-out among equal due times. The
// thread carries the task name.
//
// A delay of 0 is due at once; a negative one is due before everything due
// now. After stop() both enqueue forms are refused (return false; the
// caller's message stays with the caller).
class time_order_task {
public:
    time_order_task(const std::string& name, const std::string& loggerName);
    // Stops when not stopped yet, joins the thread and destroys what is pending.
    virtual ~time_order_task();
    time_order_task(const time_order_task&) = delete;
    time_order_task& operator=(const time_order_task&) = delete;

    bool enqueue(int id, int delayMs);
    bool enqueue(std::unique_ptr<thread_msg>& msg, int delayMs);
    // The thread ends once everything due by now is delivered; later entries
    // stay pending and are never delivered.
    bool stop();
    void setCallback(const std::shared_ptr<IThreadTaskCallback>& callback) { callback_.set(callback); }
    void clearTasks() { queue_.clear(); }
    bool hasTask() const { return !queue_.empty(); }
    bool isStopThread() const { return stopped_; }

private:
    void push(std::unique_ptr<thread_msg> msg, int delayMs);
    void work_thread();

    time_order_queue queue_;
    std::thread worker_;
    const std::string name_;
    callback_slot callback_;
    std::atomic<bool> stopped_{false};
    const std::string loggerName_;
};

}  // namespace aht
