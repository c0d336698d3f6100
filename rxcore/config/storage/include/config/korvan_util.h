#pragma once

#include <string>

// Which software is installed and how warm the CPU is. Static, stateless,
// no lock.
class CKorvanUtil {
public:
    CKorvanUtil() = delete;

    // The main program's version: the first line of version_sys.txt in the
    // data directory without its line feeds, or the built-in version when
    // the file is missing or empty.
    static std::string GetSwVersion();
    // The installed system update package: the first line of version.txt
    // (at most 127 characters, line feed kept), or the built-in package name.
    // Also copied into out (at most size characters, padded with NUL bytes,
    // unterminated when the name fills it) when out is not null and size is
    // positive.
    static std::string GetSysSwVersion(char* out, int size);
    // Degrees Celsius of thermal zone 0; 0 when it cannot be read.
    static float GetCPUTemp();
};
