#include "taskkit/time_order_queue.h"

namespace aht {

bool time_order_queue::push(time_task&& task) {
    std::lock_guard lock(mutex_);
    const auto inserted = entries_.emplace(task.due, std::move(task.msg));
    // The worker only needs to re-plan its wait when the earliest due time
    // changed. Signalled under the lock, so the queue outlives the signal
    // even when the woken worker ends its task.
    if (inserted == entries_.begin()) {
        headChanged_.notify_one();
    }
    return true;
}

bool time_order_queue::next(time_task& out) {
    std::unique_lock lock(mutex_);
    for (;;) {
        headChanged_.wait(lock, [this] { return !entries_.empty(); });
        auto head = entries_.begin();
        if (std::chrono::steady_clock::now() >= head->first) {
            out.due = head->first;
            out.msg = std::move(head->second);
            entries_.erase(head);
            return true;
        }
        const auto due = head->first;  // the node may be gone once the wait returns
        headChanged_.wait_until(lock, due);
    }
}

bool time_order_queue::empty() const {
    std::lock_guard lock(mutex_);
    return entries_.empty();
}

void time_order_queue::clear() {
    decltype(entries_) removed;
    {
        std::lock_guard lock(mutex_);
        removed.swap(entries_);
    }
}

}  // namespace aht
