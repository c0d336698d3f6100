#include "panel/time_file.h"

#include <fcntl.h>
#include <linux/rtc.h>
#include <sys/ioctl.h>
#include <sys/timex.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <string>

#include "logging/sys_path.h"
#include "taskkit/file_writer.h"
#include "taskkit/regular_file.h"
#include "taskkit/unique_fd.h"

using aht::UniqueFd;

namespace {

constexpr int kFailed = -22;  // -EINVAL, as the callers expect
constexpr char kRtcDevice[] = "/dev/rtc0";
constexpr char kTimeDir[] = "/data/time";
constexpr mode_t kTimeFileMode = 0644;
// The system path "<dir>/<name>" must fit the 100-byte buffer the time file
// name always had; a longer one is refused rather than cut.
constexpr std::size_t kMaxTimePath = 99;
static_assert(sizeof(long) == 8, "the time file holds one 64-bit value");

long LocalOffsetAt(time_t seconds) {
    tm local{};
    localtime_r(&seconds, &local);
    return local.tm_gmtoff;
}

int ReadTimeFile(const std::string& path, long* data) {
    const aht::RegularFile file = aht::RegularFile::Open(path);
    if (!file) {
        std::fprintf(stderr, "Daemon:Unable to open file %s\n", path.c_str());
        return kFailed;
    }
    if (::read(file.fd(), data, sizeof *data) != static_cast<ssize_t>(sizeof *data)) {
        std::fprintf(stderr, "Daemon:Unable to read file %s\n", path.c_str());
        return kFailed;
    }
    return 0;
}

// Replaced whole, as every file the program writes: whatever else was left
// at the path (a link, a FIFO, a second name of a file elsewhere) is
// replaced, never written through.
int WriteTimeFile(const std::string& path, const long* data) {
    if (!aht::ReplaceFile(path, std::string_view(reinterpret_cast<const char*>(data), sizeof *data), kTimeFileMode)) {
        std::fprintf(stderr, "Daemon:Unable to write file %s\n", path.c_str());
        return kFailed;
    }
    return 0;
}

}  // namespace

int rtc_get(long* msecs, long* offset) {
    const UniqueFd rtc(::open(rx::SysPath(kRtcDevice).c_str(), O_RDONLY | O_CLOEXEC));
    if (!rtc) {
        std::fprintf(stderr, "Daemon:%s: Unable to read from RTC device\n", __func__);
        return kFailed;
    }
    rtc_time now{};
    if (::ioctl(rtc.get(), RTC_RD_TIME, &now) < 0) {
        std::printf("Daemon: %s: Unable to read from RTC device\n", __func__);
        return kFailed;
    }
    // The RTC runs on UTC whatever the process's zone is.
    tm broken{};
    broken.tm_sec = now.tm_sec;
    broken.tm_min = now.tm_min;
    broken.tm_hour = now.tm_hour;
    broken.tm_mday = now.tm_mday;
    broken.tm_mon = now.tm_mon;
    broken.tm_year = now.tm_year;
    const time_t seconds = timegm(&broken);
    if (seconds < 0) {
        std::fprintf(stderr, "Daemon: Invalid RTC seconds = %ld\n", static_cast<long>(seconds));
        return kFailed;
    }
    if (msecs != nullptr) {
        *msecs = static_cast<long>(seconds) * 1000;
    }
    if (offset != nullptr) {
        *offset = LocalOffsetAt(seconds);
    }
    return 0;
}

int time_persistant_memory_opr(const char* name, time_persistant_operation op, long* data) {
    if (name == nullptr || data == nullptr) {
        return kFailed;
    }
    const std::string systemPath = std::string(kTimeDir) + "/" + name;
    if (systemPath.size() > kMaxTimePath) {
        std::fprintf(stderr, "Daemon:Time file path too long: %s\n", systemPath.c_str());
        return kFailed;
    }
    const std::string path = rx::SysPath(systemPath);
    switch (op) {
        case TIME_PERSISTANT_READ:
            return ReadTimeFile(path, data);
        case TIME_PERSISTANT_WRITE:
            return WriteTimeFile(path, data);
    }
    return kFailed;
}

int ntp_synced() {
    timex state{};  // modes 0: read only
    const int result = ::adjtimex(&state);
    if (result < 0) {
        return -1;
    }
    return (state.status & STA_UNSYNC) != 0 ? -2 : 0;
}
