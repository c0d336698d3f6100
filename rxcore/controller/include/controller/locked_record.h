#pragma once

#include <mutex>

// A record that several threads read and write, guarded by a mutex of its
// own: readers take a whole copy, writers replace it or change it in place,
// so no thread ever sees a half-written record.
template <class Record>
class LockedRecord {
public:
    LockedRecord() = default;
    explicit LockedRecord(const Record& initial) : record_(initial) {}
    LockedRecord(const LockedRecord&) = delete;
    LockedRecord& operator=(const LockedRecord&) = delete;

    Record Copy() const {
        std::lock_guard lock(mutex_);
        return record_;
    }
    void Store(const Record& record) {
        std::lock_guard lock(mutex_);
        record_ = record;
    }
    // Runs change(record) under the lock and returns what it returns; the
    // change must not take another lock of the controller.
    template <class Change>
    auto Update(Change&& change) {
        std::lock_guard lock(mutex_);
        return change(record_);
    }

private:
    mutable std::mutex mutex_;
    Record record_{};
};
