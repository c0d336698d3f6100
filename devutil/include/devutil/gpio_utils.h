#pragma once

#include <string>

// Sets and reads one GPIO line, numbered the way the board numbers them: 32
// lines per controller, GPIO n on controller n / 32, line n % 32. Two ways:
// the GPIO character device ("/dev/gpiochip<controller>", version 1 line
// handles) or the sysfs files ("/sys/class/gpio/gpio<n>"). Failures are
// logged on "RTK_LOG" at error level. Every call opens and closes its own
// files.
class CGpioUtils {
public:
    CGpioUtils() = delete;

    // Where a GPIO number lies on the character device.
    struct ChipLine {
        std::string chipPath;  // system path, e.g. "/dev/gpiochip1"
        int offset;
    };
    static ChipLine ChipLineOf(int gpio);
    // The line's sysfs directory, e.g. "/sys/class/gpio/gpio37".
    static std::string SysfsDirOf(int gpio);

    // Character device. The setter always returns 0 (failures are only
    // logged); the getter returns 0 or 1, and 0 when any step fails.
    static int GpioSetValByApi(int gpio, int value);
    static int GpioGetValByApi(int gpio);

    // Sysfs. The line is exported first when its directory is missing; the
    // setter writes "out" to its direction every time, the getter never
    // touches the direction. 0 / the value, or -1 on failure.
    static int GpioSetValBySysfs(int gpio, int value);
    static int GpioGetValBySysfs(int gpio);

    // The two character-device steps: request a handle for one line of the
    // chip (output to write, input to read) and set or read its value. The
    // chip path is a system path.
    static void gpio_write(const char* chipPath, int offset, unsigned char value);
    static void gpio_read(const char* chipPath, int offset, int& value);
};
