#include "iobase/cutil_files.h"

#include <unistd.h>

#include <climits>

#include "taskkit/comm_func.h"

namespace {

constexpr const char* kSeparators = "/\\";

}  // namespace

std::string CUtilFiles::GetCurDir() {
    char buffer[PATH_MAX];
    return getcwd(buffer, sizeof buffer) != nullptr ? std::string(buffer) : std::string();
}

std::string CUtilFiles::GetFilePath(const std::string& path) {
    const size_t separator = path.find_last_of(kSeparators);
    return separator == std::string::npos ? std::string(".") : path.substr(0, separator);
}

std::string CUtilFiles::GetFileName(const std::string& path) {
    const size_t separator = path.find_last_of(kSeparators);
    return separator == std::string::npos ? path : path.substr(separator + 1);
}

std::string CUtilFiles::GetFileBaseName(const std::string& path) {
    const std::string name = GetFileName(path);
    return name.substr(0, name.rfind('.'));
}

std::string CUtilFiles::GetTimeTag(bool date, bool time, const std::string& sep) {
    return CCommFunc::GetTimeTag(date, time, sep);
}
