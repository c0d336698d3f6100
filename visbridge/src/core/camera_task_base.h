#pragma once

#include <sched.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

#include "core/blocking_queue.h"

namespace vc {

class CCameraMsg;
class CVcMsg;

// Base of the camera library's long-running tasks: one named thread running
// HandleTask while the running flag is set, stopped in two halves (Stop tells
// it, StopTask joins it) and startable again after StopTask. A task whose
// HandleTask uses members of its own must call StopTask in its destructor.
// StopTask may be called from several threads at once (the library's stop
// and a field-book function switch): one joins, the others wait for it.
class CCameraTaskBase {
public:
    CCameraTaskBase() = default;
    CCameraTaskBase(const CCameraTaskBase&) = delete;
    CCameraTaskBase& operator=(const CCameraTaskBase&) = delete;
    virtual ~CCameraTaskBase();

    // Sets up the task's queue and calls Start(name); 0 when started.
    virtual int Start() = 0;
    // Clears the running flag; does not wait.
    virtual void Stop();
    // Joins the thread when there is one, then runs AfterJoin; a caller
    // that finds another one joining waits until it is done. Items still
    // queued stay.
    virtual void StopTask();
    // Logs "<thread name> QUIT!" on the calling thread.
    virtual void QuitTask();
    // The thread body.
    virtual void HandleTask() = 0;
    // Logs an item a full queue drops: source and camera message type of a
    // camera message (and a frame's sequence number), the kind of any other.
    virtual void DiscardOldCameraMsg(const CVcMsg* msg, const std::string& queueName);
    // Logs a dropped camera message at error level as "<who>DiscardOldMsg.
    // [<queue>]discard msg, src: %d, dataType: %d" and, for a frame, its
    // sequence number as "DiscardOldMsg [%d]".
    static void LogDroppedCameraMsg(const char* who, const CCameraMsg& msg, const std::string& queueName);
    // Logs the calling thread's entry with its kernel id, policy and priority.
    virtual void RunTask(const char* name);

    bool IsRunning() const { return running_; }

protected:
    // Sets the running flag and starts the thread under `name` (at most 15
    // characters are kept). -1, logged, while the previous thread is not
    // joined.
    int Start(const char* name);
    // What a task does once its thread has ended, on StopTask's caller
    // (every call, one caller at a time).
    virtual void AfterJoin() {}

    // Names the queue and lets DiscardOldCameraMsg report what it drops.
    template <class Msg>
    void BindDiscard(BlockingQueue<std::shared_ptr<Msg>>& queue, const char* queueName) {
        queue.SetName(queueName);
        queue.SetDiscardCallback(
            [this](std::shared_ptr<Msg>& item, const std::string& name) { DiscardOldCameraMsg(item.get(), name); });
    }

    // The common thread body: logs the entry, then while running takes items
    // (waiting at most timeoutMs, running beforeWait ahead of each wait),
    // hands each to dispatch and yields; logs the exit.
    template <class T, class Dispatch, class BeforeWait>
    void ServeQueue(const char* name, BlockingQueue<T>& queue, int timeoutMs, Dispatch&& dispatch,
                    BeforeWait&& beforeWait) {
        RunTask(name);
        while (running_) {
            beforeWait();
            T item{};
            if (queue.tryTake(item, timeoutMs) == 0) {
                dispatch(item);
                sched_yield();
            }
        }
        QuitTask();
    }
    template <class T, class Dispatch>
    void ServeQueue(const char* name, BlockingQueue<T>& queue, int timeoutMs, Dispatch&& dispatch) {
        ServeQueue(name, queue, timeoutMs, std::forward<Dispatch>(dispatch), [] {});
    }

    std::atomic<bool> running_{false};

private:
    // Held while the thread is started or joined.
    std::mutex threadMutex_;
    std::thread thread_;
};

}  // namespace vc
