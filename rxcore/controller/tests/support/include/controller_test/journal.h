#pragma once

#include <mutex>
#include <string>
#include <vector>

namespace controller_test {

// What the fakes were asked to do, in order, from any thread.
class Journal {
public:
    void Add(std::string entry);
    std::vector<std::string> Entries() const;
    // Only the entries that begin with prefix.
    std::vector<std::string> EntriesStartingWith(const std::string& prefix) const;
    void Clear();

private:
    mutable std::mutex mutex_;
    std::vector<std::string> entries_;
};

}  // namespace controller_test
