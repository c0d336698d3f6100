#include "taskkit/file_writer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "logging/logger_helper.h"
#include "logging/own_entry.h"

namespace aht {
namespace {

// A new file in the folder, never one that is there already: a temporary
// file left by a crash, or a link planted in its place, is removed first.
UniqueFd CreateNewAt(int folder, const char* name, mode_t mode) {
    constexpr int kFlags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
    UniqueFd file(::openat(folder, name, kFlags, mode));
    if (!file && errno == EEXIST && ::unlinkat(folder, name, 0) == 0) {
        file = UniqueFd(::openat(folder, name, kFlags, mode));
    }
    return file;
}

bool WriteSyncedAt(int folder, const char* name, std::string_view content, mode_t mode) {
    UniqueFd file = CreateNewAt(folder, name, mode);
    return file && ::fchmod(file.get(), mode) == 0 && WriteAll(file.get(), content.data(), content.size()) &&
           ::fsync(file.get()) == 0 && file.Close();
}

}  // namespace

bool ReplaceFile(const std::string& path, std::string_view content, mode_t mode) {
    const std::filesystem::path target(path);
    const std::string name = target.filename().string();
    const std::string folderPath = target.parent_path().string();
    if (name.empty()) {
        errno = EISDIR;
        return false;
    }
    const UniqueFd folder(::open(folderPath.empty() ? "." : folderPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folder) {
        return false;
    }
    const std::string temporary = name + ".tmp";
    if (WriteSyncedAt(folder.get(), temporary.c_str(), content, mode) &&
        ::renameat(folder.get(), temporary.c_str(), folder.get(), name.c_str()) == 0) {
        // The new file is in place: readers and the next start see it. A
        // folder that cannot be synced only leaves the rename to the
        // system's own write-back, so the write has landed all the same.
        if (::fsync(folder.get()) != 0) {
            RTK_LOGW("%s is replaced, but its folder could not be synced: %s", path.c_str(), std::strerror(errno));
        }
        return true;
    }
    const int error = errno;
    ::unlinkat(folder.get(), temporary.c_str(), 0);
    errno = error;
    return false;
}

UniqueFd OpenWriteFile(const std::string& path, WriteStart start, mode_t mode, ReadBack readBack) {
    if (!rx::ClearForeignEntry(path)) {
        return UniqueFd();
    }
    // Not blocking and no controlling terminal: should something else be
    // put at the path meanwhile, opening it neither waits nor takes it over;
    // it is then refused below.
    const int append = start == WriteStart::kAppend ? O_APPEND : 0;
    const int access = readBack == ReadBack::kYes ? O_RDWR : O_WRONLY;
    UniqueFd file(
        ::open(path.c_str(), access | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | append, mode));
    struct stat status {};
    if (!file || ::fstat(file.get(), &status) != 0) {
        return UniqueFd();
    }
    if (!S_ISREG(status.st_mode) || status.st_nlink > 1) {
        errno = EINVAL;
        return UniqueFd();
    }
    // Emptied only now that it is known to be the program's own file.
    if (start == WriteStart::kEmpty && ::ftruncate(file.get(), 0) != 0) {
        return UniqueFd();
    }
    return file;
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
