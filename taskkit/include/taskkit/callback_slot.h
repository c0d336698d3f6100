#pragma once

#include <memory>
#include <mutex>

#include "taskkit/thread_msg.h"

namespace aht {

// The weak reference a task keeps to its receiver: a receiver released by
// its owner simply stops getting messages.
class callback_slot {
public:
    void set(const std::shared_ptr<IThreadTaskCallback>& callback) {
        std::lock_guard lock(mutex_);
        callback_ = callback;
    }

    void reset() {
        std::lock_guard lock(mutex_);
        callback_.reset();
    }

    // Hands the message to the receiver while it lives; otherwise ignores it.
    void deliver(thread_msg* msg) const {
        std::shared_ptr<IThreadTaskCallback> callback;
        {
            std::lock_guard lock(mutex_);
            callback = callback_.lock();
        }
        if (callback) {
            callback->handleMessage(msg);
        }
    }

private:
    mutable std::mutex mutex_;
    std::weak_ptr<IThreadTaskCallback> callback_;
};

}  // namespace aht
