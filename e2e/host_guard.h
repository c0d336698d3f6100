#pragma once

#include <sys/types.h>

#include <chrono>
#include <map>
#include <string>
#include <vector>

// What a scenario must leave as it found it on the host: the names, sizes
// and modification times under /etc, the realtime clock against the
// monotonic one, and the command line of the host's pid 1.
namespace e2e {

struct HostState {
    struct Entry {
        uintmax_t size = 0;
        int64_t modified = 0;  // nanoseconds since the epoch
        bool operator==(const Entry&) const = default;
    };
    std::map<std::string, Entry> etc;
    std::chrono::nanoseconds realtimeMinusMonotonic{};
    std::string initCommandLine;

    static HostState Take();
};

// One line per difference; empty when the host is unchanged. The clock
// offset may drift by `clockSlack` (the host's time service slews it).
std::vector<std::string> Differences(const HostState& before, const HostState& after,
                                     std::chrono::milliseconds clockSlack = std::chrono::milliseconds(500));

}  // namespace e2e
