/*
 * Small helpers for files, time texts, device calls, frame rates and number parsing, with
 * checksums, size texts and time differences passed on to the shared function kit. They keep no
 * state of their own: the frame rate counter lives in the caller's variables. Failure is reported
 * through the return value, as false, an empty text or an empty optional.
 */
#include "common/vc_common.h"

#include <sys/ioctl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "common/vc_log.h"
#include "taskkit/comm_func.h"

namespace vc {

namespace {

constexpr unsigned long long kFpsPeriodMs = 1050;
constexpr size_t kMaxFileNameLength = 255;

unsigned long long NowMs() {
    timeval now{};
    gettimeofday(&now, nullptr);
    return static_cast<unsigned long long>(now.tv_sec) * 1000 + static_cast<unsigned long long>(now.tv_usec) / 1000;
}

// The cast matters where char is signed: byte 0xC3 of a UTF-8 name would be -61 and pass for a
// control byte.
bool IsControlByte(char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte < 0x20 || byte == 0x7F;
}

}  // namespace

// Makes one level, so the parent must exist. An existing path counts as success.
bool CVcCommon::CreateDir(const char* path) {
    struct stat st {};
    if (stat(path, &st) == 0) {
        return true;
    }
    if (mkdir(path, 0755) != 0) {
        // Saved first, because later calls may change errno.
        const int error = errno;
        VC_LOGE("create dir[%s] fail: %d_%s", path, error, std::strerror(error));
        return false;
    }
    VC_LOGI("create dir[%s] success", path);
    return true;
}

std::string CVcCommon::GetTimeStr(const timeval& time) {
    const time_t seconds = time.tv_sec;
    tm local{};
    char text[100];
    if (localtime_r(&seconds, &local) == nullptr || std::strftime(text, sizeof text, "%Y%m%d_%H%M%S", &local) == 0) {
        VC_LOGE("GetTimeStr error");
        return {};
    }
    return text;
}

// The time part is the current time, not taken from the value, which is appended with at least 12
// digits: 1234 gives _000000001234.
std::string CVcCommon::get_filename_from_timeval(long value) {
    char number[24];
    std::snprintf(number, sizeof number, "_%012ld", value);
    return GetCurrTimeStr() + number;
}

// The extension comes without a dot: a.b.jpg with txt gives a.b.txt. A name without a dot has no
// result.
std::optional<std::string> CVcCommon::change_extension(std::string_view name, std::string_view extension) {
    const size_t dot = name.rfind('.');
    if (dot == std::string_view::npos) {
        return std::nullopt;
    }
    std::string changed(name.substr(0, dot + 1));
    changed += extension;
    return changed;
}

// Repeats a call that a signal interrupted; other errors return -1 with errno set.
int CVcCommon::xioctl(int fd, unsigned long request, void* argument) {
    int result = 0;
    do {
        result = ioctl(fd, request, argument);
    } while (result == -1 && errno == EINTR);
    return result;
}

// Prints and returns, so the caller has to deal with the failure itself.
void CVcCommon::errno_exit(const char* text) {
    const int error = errno;
    std::fprintf(stderr, "%s error %d, %s\n", text, error, std::strerror(error));
}

std::string CVcCommon::GetCurrTimeStr() {
    timeval now{};
    gettimeofday(&now, nullptr);
    return GetTimeStr(now);
}

std::string CVcCommon::formatSize(long bytes) { return CCommFunc::formatSize(bytes); }

uint32_t CVcCommon::Crc32(const unsigned char* data, int length) {
    return CCommFunc::Crc32(data, length, CCommFunc::kZlibPolynomial);
}

long CVcCommon::TimeValDiff(const timeval* from, const timeval* to) { return CCommFunc::TimeValDiff(from, to); }

timeval CVcCommon::diff_timeval(const timeval* a, const timeval* b) { return CCommFunc::diff_timeval(a, b); }

bool CVcCommon::StatisticFps(unsigned long long& lastMs, unsigned int& count, double& fps) {
    return StatisticFps(lastMs, count, fps, NowMs());
}

bool CVcCommon::StatisticFps(unsigned long long& lastMs, unsigned int& count, double& fps, unsigned long long nowMs) {
    // A lastMs of 0 means not started: this call opens the period and returns true with a rate of
    // 0.
    if (lastMs == 0) {
        lastMs = nowMs;
        count = 0;
        fps = 0.0;
        return true;
    }
    ++count;
    const unsigned long long elapsed = nowMs - lastMs;
    if (elapsed <= kFpsPeriodMs) {
        return false;
    }
    // Divides by the time really elapsed: 32 calls in 1060 ms give about 30.2. Until the period is
    // over, fps keeps its old value.
    fps = count / (static_cast<double>(elapsed) / 1000.0);
    count = 0;
    lastMs = nowMs;
    return true;
}

bool CVcCommon::IsPlainFileName(std::string_view name) {
    return !name.empty() && name.size() <= kMaxFileNameLength && name != "." && name != ".." &&
           std::ranges::none_of(name, [](char c) { return c == '/' || IsControlByte(c); });
}

std::optional<int> CVcCommon::ParseInt(const char* text) {
    if (text == nullptr) {
        return std::nullopt;
    }
    char* end = nullptr;
    // strtol sets errno on overflow but does not clear it, so an old ERANGE would reject a good
    // number.
    errno = 0;
    const long value = std::strtol(text, &end, 10);
    // Text without leading digits fails, while text after the number is ignored: 42abc gives 42.
    // The int limits matter where long is wider, as for 3000000000.
    if (end == text || errno == ERANGE || value < INT_MIN || value > INT_MAX) {
        return std::nullopt;
    }
    return static_cast<int>(value);
}

// An unset variable gives the default silently; one that is empty or out of range gives it with a
// warning.
int CVcCommon::GetEnvInt(const char* name, int unsetValue) {
    const char* text = std::getenv(name);
    if (text == nullptr) {
        return unsetValue;
    }
    const std::optional<int> value = ParseInt(text);
    if (!value) {
        VC_LOGW("%s=\"%s\" is no number in the int range, %d used", name, text, unsetValue);
        return unsetValue;
    }
    return *value;
}

}  // namespace vc
