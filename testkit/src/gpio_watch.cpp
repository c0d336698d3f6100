/*
 * Fakes the sysfs GPIO files under a given root and records the values written to them. The
 * constructor creates the files and starts a thread that waits on inotify; Run maps each event to
 * its line, and Record reads the file, stores the write and calls onWrite_ on that thread. The
 * mutex guards writes_, which the accessors copy. The destructor wakes the thread through an
 * eventfd and joins it.
 */
#include "testkit/gpio_watch.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <array>
#include <stdexcept>

namespace testkit {
namespace {

// Looks at the first byte only, so "1\n" gives 1. A missing or empty file, or any other character,
// gives -1.
int ReadValue(const std::string& file) {
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    char digit = 0;
    const bool ok = fd >= 0 && ::read(fd, &digit, 1) == 1;
    if (fd >= 0) {
        ::close(fd);
    }
    return ok && (digit == '0' || digit == '1') ? digit - '0' : -1;
}

}  // namespace

GpioWatch::GpioWatch(const SysRoot& root, const std::vector<int>& lines) : GpioWatch(root.path(), lines) {}

GpioWatch::GpioWatch(const std::filesystem::path& root, const std::vector<int>& lines,
                     std::function<void(const Write&)> onWrite)
    : onWrite_(std::move(onWrite)), inotify_(inotify_init1(IN_CLOEXEC | IN_NONBLOCK)), stop_(eventfd(0, EFD_CLOEXEC)) {
    if (inotify_ < 0 || stop_ < 0) {
        throw std::runtime_error("GpioWatch: no inotify or eventfd");
    }
    const std::filesystem::path gpio = root / "sys/class/gpio";
    WriteFile(gpio / "export", "");
    for (const int line : lines) {
        const std::filesystem::path dir = gpio / ("gpio" + std::to_string(line));
        WriteFile(dir / "direction", "in\n");
        const std::string value = (dir / "value").string();
        // Written before the watch is added, so that this initial 0 is not recorded as a write.
        WriteFile(value, "0\n");
        const int watch = inotify_add_watch(inotify_, value.c_str(), IN_CLOSE_WRITE);
        if (watch < 0) {
            throw std::runtime_error("GpioWatch: cannot watch " + value);
        }
        valueFiles_[line] = value;
        lineOfWatch_[watch] = line;
    }
    // Started last, because Run and Record read both maps without a lock.
    thread_ = std::thread(&GpioWatch::Run, this);
}

GpioWatch::~GpioWatch() {
    // Run polls without a timeout, so this is what wakes it. The descriptors may be closed only
    // after the join, as the thread uses both.
    eventfd_write(stop_, 1);
    thread_.join();
    ::close(inotify_);
    ::close(stop_);
}

std::vector<GpioWatch::Write> GpioWatch::Writes() const {
    const std::lock_guard lock(mutex_);
    return writes_;
}

std::vector<int> GpioWatch::Values(int line) const {
    std::vector<int> values;
    for (const Write& write : Writes()) {
        if (write.line == line) {
            values.push_back(write.value);
        }
    }
    return values;
}

int GpioWatch::Value(int line) const {
    const auto file = valueFiles_.find(line);
    // Reads the file as it is now, not the last recorded write; -1 for a line that is not watched.
    return file == valueFiles_.end() ? -1 : ReadValue(file->second);
}

void GpioWatch::Run() {
    std::array<pollfd, 2> watched{{{inotify_, POLLIN, 0}, {stop_, POLLIN, 0}}};
    alignas(inotify_event) std::array<char, 4096> buffer{};
    for (;;) {
        if (::poll(watched.data(), watched.size(), -1) < 0 || (watched[1].revents & POLLIN) != 0) {
            return;
        }
        const ssize_t length = ::read(inotify_, buffer.data(), buffer.size());
        for (ssize_t offset = 0; offset < length;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer.data() + offset);
            if (const auto line = lineOfWatch_.find(event->wd); line != lineOfWatch_.end()) {
                Record(line->second);
            }
            // Events vary in size: a 16-byte header plus `len` name bytes. A failed read gives -1,
            // and the loop is not entered.
            offset += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        }
    }
}

void GpioWatch::Record(int line) {
    // The event carries no value, so the record holds what the file contains at this moment.
    const Write write{line, ReadValue(valueFiles_.at(line)), std::chrono::steady_clock::now()};
    {
        const std::lock_guard lock(mutex_);
        writes_.push_back(write);
    }
    // Called after the lock is released, so the callback may call Writes() and finds this write in
    // it.
    if (onWrite_) {
        onWrite_(write);
    }
}

}  // namespace testkit
