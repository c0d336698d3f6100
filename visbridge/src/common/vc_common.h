#pragma once

#include <sys/time.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vc {

// Small helpers shared by the camera library's parts. Sizes, CRC-32 and time
// differences forward to the task kit's CCommFunc, so the library and the
// main program format and check them the same way.
class CVcCommon {
public:
    CVcCommon() = delete;

    // Creates the one directory (mode 0755, no parents); true at once when
    // the path exists. Logs success and failure.
    static bool CreateDir(const char* path);

    // Local time as "%Y%m%d_%H%M%S"; empty (logged) when it cannot be formed.
    static std::string GetTimeStr(const timeval& time);
    static std::string GetCurrTimeStr();

    // "<current time string>_<value as 12 zero-padded digits>".
    static std::string get_filename_from_timeval(long value);
    // The name with everything after its last '.' replaced by the extension
    // ("a.raw", "jpg" -> "a.jpg"); none for a name without '.'.
    static std::optional<std::string> change_extension(std::string_view name, std::string_view extension);
    // ioctl, repeated while a signal interrupts it: its result.
    static int xioctl(int fd, unsigned long request, void* argument);
    // Prints "<text> error <errno>, <its description>" to standard error;
    // despite the name the process goes on.
    static void errno_exit(const char* text);

    // "512B" below 1024 bytes, else "1.50K", "3.25M", "1.00G" (binary units,
    // two decimals); a negative size gets a leading "-".
    static std::string formatSize(long bytes);
    // Reflected CRC-32 with the polynomial 0xEDB88320, the register from 0
    // and no final complement; 0 for a length of 0 or less.
    static uint32_t Crc32(const unsigned char* data, int length);
    // Microseconds from `from` to `to`.
    static long TimeValDiff(const timeval* from, const timeval* to);
    // a - b with the microseconds in 0..999999.
    static timeval diff_timeval(const timeval* a, const timeval* b);

    // Frame-rate statistic, called once per delivered frame with the
    // caller's state (all 0 at first): true when fps was just recomputed,
    // which happens on the first call and then on the first call more than
    // 1050 ms after the last recomputation.
    static bool StatisticFps(unsigned long long& lastMs, unsigned int& count, double& fps);
    static bool StatisticFps(unsigned long long& lastMs, unsigned int& count, double& fps, unsigned long long nowMs);

    // A name a peer may give for a file in one of the library's folders:
    // 1 to 255 bytes, no '/', NUL or other control byte, not "." or "..".
    static bool IsPlainFileName(std::string_view name);

    // The decimal int at the start of the text (leading blanks and a sign
    // allowed, what follows the digits ignored); none without digits or
    // outside the int range.
    static std::optional<int> ParseInt(const char* text);
    // An environment variable read that way: unsetValue when it is not set,
    // and also, with a warning, when it holds no such number.
    static int GetEnvInt(const char* name, int unsetValue);
};

}  // namespace vc
