#pragma once

#include <memory>
#include <mutex>
#include <utility>

// One owned object that several threads use while one of them may replace
// or release it: a user takes its own reference with load() for the length
// of one use, so a release only drops the slot's reference and the object
// goes when its last user is done.
//
// The operations of std::atomic<std::shared_ptr<T>>, over a mutex: the
// libstdc++ of this toolchain keeps that type's lock hidden from
// ThreadSanitizer, which then reports every load beside a store.
template <class T>
class Owned {
public:
    Owned() = default;
    Owned(const Owned&) = delete;
    Owned& operator=(const Owned&) = delete;

    std::shared_ptr<T> load() const {
        std::lock_guard lock(mutex_);
        return object_;
    }
    // The previous object's reference is dropped after the slot is unlocked.
    void store(std::shared_ptr<T> object) { exchange(std::move(object)); }
    std::shared_ptr<T> exchange(std::shared_ptr<T> object) {
        std::lock_guard lock(mutex_);
        return std::exchange(object_, std::move(object));
    }

    // Replaces the object only while the slot still holds `expected`; else
    // `expected` gets the object held. Whether it replaced it.
    bool compare_exchange(std::shared_ptr<T>& expected, std::shared_ptr<T> desired) {
        std::unique_lock lock(mutex_);
        if (object_ != expected) {
            expected = object_;
            return false;
        }
        std::swap(object_, desired);
        lock.unlock();
        return true;
    }

private:
    mutable std::mutex mutex_;
    std::shared_ptr<T> object_;
};
