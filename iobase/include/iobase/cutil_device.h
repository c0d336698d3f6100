#pragma once

#include <string>

// How GPIO lines are driven, process-wide: 1 the GPIO character device, any
// other value sysfs. 0 until getGpioSetMethod runs; written once at start-up
// before other threads use GPIO, only read afterwards.
extern int giGpioSetMethod;

// Takes the method from the environment variable GPIO_SET_METHOD (a decimal
// int; unset, or not a number, keeps the current value), logs it and
// returns it.
int getGpioSetMethod();

// The content of a small text node such as a sysfs attribute: at most 128
// bytes, up to the first NUL, a trailing LF kept. The path is a system path
// (mapped into the sandbox root); empty when it is not readable.
std::string GetNodeString(const std::string& path);

// GPIO lines by the chosen method, and the kernel's battery and thermal
// nodes. Node paths are system paths, mapped into the sandbox root here.
class CUtilDevice {
public:
    // 0, or -1 when a sysfs file cannot be written.
    static int GpioSetVal(int gpio, int value);
    // The line's value, or -1 when the sysfs value file cannot be opened.
    static int GpioGetVal(int gpio);

    // Level in percent from a "remaining:full" node, rounded up and clamped
    // (below 0 -> -1, 101..130 -> 100, above 130 -> 0); -1 when the node is
    // missing or empty or full is 0.
    static int GetBattery(const std::string& path);
    // Level in percent from a node holding ":<percent>", clamped likewise;
    // -1 when the node is missing, unreadable or not of that form.
    static int GetBatPercent(const std::string& path);
    // Degrees Celsius from a node holding millidegrees; 0 when the node is
    // missing or empty.
    static float GetCPUTemp(const std::string& path);
};
