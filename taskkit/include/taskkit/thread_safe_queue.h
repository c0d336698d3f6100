#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "logging/logger_helper.h"

namespace aht {

// First-in-first-out queue shared by producers and worker threads. With a
// maximum length above 0 a push never waits for room: it drops the oldest
// entry and says so on the console.
template <class T>
class thread_safe_queue {
public:
    thread_safe_queue(std::string name, int maxLength) : name_(std::move(name)), maxLength_(maxLength) {}

    // Every push signals while it holds the lock: the worker it wakes may
    // destroy the pool, and this queue with it, as soon as it can take the
    // lock, which is then only after the signal has returned.
    void push(T entry) {
        std::optional<T> dropped;  // destroyed after the unlock: its destructor may post again
        std::lock_guard lock(mutex_);
        if (maxLength_ > 0 && entries_.size() >= static_cast<size_t>(maxLength_)) {
            dropped.emplace(std::move(entries_.front()));
            entries_.pop_front();
            RX_LOG("", logger_helper::OUT_ERROR, "queue<%s> full, pop one", name_.c_str());
        }
        entries_.push_back(std::move(entry));
        ready_.notify_one();
    }

    // Appends even beyond the maximum: for control entries that must neither
    // push out waiting work nor be lost.
    void push_beyond_limit(T entry) {
        std::lock_guard lock(mutex_);
        entries_.push_back(std::move(entry));
        ready_.notify_one();
    }

    // Blocks until an entry is there and takes the oldest.
    T wait_and_pop() {
        std::unique_lock lock(mutex_);
        ready_.wait(lock, [this] { return !entries_.empty(); });
        T entry = std::move(entries_.front());
        entries_.pop_front();
        return entry;
    }

    // Waits at most `timeout` (steady clock) for an entry and takes the
    // oldest; empty when the time ran out with the queue still empty.
    template <class Rep, class Period>
    std::optional<T> wait_and_pop_for(std::chrono::duration<Rep, Period> timeout) {
        std::unique_lock lock(mutex_);
        if (!ready_.wait_for(lock, timeout, [this] { return !entries_.empty(); })) {
            return std::nullopt;
        }
        T entry = std::move(entries_.front());
        entries_.pop_front();
        return entry;
    }

    int size() const {
        std::lock_guard lock(mutex_);
        return static_cast<int>(entries_.size());
    }

    void clear() {
        std::deque<T> removed;
        {
            std::lock_guard lock(mutex_);
            removed.swap(entries_);
        }
    }

private:
    mutable std::mutex mutex_;
    std::deque<T> entries_;
    std::condition_variable ready_;
    const std::string name_;
    const int maxLength_;  // 0 or below: no limit
};

}  // namespace aht
