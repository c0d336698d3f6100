/*
 * Takes snapshots of the host and compares two of them, to tell whether a run changed it. Take()
 * gathers the /etc tree, the clock offset and pid 1's command line through one helper each, and
 * Differences() turns what departs into lines of text. No state is kept between calls, so the
 * caller holds the earlier snapshot.
 */
#include "host_guard.h"

#include <sys/stat.h>
#include <time.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "taskkit/gcc12_string_warnings.h"

namespace fs = std::filesystem;

namespace e2e {

namespace {

std::map<std::string, HostState::Entry> EtcTree() {
    std::map<std::string, HostState::Entry> tree;
    std::error_code error;
    for (fs::recursive_directory_iterator it("/etc", fs::directory_options::skip_permission_denied, error), end;
         !error && it != end; it.increment(error)) {
        // lstat describes a symbolic link itself, not its target; an entry gone since it was
        // listed is left out.
        struct stat info {};
        if (::lstat(it->path().c_str(), &info) == 0) {
            tree[it->path().string()] = {static_cast<uintmax_t>(info.st_size),
                                         info.st_mtim.tv_sec * 1'000'000'000LL + info.st_mtim.tv_nsec};
        }
    }
    return tree;
}

// The difference stays nearly constant as time passes and jumps when the realtime clock is set.
// Its nanosecond part may be negative: 10 s 100 ns minus 4 s 300 ns gives 6 s less 200 ns.
std::chrono::nanoseconds ClockOffset() {
    timespec realtime{};
    timespec monotonic{};
    ::clock_gettime(CLOCK_MONOTONIC, &monotonic);
    ::clock_gettime(CLOCK_REALTIME, &realtime);
    return std::chrono::seconds(realtime.tv_sec - monotonic.tv_sec) +
           std::chrono::nanoseconds(realtime.tv_nsec - monotonic.tv_nsec);
}

// NUL bytes separate the arguments in cmdline, and the raw stream read keeps them.
std::string InitCommandLine() {
    std::ifstream file("/proc/1/cmdline", std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

}  // namespace

HostState HostState::Take() { return {EtcTree(), ClockOffset(), InitCommandLine()}; }

RX_GCC12_STRING_WARNINGS_OFF
std::vector<std::string> Differences(const HostState& before, const HostState& after,
                                     std::chrono::milliseconds clockSlack) {
    std::vector<std::string> differences;
    for (const auto& [path, entry] : before.etc) {
        const auto now = after.etc.find(path);
        if (now == after.etc.end()) {
            differences.push_back("removed: " + path);
        } else if (!(now->second == entry)) {
            differences.push_back("changed: " + path);
        }
    }
    for (const auto& [path, entry] : after.etc) {
        if (!before.etc.contains(path)) {
            differences.push_back("added: " + path);
        }
    }
    const auto drift = after.realtimeMinusMonotonic - before.realtimeMinusMonotonic;
    // The slack holds both ways and includes its limit: at 500 ms, a drift of 500 ms passes and
    // 501 ms is reported.
    if (drift > clockSlack || drift < -clockSlack) {
        differences.push_back("the realtime clock moved by " +
                              std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(drift).count()) +
                              " ms against the monotonic clock");
    }
    if (after.initCommandLine != before.initCommandLine) {
        differences.push_back("pid 1's command line changed");
    }
    return differences;
}
RX_GCC12_STRING_WARNINGS_ON

}  // namespace e2e
