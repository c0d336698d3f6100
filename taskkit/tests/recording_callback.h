#pragma once

#include <chrono>
#include <climits>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "taskkit/thread_msg.h"

// Records the ids of the messages it is handed. A message with the held id
// keeps its worker busy until Release(), so tests can fill a queue behind it.
class RecordingCallback : public aht::IThreadTaskCallback {
public:
    explicit RecordingCallback(int heldId = INT_MIN) : heldId_(heldId) {}

    void handleMessage(aht::thread_msg* msg) override {
        std::unique_lock lock(mutex_);
        ids_.push_back(msg->msgId);
        changed_.notify_all();  // under the lock: the waiter may destroy us once it returns
        if (msg->msgId == heldId_) {
            changed_.wait(lock, [this] { return released_; });
        }
    }

    // Lets the held message go; may be called more than once.
    void Release() {
        std::lock_guard lock(mutex_);
        released_ = true;
        changed_.notify_all();
    }

    // Waits on the steady clock until `count` messages have arrived.
    bool WaitFor(size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
        std::unique_lock lock(mutex_);
        return changed_.wait_until(lock, std::chrono::steady_clock::now() + timeout,
                                   [&] { return ids_.size() >= count; });
    }

    std::vector<int> Ids() const {
        std::lock_guard lock(mutex_);
        return ids_;
    }

private:
    const int heldId_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<int> ids_;
    bool released_ = false;
};
