/*
 * Runs the life cycle of a task thread: Start launches it, Stop clears the flag its loop watches,
 * and StopTask joins it and runs the follow-up hook. Stop has to come before StopTask, or the join
 * waits for a loop that was never told to end. The rest is logging for thread entry, thread exit
 * and messages dropped from full queues.
 */
#include "core/camera_task_base.h"

#include <pthread.h>
#include <unistd.h>

#include <cstdint>
#include <optional>

#include "capture/frame_msg.h"
#include "common/vc_log.h"
#include "core/camera_msg.h"
#include "visbridge/vc_vocabulary.h"

namespace vc {

namespace {

constexpr size_t kThreadNameMax = 15;  // what the kernel keeps

}  // namespace

// Last resort for a task that was not joined: its own members may already
// be gone, so every task joins in its own destructor.
CCameraTaskBase::~CCameraTaskBase() {
    // Inside a destructor these virtual calls reach this class's versions, so a derived Stop,
    // StopTask or AfterJoin does not run here.
    Stop();
    StopTask();
}

int CCameraTaskBase::Start(const char* name) {
    const std::lock_guard lock(threadMutex_);
    // A thread whose body has already returned stays joinable until it is joined, and assigning
    // over a joinable std::thread terminates the process.
    if (thread_.joinable()) {
        VC_LOGE("task[%s] start refused: the previous thread was not joined", name);
        return -1;
    }
    // Set before the thread exists; otherwise its loop could read false and end at once.
    running_ = true;
    // The name is copied into the closure because the caller's pointer may not outlive this call,
    // and cut because pthread_setname_np rejects longer names.
    thread_ = std::thread([this, threadName = std::string(name).substr(0, kThreadNameMax)] {
        pthread_setname_np(pthread_self(), threadName.c_str());
        HandleTask();
    });
    return 0;
}

void CCameraTaskBase::Stop() { running_ = false; }

void CCameraTaskBase::StopTask() {
    const std::lock_guard lock(threadMutex_);
    if (thread_.joinable()) {
        thread_.join();
    }
    // Runs with threadMutex_ still held, so an override that calls Start(name) or StopTask on the
    // same task would deadlock.
    AfterJoin();
}

void CCameraTaskBase::RunTask(const char* name) {
    int policy = 0;
    sched_param param{};
    pthread_getschedparam(pthread_self(), &policy, &param);
    VC_LOGI("Enter thread[%s]<%ld>. policy=%d, pri=%d", name, static_cast<long>(gettid()), policy,
            param.sched_priority);
}

void CCameraTaskBase::QuitTask() {
    char name[256] = {};
    pthread_getname_np(pthread_self(), name, sizeof name);
    VC_LOGI("%s QUIT!", name);
}

// The queue calls this while holding its own lock, so an override must not call back into that
// queue.
void CCameraTaskBase::DiscardOldCameraMsg(const CVcMsg* msg, const std::string& queueName) {
    const auto* camera = dynamic_cast<const CCameraMsg*>(msg);
    if (camera == nullptr) {
        VC_LOGE("DiscardOldMsg. [%s]discard msg, msgType: %d", queueName.c_str(), msg != nullptr ? msg->MsgType() : -1);
        return;
    }
    LogDroppedCameraMsg("", *camera, queueName);
}

void CCameraTaskBase::LogDroppedCameraMsg(const char* who, const CCameraMsg& msg, const std::string& queueName) {
    VC_LOGE("%sDiscardOldMsg. [%s]discard msg, src: %d, dataType: %d", who, queueName.c_str(), msg.MsgSrc(),
            msg.CameraMsgType());
    if (msg.CameraMsgType() != CAMERA_MSG_FRAME) {
        return;
    }
    if (const std::optional<uint32_t> sequence = FrameSequence(msg)) {
        VC_LOGE("DiscardOldMsg [%d]", static_cast<int>(*sequence));
    }
}

}  // namespace vc
