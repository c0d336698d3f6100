/*
 * A list of text entries that several threads may add to and read, each access under one mutex and
 * each reader given a copy.
 */
#include "controller_test/journal.h"

namespace controller_test {

void Journal::Add(std::string entry) {
    std::lock_guard lock(mutex_);
    entries_.push_back(std::move(entry));
}

std::vector<std::string> Journal::Entries() const {
    std::lock_guard lock(mutex_);
    return entries_;
}

std::vector<std::string> Journal::EntriesStartingWith(const std::string& prefix) const {
    std::vector<std::string> matching;
    // Works on the copy from Entries(); holding the mutex here as well would lock it twice.
    for (const std::string& entry : Entries()) {
        if (entry.starts_with(prefix)) {
            matching.push_back(entry);
        }
    }
    return matching;
}

void Journal::Clear() {
    std::lock_guard lock(mutex_);
    entries_.clear();
}

}  // namespace controller_test
