#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

namespace vc {

// Capacity of every queue of the library.
inline constexpr size_t kVcQueueCapacity = 60;

// The bounded queue in front of each task: any number of producers, one
// consumer. A producer never waits: on a full queue the oldest item is shown
// to the discard callback (with the queue's name) and dropped. The consumer
// waits for an item at most a given time, on the steady clock.
template <class T>
class BlockingQueue {
public:
    using DiscardCallback = std::function<void(T& item, const std::string& queueName)>;

    explicit BlockingQueue(size_t capacity = kVcQueueCapacity) : capacity_(capacity) {}
    BlockingQueue(const BlockingQueue&) = delete;
    BlockingQueue& operator=(const BlockingQueue&) = delete;

    // Set by the owning task when it starts.
    void SetName(std::string name) {
        std::lock_guard lock(mutex_);
        name_ = std::move(name);
    }
    void SetDiscardCallback(DiscardCallback callback) {
        std::lock_guard lock(mutex_);
        discard_ = std::move(callback);
    }

    void put(const T& item) { Put(T(item)); }
    void put(T&& item) { Put(std::move(item)); }

    // 0 with the oldest item moved into `item`; -1, `item` untouched, when
    // none came within timeoutMs.
    int tryTake(T& item, int timeoutMs) {
        std::unique_lock lock(mutex_);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        if (!notEmpty_.wait_until(lock, deadline, [this] { return !items_.empty(); })) {
            return -1;
        }
        item = std::move(items_.front());
        items_.pop_front();
        return 0;
    }

    size_t size() const {
        std::lock_guard lock(mutex_);
        return items_.size();
    }

private:
    void Put(T&& item) {
        std::optional<T> dropped;  // destroyed after the lock is released
        {
            std::lock_guard lock(mutex_);
            if (items_.size() >= capacity_ && !items_.empty()) {
                if (discard_) {
                    discard_(items_.front(), name_);
                }
                dropped.emplace(std::move(items_.front()));
                items_.pop_front();
            }
            items_.push_back(std::move(item));
        }
        notEmpty_.notify_one();
    }

    const size_t capacity_;
    mutable std::mutex mutex_;
    std::condition_variable notEmpty_;
    std::deque<T> items_;
    DiscardCallback discard_;
    std::string name_;
};

}  // namespace vc
