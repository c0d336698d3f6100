/*
 * Reads a process id from a file under a shared lock, so a writer holding the exclusive flock is
 * waited for, and tells whether a process exists.
 */
#include "taskkit/pid_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "taskkit/regular_file.h"

namespace aht {

namespace {

constexpr size_t kMaxPidText = 128;

// Runs call until a signal no longer interrupts it.
template <typename Call>
auto Retrying(Call call) {
    decltype(call()) result;
    do {
        result = call();
    } while (result < 0 && errno == EINTR);
    return result;
}

}  // namespace

pid_t ReadPidFile(const std::string& path) {
    const RegularFile file = RegularFile::Open(path);
    if (!file) {
        return 0;
    }
    // The spare zero byte ends the text for strtol even when the read fills all 128 bytes.
    char text[kMaxPidText + 1] = {};
    ssize_t length = -1;
    if (Retrying([&] { return ::flock(file.fd(), LOCK_SH); }) == 0) {
        length = Retrying([&] { return ::read(file.fd(), text, kMaxPidText); });
        ::flock(file.fd(), LOCK_UN);
    }
    return length > 0 ? static_cast<pid_t>(std::strtol(text, nullptr, 10)) : 0;
}

// Without the test for 0, getpgid(0) would answer for the caller and make a failed ReadPidFile
// look alive.
bool ProcessExists(pid_t pid) { return pid > 0 && ::getpgid(pid) >= 0; }

}  // namespace aht
