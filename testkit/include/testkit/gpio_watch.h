#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "testkit/temp_dir.h"

namespace testkit {

// The sysfs GPIO lines of a sandbox root as a board shows them: the export
// file and, per line, "gpio<n>/direction" and "gpio<n>/value" (holding
// "0\n") under /sys/class/gpio. A thread watches the value files (inotify)
// and records every write, in the order the writes were closed, with the
// value the file holds when the watch reads it: a write followed within
// moments by another of the same file may show the later value, or be
// seen as one with it. Tests leave a pattern step (tens of milliseconds)
// between writes of one line.
class GpioWatch {
public:
    struct Write {
        int line;
        int value;  // the file's first character as a digit, -1 when not 0/1
        std::chrono::steady_clock::time_point seen;
    };

    GpioWatch(const SysRoot& root, const std::vector<int>& lines);
    // Under any root directory; onWrite (if set) is called with each write
    // on the watching thread once it is recorded.
    GpioWatch(const std::filesystem::path& root, const std::vector<int>& lines,
              std::function<void(const Write&)> onWrite = {});
    ~GpioWatch();
    GpioWatch(const GpioWatch&) = delete;
    GpioWatch& operator=(const GpioWatch&) = delete;

    // Every write seen so far.
    std::vector<Write> Writes() const;
    // The values written to one line, in order.
    std::vector<int> Values(int line) const;
    // The value the line's file holds now (-1 when not 0/1).
    int Value(int line) const;

private:
    void Run();
    void Record(int line);

    std::function<void(const Write&)> onWrite_;
    std::map<int, std::string> valueFiles_;  // by line
    std::map<int, int> lineOfWatch_;         // by inotify watch descriptor
    int inotify_ = -1;
    int stop_ = -1;  // eventfd
    mutable std::mutex mutex_;
    std::vector<Write> writes_;
    std::thread thread_;
};

}  // namespace testkit
