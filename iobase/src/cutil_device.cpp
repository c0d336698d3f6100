/*
 * Reads and sets device state through node files and GPIO calls: battery level, CPU temperature
 * and pin values. Text nodes are resolved with rx::SysPath and read in one call of at most 128
 * bytes. The GPIO methods pick their backend at call time from the global giGpioSetMethod, which
 * getGpioSetMethod loads from the environment, so that function has to run first for the variable
 * to take effect. The battery methods give -1 for a node that cannot be read or parsed.
 */
#include "iobase/cutil_device.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "devutil/gpio_utils.h"
#include "logging/logger_helper.h"
#include "logging/sys_path.h"
#include "taskkit/unique_fd.h"

// 1 selects the ByApi calls; any other value, including the initial 0, selects sysfs.
int giGpioSetMethod = 0;

namespace {

constexpr int kGpioMethodCharDevice = 1;
constexpr size_t kNodeBytes = 128;

// A battery node's percentage as the controller shows it: gauges report up
// to 130 % when just charged; anything above is a bad reading.
int ClampBatteryPercent(long long percent) {
    if (percent < 0) {
        return -1;
    }
    if (percent <= 100) {
        return static_cast<int>(percent);
    }
    return percent <= 130 ? 100 : 0;
}

bool ParseInt(const char* text, int& value) {
    const char* end = text + std::strlen(text);
    const auto [stop, error] = std::from_chars(text, end, value);
    // The whole text must be the number: "1" passes, "1x" and an empty text do not.
    return error == std::errc() && stop == end && stop != text;
}

}  // namespace

int getGpioSetMethod() {
    if (const char* text = std::getenv("GPIO_SET_METHOD"); text != nullptr) {
        int method = 0;
        if (ParseInt(text, method)) {
            // An unset or malformed variable leaves the earlier value in force.
            giGpioSetMethod = method;
        } else {
            RTK_LOGE("getGpioSetMethod. GPIO_SET_METHOD is not a number: %s", text);
        }
    }
    RTK_LOGI("getGpioSetMethod. giGpioSetMethod: %d", giGpioSetMethod);
    return giGpioSetMethod;
}

std::string GetNodeString(const std::string& path) {
    if (path.empty()) {
        return {};
    }
    const std::string node = rx::SysPath(path);
    if (access(node.c_str(), R_OK) != 0) {
        return {};
    }
    const aht::UniqueFd fd(open(node.c_str(), O_RDONLY | O_CLOEXEC));
    char buffer[kNodeBytes];
    const ssize_t count = fd ? read(fd.get(), buffer, sizeof buffer) : -1;
    if (count <= 0) {
        return {};
    }
    // The buffer has no end mark, so the length comes from read, cut at the first zero byte if
    // there is one. A trailing newline stays in the result.
    return std::string(buffer, strnlen(buffer, static_cast<size_t>(count)));
}

int CUtilDevice::GpioSetVal(int gpio, int value) {
    return giGpioSetMethod == kGpioMethodCharDevice ? CGpioUtils::GpioSetValByApi(gpio, value)
                                                    : CGpioUtils::GpioSetValBySysfs(gpio, value);
}

int CUtilDevice::GpioGetVal(int gpio) {
    return giGpioSetMethod == kGpioMethodCharDevice ? CGpioUtils::GpioGetValByApi(gpio)
                                                    : CGpioUtils::GpioGetValBySysfs(gpio);
}

int CUtilDevice::GetBattery(const std::string& path) {
    int remaining = 0;
    int full = 0;
    if (std::sscanf(GetNodeString(path).c_str(), "%d:%d", &remaining, &full) != 2 || full == 0) {
        return -1;
    }
    // Computed in double, where remaining * 100 cannot overflow an int, and rounded up: 1 of 3000
    // shows as 1 %, not 0.
    return ClampBatteryPercent(static_cast<long long>(std::ceil(remaining * 100.0 / full)));
}

int CUtilDevice::GetBatPercent(const std::string& path) {
    const std::string node = rx::SysPath(path);
    const int present = access(node.c_str(), F_OK);
    RTK_LOGD("access batpersent path stat:%d", present);
    int result = -1;
    if (present == 0) {
        // O_NONBLOCK lets a node without data answer EAGAIN instead of stalling the caller; the
        // result is then -1.
        aht::UniqueFd fd(open(node.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
        RTK_LOGD("batpersent path fd:%d", fd.get());
        if (!fd) {
            RTK_LOGE("open batpersent path error:%s", std::strerror(errno));
            return -1;
        }
        // The extra zero byte keeps the text terminated for the log and for sscanf even after a
        // full 128-byte read.
        char buffer[kNodeBytes + 1] = {};
        const ssize_t count = read(fd.get(), buffer, kNodeBytes);
        if (count < 0) {
            if (errno == EAGAIN) {
                RTK_LOGD("batpersent read is blocking: %d", errno);
            } else {
                RTK_LOGE("batpersent read error:%d", errno);
            }
        }
        fd.Close();
        RTK_LOGD("batpersent read stat:%d", static_cast<int>(count));
        RTK_LOGD("batpersent read buff:%s", buffer);
        int percent = 0;
        // The text must begin with a colon: ":85" gives 85, while "85" leaves the result at -1.
        if (count > 0 && std::sscanf(buffer, ":%d", &percent) == 1) {
            result = ClampBatteryPercent(percent);
        }
    }
    RTK_LOGD("batpersent :%d", result);
    return result;
}

float CUtilDevice::GetCPUTemp(const std::string& path) {
    const std::string text = GetNodeString(path);
    // The node counts in thousandths: "45250" gives 45.25. An unreadable node gives 0.
    return text.empty() ? 0.0F : static_cast<float>(std::strtol(text.c_str(), nullptr, 10) / 1000.0);
}
