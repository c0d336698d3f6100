#pragma once

#include <atomic>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "taskkit/callback_slot.h"
#include "taskkit/function_wrapper.h"
#include "taskkit/thread_msg.h"
#include "taskkit/thread_safe_queue.h"

namespace aht {

// One queue entry: a callable or a message.
struct task_type {
    std::unique_ptr<thread_msg> msg;
    function_wrapper func;
};

// Named pool of worker threads over one bounded first-in-first-out queue.
// Workers run posted callables themselves and hand posted messages to
// handleMessage, which by default forwards them to the callback.
//
// - Workers are named "<name>_<index>"; a name of 16 characters or more is
//   refused by the system and the worker keeps its creator's name.
// - A full queue drops its oldest entry (see thread_safe_queue).
// - After stop() every post is refused and returns false; entries posted
//   before it are still run or delivered, even from a full queue.
// - A subclass that overrides handleMessage calls destroy() in its own
//   destructor, so no worker runs it on a half-destroyed object.
class thread_task {
public:
    thread_task(const std::string& name, const std::string& loggerName, unsigned workers, int maxQueueLength);
    // A pool without limit on its queue.
    thread_task(const std::string& name, const std::string& loggerName, unsigned workers);
    virtual ~thread_task();
    thread_task(const thread_task&) = delete;
    thread_task& operator=(const thread_task&) = delete;

    bool isStopThread() const { return stopped_; }
    void setCallback(const std::shared_ptr<IThreadTaskCallback>& callback) { callback_.set(callback); }

    // Posts a plain message with this id.
    bool enqueue(int id);
    // Posts the caller's message; on success the pointer is left empty, when
    // refused (stopped, or no message) it keeps its message.
    bool enqueue(std::unique_ptr<thread_msg>& msg);

    // Runs f(args...) on a worker. The future completes once it has run and
    // carries its exception; when the call is dropped (refused after stop,
    // pushed out of a full queue, cleared) the future reports a broken promise.
    template <class F, class... Args>
    std::future<void> submit(F&& f, Args&&... args) {
        std::packaged_task<void()> task(
            [f = std::forward<F>(f), ... args = std::forward<Args>(args)]() mutable {
                std::invoke(std::move(f), std::move(args)...);
            });
        std::future<void> done = task.get_future();
        post(task_type{nullptr, function_wrapper(std::move(task))});
        return done;
    }

    int getTaskSize() const { return queue_.size(); }
    // Destroys every waiting entry, exit messages of stop() included.
    void clearTasks() { queue_.clear(); }

    // Queues one exit message per worker behind the waiting work, then
    // refuses every post. Always true.
    bool stop();
    // Queues one skip message per worker.
    void wakeup();
    // Stops, joins the workers and destroys what is left; may run again.
    // Called by one of the pool's own workers (directly or by deleting the
    // pool), that worker is detached instead of joined and ends once its
    // current entry returns.
    void destroy();

    virtual void handleMessage(thread_msg* msg) { callback_.deliver(msg); }

private:
    bool post(task_type entry);
    void work_thread();
    void startWorkers(unsigned count);
    void joinWorkers();

    const std::string name_;
    thread_safe_queue<task_type> queue_;
    std::vector<std::thread> workers_;
    callback_slot callback_;
    const std::string loggerName_;
    std::atomic<bool> stopped_{false};
};

}  // namespace aht
