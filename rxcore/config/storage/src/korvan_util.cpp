/*
 * Reads the two version strings from small files under /data/misc/korvan, falling back to the
 * built-in ones when a file gives no text, and reads the CPU temperature through CUtil.
 */
#include "config/korvan_util.h"

#include <algorithm>
#include <cstring>

#include "built_in_version.h"
#include "iobase/cutil.h"
#include "logging/logger_helper.h"

namespace {

constexpr size_t kVersionLineMax = 127;

// The first line of a small system file, line feed included, at most
// kVersionLineMax characters; empty when the file cannot be read.
std::string FirstLine(const char* systemPath) {
    std::string text = GetNodeString(systemPath);
    const size_t lineFeed = text.find('\n');
    // The line feed counts towards the limit: abc and its line feed keep 4 characters, while a
    // line of 127 loses its line feed.
    text.resize(std::min(lineFeed == std::string::npos ? text.size() : lineFeed + 1, kVersionLineMax));
    return text;
}

}  // namespace

std::string CKorvanUtil::GetSwVersion() {
    std::string version = FirstLine("/data/misc/korvan/version_sys.txt");
    if (version.empty()) {
        version = rx::config::kBuiltInSwVersion;
    }
    // Comes after the fallback test, so a file whose first line is blank is not replaced by the
    // built-in version.
    CUtil::TrimRight(version, "\n");
    RTK_LOGI("bin version: %s", version.c_str());
    return version;
}

std::string CKorvanUtil::GetSysSwVersion(char* out, int size) {
    std::string name = FirstLine("/data/misc/korvan/version.txt");
    if (name.empty()) {
        name = rx::config::kBuiltInSysSwVersion;
    }
    if (out != nullptr && size > 0) {
        std::strncpy(out, name.c_str(), static_cast<size_t>(size));
    }
    return name;
}

float CKorvanUtil::GetCPUTemp() { return CUtil::GetCPUTemp("/sys/class/thermal/thermal_zone0/temp"); }
