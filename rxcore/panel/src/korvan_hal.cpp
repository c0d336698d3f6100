/*
 * Gives two readings in microseconds: the monotonic clock now, and the counter in the PPS driver's
 * file, divided by the same 1000. A file that cannot be read or parsed yields 0, so callers cannot
 * tell that failure from a counter of 0.
 */
#include "panel/korvan_hal.h"

#include <cerrno>
#include <charconv>
#include <cstring>
#include <ctime>
#include <optional>
#include <sstream>
#include <string>

#include "logging/logger_helper.h"
#include "logging/sys_path.h"
#include "taskkit/regular_file.h"

namespace {

constexpr char kPpsCounterFile[] = "/sys/kernel/korvan-pps/sys_counter_in_pps";
constexpr int64_t kNanosPerMicro = 1000;
// The driver's file holds one decimal number.
constexpr size_t kPpsTextMax = 64;

}  // namespace

int64_t CKorvanHal::GetCurrSysCounter() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    // Widened before multiplying so the nanosecond total is computed in 64 bits: 2 s and 5000 ns
    // make 2000005000 ns, hence 2000005 µs.
    return (static_cast<int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec) / kNanosPerMicro;
}

int64_t CKorvanHal::GetSysCounterWhenLastPpsArrived() {
    return ReadPpsDeviceFileDataLong(rx::SysPath(kPpsCounterFile)) / kNanosPerMicro;
}

long CKorvanHal::ReadPpsDeviceFileDataLong(const std::string& path) {
    const aht::RegularFile file = aht::RegularFile::Open(path);
    const std::optional<std::string> text = file ? file.ReadHead(kPpsTextMax) : std::nullopt;
    if (!text) {
        const int error = errno;
        RTK_LOGE("open <%s> fail: %d-%s", path.c_str(), error, std::strerror(error));
        return 0;
    }
    long value = 0;
    std::istringstream in(*text);
    for (std::string token; in >> token;) {
        const char* end = token.data() + token.size();
        // The number must fill the whole token, so "12a" is refused although its start parses.
        // Splitting on whitespace has already removed a trailing newline.
        const auto [stop, error] = std::from_chars(token.data(), end, value);
        if (error != std::errc() || stop != end) {
            // The driver writes one number; anything else is not a counter.
            RTK_LOGE("PPS counter <%s> in <%s> is not a decimal long", token.c_str(), path.c_str());
            return 0;
        }
    }
    return value;
}
