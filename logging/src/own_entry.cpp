/*
 * Makes sure a path names a file that no other name shares before it is written, or replaces what
 * a name holds in one step. PrepareOwnFile looks at the entry itself, not at what a link points
 * to, and accepts it, removes it or has OwnCopy copy it. OwnCopy goes through ReplaceEntry, which
 * fills and syncs a temporary file in the same folder and renames it over the name. PrepareOwnLog
 * adds a way out for logs: when the copy fails, the name is given up and the log begins anew. The
 * reason for a failure travels in errno.
 */
#include "logging/own_entry.h"

#include <fcntl.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "logging/unique_fd.h"

namespace rx {
namespace {

// A new file in the folder, never one that is there already: a temporary
// file left by a crash, or a link planted in its place, is removed first.
UniqueFd CreateNewAt(int folder, const char* name, mode_t mode) {
    constexpr int kFlags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
    UniqueFd file(::openat(folder, name, kFlags, mode));
    // Removal is tried once. Should another entry take the name before the second open, O_EXCL
    // makes that open fail too and the caller gets no descriptor.
    if (!file && errno == EEXIST && ::unlinkat(folder, name, 0) == 0) {
        file = UniqueFd(::openat(folder, name, kFlags, mode));
    }
    return file;
}

bool FillSyncedAt(int folder, const char* name, mode_t mode, const std::function<bool(int)>& fill) {
    UniqueFd file = CreateNewAt(folder, name, mode);
    // The umask cuts the mode given to openat, so fchmod sets it in full. The sync has to come
    // before the caller's rename, or a crash could leave the name on a file whose data never
    // reached the disk.
    return file && ::fchmod(file.get(), mode) == 0 && fill(file.get()) && ::fsync(file.get()) == 0 && file.Close();
}

// Every byte of the source from its start to the target's end.
bool CopyAll(int source, int target) {
    off_t offset = 0;
    for (;;) {
        // sendfile moves offset on by what it sent, which may be less than asked, so the loop runs
        // until it returns 0 at the source's end.
        const ssize_t sent = ::sendfile(target, source, &offset, 1 << 20);
        if (sent < 0 && errno == EINTR) {
            continue;
        }
        if (sent <= 0) {
            return sent == 0;
        }
    }
}

// Gives the path a file of its own holding what the regular file there
// holds; the file the other names keep is only read.
bool OwnCopy(const std::string& path, mode_t mode) {
    // Not blocking: should a FIFO be put there meanwhile, it is refused
    // below instead of holding the open.
    const UniqueFd source(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat status {};
    if (!source || ::fstat(source.get(), &status) != 0) {
        return false;
    }
    if (!S_ISREG(status.st_mode)) {
        errno = EINVAL;
        return false;
    }
    const auto copy = [&](int target) { return CopyAll(source.get(), target); };
    // The link count is read anew from the open file: if the other name went meanwhile, there is
    // nothing to copy. The copy gets only permissions that both sides allow: 0644 with a mode of
    // 0600 gives 0600. kFolderUnsynced passes, as the rename is done by then.
    return status.st_nlink <= 1 || ReplaceEntry(path, status.st_mode & mode & 07777, copy) != Replaced::kNo;
}

bool RemoveEntry(const std::string& path) { return ::unlink(path.c_str()) == 0 || errno == ENOENT; }

}  // namespace

bool PrepareOwnFile(const std::string& path, EntryUse use, mode_t mode) {
    struct stat entry {};
    if (::lstat(path.c_str(), &entry) != 0) {
        return errno == ENOENT;
    }
    if (S_ISREG(entry.st_mode)) {
        if (entry.st_nlink <= 1) {
            return true;
        }
        // Content about to be written anew need not be copied, so giving up the name is enough.
        return use == EntryUse::kWrittenAnew ? RemoveEntry(path) : OwnCopy(path, mode);
    }
    if (S_ISDIR(entry.st_mode)) {
        errno = EISDIR;
        return false;
    }
    if (use == EntryUse::kKept) {
        errno = EINVAL;
        return false;
    }
    // unlink takes a symbolic link itself and leaves its target alone.
    return RemoveEntry(path);
}

std::string WhyNotOwn(const std::string& path, int error) {
    struct stat entry {};
    if (::lstat(path.c_str(), &entry) == 0 && S_ISREG(entry.st_mode) && entry.st_nlink > 1) {
        return std::string("it has other names and could not be copied into a file of its own: ") +
               std::strerror(error);
    }
    return error == EINVAL ? "not a regular file" : std::strerror(error);
}

bool PrepareOwnLog(const std::string& path, mode_t mode, std::string& why) {
    why.clear();
    if (PrepareOwnFile(path, EntryUse::kAddedTo, mode)) {
        return true;
    }
    // The lstat calls below may overwrite errno, so it is kept first.
    const int error = errno;
    const std::string reason = WhyNotOwn(path, error);
    struct stat entry {};
    const bool shared = ::lstat(path.c_str(), &entry) == 0 && S_ISREG(entry.st_mode) && entry.st_nlink > 1;
    if (!shared) {
        why = path + " not opened: " + reason;
        errno = error;
        return false;
    }
    if (!RemoveEntry(path)) {
        const int removeError = errno;
        why = path + " not opened: " + reason + ", nor could its name be removed: " + std::strerror(removeError);
        errno = removeError;
        return false;
    }
    // True with a non-empty why: the log can be opened, and the caller has something to tell.
    why = path + " starts anew: " + reason + "; what it held stays with its other names";
    return true;
}

Replaced ReplaceEntry(const std::string& path, mode_t mode, const std::function<bool(int fd)>& fill) {
    const std::filesystem::path target(path);
    const std::string name = target.filename().string();
    const std::string folderPath = target.parent_path().string();
    // A path such as "logs/" has no last part to replace.
    if (name.empty()) {
        errno = EISDIR;
        return Replaced::kNo;
    }
    // Every later step names its file relative to this descriptor, so all of them act on one
    // folder even if its path is moved meanwhile.
    const UniqueFd folder(::open(folderPath.empty() ? "." : folderPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folder) {
        return Replaced::kNo;
    }
    const std::string temporary = name + ".tmp";
    if (FillSyncedAt(folder.get(), temporary.c_str(), mode, fill) &&
        ::renameat(folder.get(), temporary.c_str(), folder.get(), name.c_str()) == 0) {
        return ::fsync(folder.get()) == 0 ? Replaced::kInPlace : Replaced::kFolderUnsynced;
    }
    const int error = errno;
    ::unlinkat(folder.get(), temporary.c_str(), 0);
    errno = error;
    return Replaced::kNo;
}

}  // namespace rx
