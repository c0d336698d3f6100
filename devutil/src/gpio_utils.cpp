/*
 * Sets and reads GPIO lines by global number through two kernel interfaces, the character device
 * and the sysfs files. The Api functions split the number into chip and offset, then request a
 * handle on that one line for each call; their failures show up in the log. The sysfs functions
 * export the line if needed and return -1 on failure. No descriptor stays open after a public
 * call.
 */
#include "devutil/gpio_utils.h"

#include <fcntl.h>
#include <linux/gpio.h>
#include <sys/ioctl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <string_view>

#include "logging/logger_helper.h"
#include "logging/sys_path.h"
#include "taskkit/unique_fd.h"

using aht::UniqueFd;

namespace {

// Must stay a power of two, as ChipLineOf uses it as a mask, and must match the shift by 5 there.
constexpr int kLinesPerChip = 32;
constexpr char kSysfsGpio[] = "/sys/class/gpio";

bool IsDirectory(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Writes the bytes in one call, whose result does not matter to the caller.
// false only when the file cannot be opened.
bool WriteFile(const std::string& path, std::string_view bytes) {
    // Without O_CREAT a missing file is a failure, which is how an absent sysfs entry shows.
    const UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CLOEXEC));
    if (!fd) {
        return false;
    }
    [[maybe_unused]] const ssize_t written = ::write(fd.get(), bytes.data(), bytes.size());
    return true;
}

// The text with its terminating NUL, as the sysfs files are written.
std::string_view WithNul(const std::string& text) { return {text.c_str(), text.size() + 1}; }

// Exports the line when its directory is missing; the directory path, or
// empty when it still does not exist.
std::string ExportedDir(int gpio) {
    const std::string dir = rx::SysPath(CGpioUtils::SysfsDirOf(gpio));
    if (IsDirectory(dir)) {
        return dir;
    }
    if (!WriteFile(rx::SysPath(std::string(kSysfsGpio) + "/export"), WithNul(std::to_string(gpio)))) {
        return {};
    }
    // WriteFile does not report the outcome of the write, so only the directory tells whether the
    // export worked.
    return IsDirectory(dir) ? dir : std::string();
}

// Opens the chip read-only and requests a handle on one line; the chip is
// closed right after the request. An invalid descriptor on failure.
int RequestLine(const char* chipPath, int offset, uint32_t flags, const char* failure) {
    const std::string path = rx::SysPath(chipPath);
    gpiohandle_request request{};
    {
        const UniqueFd chip(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
        if (!chip) {
            RTK_LOGE("Unabled to open %s: %s", path.c_str(), std::strerror(errno));
            return -1;
        }
        // The line takes slot 0 of the request, so its level is values[0] in the later ioctls.
        request.lineoffsets[0] = static_cast<uint32_t>(offset);
        request.flags = flags;
        request.lines = 1;
        if (::ioctl(chip.get(), GPIO_GET_LINEHANDLE_IOCTL, &request) < 0) {
            RTK_LOGE("%s : %s", failure, std::strerror(errno));
            return -1;
        }
    }
    // The line handle has a descriptor of its own and outlives the chip's. The caller owns it and
    // must close it.
    return request.fd;
}

}  // namespace

CGpioUtils::ChipLine CGpioUtils::ChipLineOf(int gpio) {
    return {"/dev/gpiochip" + std::to_string(gpio >> 5), gpio & (kLinesPerChip - 1)};
}

std::string CGpioUtils::SysfsDirOf(int gpio) { return std::string(kSysfsGpio) + "/gpio" + std::to_string(gpio); }

void CGpioUtils::gpio_write(const char* chipPath, int offset, unsigned char value) {
    // Holds the line until return; closing the handle gives it back to the kernel.
    const UniqueFd line(RequestLine(chipPath, offset, GPIOHANDLE_REQUEST_OUTPUT, "Unable to line handle from ioctl"));
    if (!line) {
        return;
    }
    gpiohandle_data data{};
    data.values[0] = value;
    if (::ioctl(line.get(), GPIOHANDLE_SET_LINE_VALUES_IOCTL, &data) < 0) {
        RTK_LOGE("Unable to set line value using ioctl : %s", std::strerror(errno));
    }
}

// Assigns value only on success, so the caller must set it beforehand.
void CGpioUtils::gpio_read(const char* chipPath, int offset, int& value) {
    const UniqueFd line(
        RequestLine(chipPath, offset, GPIOHANDLE_REQUEST_INPUT, "Unable to get line handle from ioctl"));
    if (!line) {
        return;
    }
    gpiohandle_data data{};
    if (::ioctl(line.get(), GPIOHANDLE_GET_LINE_VALUES_IOCTL, &data) < 0) {
        RTK_LOGE("Unable to get line value using ioctl : %s", std::strerror(errno));
        return;
    }
    value = data.values[0];
}

int CGpioUtils::GpioSetValByApi(int gpio, int value) {
    const ChipLine where = ChipLineOf(gpio);
    gpio_write(where.chipPath.c_str(), where.offset, static_cast<unsigned char>(value));
    return 0;
}

int CGpioUtils::GpioGetValByApi(int gpio) {
    const ChipLine where = ChipLineOf(gpio);
    // Remains the result when gpio_read fails.
    int value = 0;
    gpio_read(where.chipPath.c_str(), where.offset, value);
    return value;
}

int CGpioUtils::GpioSetValBySysfs(int gpio, int value) {
    // The direction must be set before the value, because sysfs takes a value only for an output
    // line. The chain stops at the first file that cannot be opened.
    const std::string dir = ExportedDir(gpio);
    if (dir.empty() || !WriteFile(dir + "/direction", WithNul("out")) ||
        !WriteFile(dir + "/value", WithNul(value != 0 ? "1" : "0"))) {
        return -1;
    }
    return 0;
}

int CGpioUtils::GpioGetValBySysfs(int gpio) {
    const std::string dir = ExportedDir(gpio);
    if (dir.empty()) {
        return -1;
    }
    // Opened anew for each read, so reading starts at the first byte. The direction file is not
    // touched, and the line is read in whatever direction it has.
    const UniqueFd fd(::open((dir + "/value").c_str(), O_RDWR | O_CLOEXEC));
    if (!fd) {
        return -1;
    }
    char byte = 0;
    if (::read(fd.get(), &byte, 1) < 0) {
        RTK_LOGE("Gpio Read failed with errno: %d", errno);
        return -1;
    }
    // The file holds the level as text, so '1' becomes 1.
    return byte - '0';
}
