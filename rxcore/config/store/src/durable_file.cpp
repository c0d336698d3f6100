#include "config/durable_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "logging/logger_helper.h"
#include "taskkit/unique_fd.h"

namespace rx::config {
namespace {

// A new file, never one that is there already: a temporary file left by a
// crash is removed first, and a link planted in its place is removed as a
// link, never written through.
aht::UniqueFd CreateNew(const std::string& path, mode_t mode) {
    constexpr int kFlags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
    aht::UniqueFd file(::open(path.c_str(), kFlags, mode));
    if (!file && errno == EEXIST && ::unlink(path.c_str()) == 0) {
        file = aht::UniqueFd(::open(path.c_str(), kFlags, mode));
    }
    return file;
}

bool WriteSynced(const std::string& path, std::string_view content, mode_t mode) {
    aht::UniqueFd file = CreateNew(path, mode);
    return file.get() >= 0 && ::fchmod(file.get(), mode) == 0 &&
           aht::WriteAll(file.get(), content.data(), content.size()) && ::fsync(file.get()) == 0 && file.Close();
}

bool SyncDirectoryOf(const std::string& path) {
    std::string directory = std::filesystem::path(path).parent_path().string();
    aht::UniqueFd dir(::open(directory.empty() ? "." : directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    return dir.get() >= 0 && ::fsync(dir.get()) == 0;
}

}  // namespace

bool ReplaceFileDurably(const std::string& path, std::string_view content, mode_t mode) {
    const std::string temporary = path + ".tmp";
    if (WriteSynced(temporary, content, mode) && ::rename(temporary.c_str(), path.c_str()) == 0 &&
        SyncDirectoryOf(path)) {
        return true;
    }
    RTK_LOGW("cannot save %s: %s", path.c_str(), std::strerror(errno));
    ::unlink(temporary.c_str());
    return false;
}

}  // namespace rx::config
