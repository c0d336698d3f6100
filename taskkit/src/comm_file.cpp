/*
 * Directory and file operations of CCommFile: creating, listing, measuring, deleting and copying.
 * One-level listings go through ListFirstLevel, which turns lstat results into CFileStat records,
 * so a link is recorded as the link it is. Work on whole trees opens the top directory as a
 * descriptor and leaves the descent to the functions of tree_walk. Records from a listing can be
 * handed to DeleteFiles, which removes them by name in the order given. Nothing is kept between
 * calls; failure is told by the return value, in many cases with a log line as well.
 */
#include "taskkit/comm_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <regex>
#include <string_view>
#include <utility>

#include "logging/logger_helper.h"
#include "taskkit/comm_func.h"
#include "taskkit/file_writer.h"
#include "taskkit/tree_walk.h"
#include "taskkit/unique_fd.h"

// File helpers always print on the console, whatever loggers are registered.
#define FILE_LOG(level, ...) RX_LOG("", logger_helper::level, __VA_ARGS__)

namespace {

// Bits of the kindMask that GetFirstLevelFilesInDir takes: 1 lists regular files, 2 directories, 3
// both.
constexpr int kKindRegular = 1;
constexpr int kKindDirectory = 2;

std::string Join(const std::string& dir, const std::string& name) { return dir + "/" + name; }

// Calls visit(name) for every entry but "." and ".." in directory order
// until it returns false. False when the directory cannot be opened.
template <class Visit>
bool ForEachEntry(const std::string& dir, Visit&& visit) {
    // The handle closes the directory on every way out, also when visit throws; closedir is not
    // called for a null handle.
    std::unique_ptr<DIR, int (*)(DIR*)> handle(opendir(dir.c_str()), closedir);
    if (!handle) {
        return false;
    }
    while (const dirent* entry = readdir(handle.get())) {
        // The name lies in the entry's own buffer, which the next readdir may overwrite, so visit
        // gets a copy.
        const std::string_view name = entry->d_name;
        if (name != "." && name != ".." && !visit(std::string(name))) {
            break;
        }
    }
    return true;
}

// Uses stat, which follows links, so a link that leads to a directory counts as one.
bool IsDirectory(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// A directory that already exists counts as made, which lets CreateDir be repeated and lets two
// callers race for the same path. Anything else of that name is a failure. The umask still takes
// bits away from mode.
bool MakeDir(const std::string& path, int mode) {
    return mkdir(path.c_str(), static_cast<mode_t>(mode)) == 0 || (errno == EEXIST && IsDirectory(path));
}

// The full st_mode is kept, file type bits included, so S_ISDIR and the like work on the record
// later.
CFileStat Record(const struct stat& st, const std::string& name) {
    return CFileStat{0, st.st_mtim, static_cast<uint32_t>(st.st_mode), name};
}

// One-level listing of the entries `accept` takes; the shared body of the
// first-level listings.
template <class Accept>
bool ListFirstLevel(const std::string& dir, std::vector<CFileStat>& out, Accept&& accept) {
    out.clear();
    bool examined = true;
    const bool opened = ForEachEntry(dir, [&](const std::string& name) {
        const std::string path = Join(dir, name);
        struct stat st {};
        if (lstat(path.c_str(), &st) != 0) {
            // One entry that cannot be examined, for instance because it vanished after readdir
            // returned it, ends the listing. The result is then false, while out keeps the records
            // gathered before it.
            FILE_LOG(OUT_ERROR, "Cannot stat file: %s", path.c_str());
            examined = false;
            return false;
        }
        if (accept(st, name)) {
            out.push_back(Record(st, name));
        }
        return true;
    });
    if (!opened) {
        FILE_LOG(OUT_ERROR, "Cannot open directory: %s", dir.c_str());
    }
    // ForEachEntry also returns true when the visitor stopped it, so the failed lstat has to be
    // carried separately in examined.
    return opened && examined;
}

// Returns the path of the first match in directory order, which is not sorted, or an empty string
// when nothing matches or dir cannot be opened. Being based on stat, it also accepts a link that
// leads to a regular file.
template <class Matches>
std::string FirstRegularFile(const char* dir, Matches&& matches) {
    std::string found;
    ForEachEntry(dir, [&](const std::string& name) {
        const std::string path = Join(dir, name);
        struct stat st {};
        if (stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && matches(name)) {
            found = path;
            return false;
        }
        return true;
    });
    return found;
}

// True only when the end of the input was reached and every byte was written; a read broken off by
// a signal is tried again.
bool CopyContent(int in, int out) {
    char buffer[64 * 1024];
    for (;;) {
        const ssize_t n = read(in, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return n == 0;
        }
        if (!aht::WriteAll(out, buffer, static_cast<size_t>(n))) {
            return false;
        }
    }
}

}  // namespace

// Surrounding spaces and trailing slashes are cut first, so " /a/b/ " becomes "/a/b". Returns 0
// when the directory exists afterwards and -1 otherwise; levels made before a failure stay.
int CCommFile::CreateDir(const char* path, bool parents, int mode) {
    if (path == nullptr) {
        return -1;
    }
    std::string cleaned = path;
    CCommFunc::trimLeft(cleaned, " ");
    CCommFunc::trimRight(cleaned, " /");
    if (parents) {
        // Starting at 1 skips the root slash, which would give an empty level. For "/a/b/c" the
        // loop makes "/a" and "/a/b"; the last level is made below, with or without parents.
        for (size_t slash = cleaned.find('/', 1); slash != std::string::npos; slash = cleaned.find('/', slash + 1)) {
            const std::string level = cleaned.substr(0, slash);
            if (!MakeDir(level, mode)) {
                FILE_LOG(OUT_DEBUG, "create file :%s failed", level.c_str());
                return -1;
            }
        }
    }
    if (!MakeDir(cleaned, mode)) {
        FILE_LOG(OUT_DEBUG, "create file :%s failed", cleaned.c_str());
        return -1;
    }
    FILE_LOG(OUT_DEBUG, "create file :%s succeed", path);
    return 0;
}

// Adds the entry's own size to that of everything below it. A link is measured itself, not its
// target, a directory that cannot be opened counts with its own size alone, and a missing path
// gives 0.
uint64_t CCommFile::GetTotalSize(const char* path) {
    struct stat st {};
    if (path == nullptr || lstat(path, &st) != 0) {
        return 0;
    }
    uint64_t total = GetFileSize(st);
    if (S_ISDIR(st.st_mode)) {
        if (const aht::UniqueFd dir = aht::OpenDirectory(AT_FDCWD, path)) {
            total += aht::SizeBelow(dir.get(), path);
        }
    }
    return total;
}

// Empties a directory and, with removeDir, removes it too; a path that is a file or a link is
// removed whatever removeDir says. The result is -1 for a null path, a failed lstat or a stopped
// walk, whereas a removal that fails is only logged.
int CCommFile::DeleteFilesInDir(const char* path, bool removeDir, unsigned long& freed) {
    struct stat st {};
    if (path == nullptr) {
        return -1;
    }
    if (lstat(path, &st) != 0) {
        // A path that is already gone counts as done.
        return errno == ENOENT ? 0 : -1;
    }
    uint64_t removed = 0;
    int result = 0;
    if (S_ISDIR(st.st_mode)) {
        // A directory that cannot be opened is handled as empty.
        const aht::UniqueFd dir = aht::OpenDirectory(AT_FDCWD, path);
        if (dir && !aht::RemoveBelow(dir.get(), path, removed)) {
            result = -1;
        }
    }
    // After a stopped walk the directory may still hold entries, so its own removal is not tried.
    if (result == 0 && (removeDir || !S_ISDIR(st.st_mode))) {
        aht::RemoveEntryAt(AT_FDCWD, path, st, path, removed);
    }
    // Added to the caller's count rather than replacing it, also when the walk stopped early.
    freed += removed;
    return result;
}

unsigned long CCommFile::DeleteFiles(const std::string& dir, const std::vector<CFileStat>& entries,
                                     unsigned long size, int count) {
    // The directory is opened once and the entries are removed relative to that descriptor, so
    // renaming dir meanwhile does not redirect the deletion. A link in the last component is not
    // followed, and the result is then 0.
    const aht::UniqueFd dirFd = aht::OpenDirectory(AT_FDCWD, dir.c_str());
    return dirFd ? DeleteFiles(dirFd.get(), dir, entries, size, count) : 0;
}

// Removes entries in the given order until both targets are met: at least count entries and at
// least size bytes. With size 100 and count 2, entries freeing 60, 30 and 50 bytes all go, because
// two of them reach the count but only 90 bytes. The caller's sorting decides what is lost first.
unsigned long CCommFile::DeleteFiles(int dirFd, const std::string& dir, const std::vector<CFileStat>& entries,
                                     unsigned long size, int count) {
    auto sizeText = [](unsigned long bytes) { return CCommFunc::formatSize(static_cast<long>(bytes)); };
    FILE_LOG(OUT_DEBUG, "DeleteFiles: %s, need delSize=%s, delCount=%d", dir.c_str(), sizeText(size).c_str(), count);
    unsigned long total = 0;
    int done = 0;
    for (const CFileStat& entry : entries) {
        const std::string path = Join(dir, entry.name);
        uint64_t freed = 0;
        const bool whole = aht::RemoveTreeAt(dirFd, entry.name, path, freed);
        total += freed;
        // Counts entries handled, also those that freed nothing.
        ++done;
        FILE_LOG(OUT_TRACE, "DeleteFiles: del %s, size=%s, totalSize=%s, delCount=%d", path.c_str(),
                 sizeText(freed).c_str(), sizeText(total).c_str(), done);
        // Tested after the removal, so the first entry goes even when both targets are 0. A
        // stopped walk ends the loop at once.
        if (!whole || (done >= count && total >= size)) {
            break;
        }
    }
    FILE_LOG(OUT_DEBUG, "DeleteFiles: %s, real delSize=%s, delCount=%d", dir.c_str(), sizeText(total).c_str(), done);
    return total;
}

// Used space in percent, 0 when the file system cannot be queried. The free share is rounded down,
// so the used share is rounded up: 255 free of 1000 blocks is 25 percent free and gives 75. kAll
// also counts the free blocks reserved for privileged users.
int CCommFile::GetDiskUsage(const char* path, FreeBlocks free) {
    struct statvfs fs {};
    if (path == nullptr || statvfs(path, &fs) != 0) {
        return 0;
    }
    const unsigned long long freeBlocks = free == FreeBlocks::kAll ? fs.f_bfree : fs.f_bavail;
    // The test avoids a division by zero for file systems that report no blocks; they come out as
    // 100 percent used.
    const unsigned long long freePercent = fs.f_blocks == 0 ? 0 : freeBlocks * 100 / fs.f_blocks;
    return 100 - static_cast<int>(std::min(freePercent, 100ULL));
}

// Sizes in bytes. Either pointer may be null when that figure is not wanted, and neither target is
// written on failure. The available figure leaves out blocks reserved for privileged users.
int CCommFile::GetDiskInfo(const char* path, unsigned long long* available, unsigned long long* total) {
    struct statvfs fs {};
    if (path == nullptr || statvfs(path, &fs) != 0) {
        FILE_LOG(OUT_ERROR, "Get disk info error: %d.", errno);
        return -1;
    }
    // The block counts are in units of the fragment size.
    if (available != nullptr) {
        *available = static_cast<unsigned long long>(fs.f_bavail) * fs.f_frsize;
    }
    if (total != nullptr) {
        *total = static_cast<unsigned long long>(fs.f_blocks) * fs.f_frsize;
    }
    return 0;
}

FILE* CCommFile::OpenFile(const char* path, const char* mode) {
    // Only the first letter of mode is examined. Read modes, "r+" included, go to fopen unchanged;
    // any other goes to OpenWriteStream, which is told just to append or to start empty, so "w"
    // and "wb" act alike. mode must not be null.
    const bool reads = mode[0] == 'r';
    const aht::WriteStart start = mode[0] == 'a' ? aht::WriteStart::kAppend : aht::WriteStart::kEmpty;
    FILE* file = reads ? fopen(path, mode) : aht::OpenWriteStream(path, start);
    if (file == nullptr) {
        FILE_LOG(OUT_ERROR, "open file[%s] fail: %d_%s", path, errno, strerror(errno));
    }
    return file;
}

std::string CCommFile::GetFileWithSuffix(const char* dir, const char* suffix) {
    if (dir == nullptr || suffix == nullptr) {
        return {};
    }
    const std::string_view wanted = suffix;
    return FirstRegularFile(dir, [wanted](const std::string& name) {
        const size_t at = name.find(wanted);
        return at != std::string::npos && at + wanted.size() == name.size();
    });
}

// An empty prefix matches every name and so yields the first regular file found.
std::string CCommFile::GetFileWithPrefix(const char* dir, const char* prefix) {
    if (dir == nullptr || prefix == nullptr) {
        return {};
    }
    const std::string_view wanted = prefix;
    return FirstRegularFile(dir, [wanted](const std::string& name) { return name.starts_with(wanted); });
}

bool CCommFile::GetFirstAllInfo(const std::string& dir, std::vector<CFileStat>& out) {
    return ListFirstLevel(dir, out, [](const struct stat&, const std::string&) { return true; });
}

// The kind comes from lstat, so a link to a directory is not listed.
bool CCommFile::GetFirstDirInfo(const std::string& dir, std::vector<CFileStat>& out) {
    return ListFirstLevel(dir, out, [](const struct stat& st, const std::string&) { return S_ISDIR(st.st_mode); });
}

// Appends to out and adds to total without resetting either, so several trees can be gathered in
// one go. Records hold the bare file name, not the directory it was found in.
void CCommFile::TraverseFileDir(const std::string& dir, std::vector<CFileStat>& out, unsigned long& total) {
    const aht::UniqueFd top = aht::OpenDirectory(AT_FDCWD, dir.c_str());
    if (!top) {
        FILE_LOG(OUT_ERROR, "Cannot open directory: %s", dir.c_str());
        return;
    }
    aht::WalkTree(top.get(), dir, {[&](const aht::WalkEntry& entry) {
                                       if (S_ISREG(entry.st.st_mode)) {
                                           out.push_back(Record(entry.st, entry.name));
                                           total += GetFileSize(entry.st);
                                       }
                                       // Lets the walk enter every directory; for other entries
                                       // the value has no effect.
                                       return true;
                                   },
                                   {}});
}

// The pattern may match anywhere in the name: "log" also takes "a.log.1" unless anchored with ^ or
// $. An empty pattern selects nothing. A malformed one throws std::regex_error before out is
// touched.
bool CCommFile::GetFirstLevelFilesInDir(const std::string& dir, int kindMask, const std::string& pattern,
                                        std::vector<CFileStat>& out) {
    const std::regex expression(pattern, std::regex::ECMAScript);
    return ListFirstLevel(dir, out, [&](const struct stat& st, const std::string& name) {
        const bool kindWanted = ((kindMask & kKindRegular) && S_ISREG(st.st_mode)) ||
                                ((kindMask & kKindDirectory) && S_ISDIR(st.st_mode));
        return kindWanted && !pattern.empty() && std::regex_search(name, expression);
    });
}

bool CCommFile::CopyFile(const std::string& source, const std::string& destination) {
    aht::UniqueFd in(open(source.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    struct stat from {};
    // Checked on the open descriptor, so the file examined is the very one that is copied.
    if (!in || fstat(in.get(), &from) != 0 || !S_ISREG(from.st_mode)) {
        return false;
    }
    // A link, a device or a directory at the destination is never written
    // through. The copy goes to a new file beside it (mkostemp: O_EXCL) that
    // replaces it whole, so no reader ever sees a partial copy.
    struct stat to {};
    if (lstat(destination.c_str(), &to) == 0 && !S_ISREG(to.st_mode)) {
        FILE_LOG(OUT_ERROR, "copy to %s refused: not a regular file", destination.c_str());
        return false;
    }
    // Placed in the destination's directory because rename cannot cross file systems.
    std::string temporary = destination + ".XXXXXX";
    aht::UniqueFd out(mkostemp(temporary.data(), O_CLOEXEC));
    if (!out) {
        return false;
    }
    // The order matters: mkostemp creates the file readable by its owner only, so the source's
    // permissions are set before it becomes visible, and a failed close still prevents the
    // replacement. The mask 0777 drops the set-user-ID, set-group-ID and sticky bits.
    if (CopyContent(in.get(), out.get()) && fchmod(out.get(), from.st_mode & 0777) == 0 && out.Close() &&
        rename(temporary.c_str(), destination.c_str()) == 0) {
        return true;
    }
    // Reached when any step failed; the destination still has its former content.
    unlink(temporary.c_str());
    return false;
}
