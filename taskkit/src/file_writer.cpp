#include "taskkit/file_writer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "logging/logger_helper.h"
#include "logging/own_entry.h"

namespace aht {
namespace {

// The regular file of its own at the path, opened with `flags` (plus
// O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC) once the path is
// made ready for its use.
UniqueFd OpenOwnFile(const std::string& path, rx::EntryUse use, int flags, mode_t mode) {
    if (!rx::PrepareOwnFile(path, use, mode)) {
        const int error = errno;
        RTK_LOGE("%s not opened, nothing written through it: %s", path.c_str(), rx::WhyNotOwn(path, error).c_str());
        errno = error;
        return UniqueFd();
    }
    // Not blocking and no controlling terminal: should something else be
    // put at the path meanwhile, opening it neither waits nor takes it over;
    // it is then refused below.
    UniqueFd file(::open(path.c_str(), flags | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, mode));
    struct stat status {};
    if (!file || ::fstat(file.get(), &status) != 0) {
        return UniqueFd();
    }
    if (!S_ISREG(status.st_mode) || status.st_nlink > 1) {
        errno = EINVAL;
        return UniqueFd();
    }
    return file;
}

}  // namespace

bool ReplaceFile(const std::string& path, std::string_view content, mode_t mode) {
    const auto write = [content](int fd) { return WriteAll(fd, content.data(), content.size()); };
    const rx::Replaced replaced = rx::ReplaceEntry(path, mode, write);
    if (replaced == rx::Replaced::kFolderUnsynced) {
        RTK_LOGW("%s is replaced, but its folder could not be synced: %s", path.c_str(), std::strerror(errno));
    }
    return replaced != rx::Replaced::kNo;
}

UniqueFd OpenWriteFile(const std::string& path, WriteStart start, mode_t mode, ReadBack readBack) {
    const bool append = start == WriteStart::kAppend;
    const int access = readBack == ReadBack::kYes ? O_RDWR : O_WRONLY;
    UniqueFd file = OpenOwnFile(path, append ? rx::EntryUse::kAddedTo : rx::EntryUse::kWrittenAnew,
                                access | (append ? O_APPEND : 0), mode);
    // Emptied only now that it is known to be the program's own file.
    if (file && !append && ::ftruncate(file.get(), 0) != 0) {
        return UniqueFd();
    }
    return file;
}

UniqueFd OpenKeptFile(const std::string& path, mode_t mode) {
    return OpenOwnFile(path, rx::EntryUse::kKept, O_RDWR, mode);
}

FILE* OpenWriteStream(const std::string& path, WriteStart start, mode_t mode, ReadBack readBack) {
    UniqueFd file = OpenWriteFile(path, start, mode, readBack);
    const bool append = start == WriteStart::kAppend;
    const char* streamMode = readBack == ReadBack::kYes ? (append ? "a+b" : "w+b") : (append ? "ab" : "wb");
    FILE* stream = file ? ::fdopen(file.get(), streamMode) : nullptr;
    if (stream != nullptr) {
        file.release();
    }
    return stream;
}

}  // namespace aht
