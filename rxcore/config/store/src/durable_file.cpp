#include "durable_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "logging/logger_helper.h"

namespace rx::config {
namespace {

// Closes the descriptor when it goes out of scope.
class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    ~FileDescriptor() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;

    int get() const { return fd_; }
    // Closes now and reports whether the close succeeded.
    bool Close() {
        const int fd = fd_;
        fd_ = -1;
        return ::close(fd) == 0;
    }

private:
    int fd_;
};

bool WriteAll(int fd, std::string_view content) {
    while (!content.empty()) {
        const ssize_t n = ::write(fd, content.data(), content.size());
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        content.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

bool WriteSynced(const std::string& path, std::string_view content, mode_t mode) {
    FileDescriptor file(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode));
    return file.get() >= 0 && ::fchmod(file.get(), mode) == 0 && WriteAll(file.get(), content) &&
           ::fsync(file.get()) == 0 && file.Close();
}

bool SyncDirectoryOf(const std::string& path) {
    std::string directory = std::filesystem::path(path).parent_path().string();
    FileDescriptor dir(::open(directory.empty() ? "." : directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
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
