/*
 * Handles the files of a logging device: splits path names, finds the oldest or newest file of a
 * tree, prunes trees, copies raw-data files to another directory and packs log files into an
 * archive. Searches keep their pick in process-wide state, which GetFileOldest, GetFileNewest and
 * the matching DeleteFile modes share. SyncKvnFile orders the source files and feeds them to
 * CopyFile, whose returned size drives the byte budget. DownloadLogFile filters its names before
 * tar sees them. Symbolic links are mostly examined with lstat, so that copying and deleting act
 * on the entry itself and not on what it points to.
 */
#include "iobase/cutil_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <functional>
#include <memory>
#include <string_view>
#include <tuple>
#include <vector>

#include "iobase/program_run.h"
#include "logging/logger_helper.h"
#include "logging/sys_path.h"
#include "taskkit/comm_file.h"
#include "taskkit/comm_func.h"
#include "taskkit/tree_walk.h"
#include "taskkit/unique_fd.h"

namespace {

constexpr const char* kSeparators = "/\\";
constexpr size_t kMaxPath = 255;
constexpr char kUsbFirstLetter = 'a';
constexpr char kUsbLastLetter = 'y';
constexpr int kUsbLastPartition = 32;
constexpr const char* kArchiveFolder = "KorvanLOG";
constexpr const char* kRawDataSuffix = ".kvn";
constexpr long long kSecondsPerDay = 86400;

// The newest and oldest modes are handled in DeleteFile itself; the others go through RuleOf,
// where an unknown value matches no file.
enum DeleteMode { kDeleteAll = 0, kDeleteAged = 1, kDeleteNewest = 2, kDeleteOldest = 3 };

std::string Join(const std::string& dir, const std::string& name) { return dir + "/" + name; }

// Follows links, unlike IsRealDirectory: a link to a directory counts here.
bool IsDirectory(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The suffix's first occurrence in the name is at its end.
bool EndsWithOnly(std::string_view name, std::string_view suffix) {
    // With ".kvn", "a.kvn" matches, but "a.kvn.bak" and "a.kvn.kvn" do not, since the first
    // occurrence is not at the end.
    const size_t at = name.find(suffix);
    return at != std::string_view::npos && at + suffix.size() == name.size();
}

// ---- Oldest and newest file ----

// A search's remembered pick: the file taken so far, its place below the
// path searched (empty when that path is the file itself) and its time.
struct FilePick {
    std::string path;
    std::string relative;
    timespec mtime{};
};

// Whether a file modified at `seconds` replaces the pick.
using Prefers = bool (*)(const FilePick& pick, time_t seconds);

// Times are compared in whole seconds. On a tie the older search keeps the file it met first,
// while the newer search below takes the one it met last.
bool PrefersOlder(const FilePick& pick, time_t seconds) { return pick.mtime.tv_sec > seconds; }
bool PrefersNewer(const FilePick& pick, time_t seconds) { return pick.mtime.tv_sec <= seconds; }

// Process-wide, as the callers expect the result to outlive the call.
FilePick& OldestPick() {
    static FilePick pick;
    return pick;
}

FilePick& NewestPick() {
    static FilePick pick;
    return pick;
}

// Every regular file at or below path, links not followed.
void SearchFiles(const char* path, FilePick& pick, Prefers prefers) {
    const auto consider = [&](const std::string& file, std::string relative, const struct stat& st) {
        // The first regular file is taken whatever its age, because an empty pick has no time
        // worth comparing. Links fail the S_ISREG test, as st describes the link itself.
        if (S_ISREG(st.st_mode) && (pick.path.empty() || prefers(pick, st.st_mtim.tv_sec))) {
            pick = FilePick{file, std::move(relative), st.st_mtim};
        }
    };
    struct stat st {};
    if (lstat(path, &st) != 0) {
        return;
    }
    if (!S_ISDIR(st.st_mode)) {
        consider(path, {}, st);
        return;
    }
    const aht::UniqueFd dir = aht::OpenDirectory(AT_FDCWD, path);
    // The length of the root plus one for the slash after it: below "/log", the entry
    // "/log/a/b.kvn" gets the relative path "a/b.kvn", which RemovePicked later walks from the
    // root.
    const size_t below = std::strlen(path) + 1;
    if (dir) {
        aht::WalkTree(dir.get(), path,
                      {[&](const aht::WalkEntry& entry) {
                           consider(entry.path, entry.path.substr(below), entry.st);
                           return true;
                       },
                       {}});
    }
}

// Without reset the earlier pick stays in the running, so several directories can be searched in
// turn for one overall result. The returned pointer refers to the remembered string and holds
// until a later search changes that pick. A path that does not exist gives null; a search that has
// found no regular file gives an empty string.
const char* FindByAge(const char* path, bool reset, FilePick& pick, Prefers prefers) {
    if (reset) {
        // Cleared before the path is checked, so a reset takes effect even when the call then
        // returns null.
        pick = FilePick{};
    }
    struct stat st {};
    if (path == nullptr || lstat(path, &st) != 0) {
        return nullptr;
    }
    SearchFiles(path, pick, prefers);
    return pick.path.c_str();
}

// ---- Deleting ----

using FileRule = std::function<bool(const struct stat&)>;

// Removes the non-directories `removes` picks, depth first, and every
// directory that ends up empty. Removal errors are ignored. False when a
// directory of the tree was moved away meanwhile (the walk then stops).
bool Prune(const char* path, const struct stat& st, const FileRule& removes) {
    if (!S_ISDIR(st.st_mode)) {
        if (removes(st)) {
            // unlink acts on the name itself, so a link given as path is removed and its target
            // stays.
            unlink(path);
        }
        return true;
    }
    bool whole = true;
    if (const aht::UniqueFd dir = aht::OpenDirectory(AT_FDCWD, path)) {
        whole = aht::WalkTree(dir.get(), path, {{}, [&removes](const aht::WalkEntry& entry) {
                                                    if (S_ISDIR(entry.st.st_mode)) {
                                                        // This fails on a directory that still has entries,
                                                        // which is how directories holding kept files
                                                        // survive without a test here. Going through dirFd
                                                        // ties the name to the directory being walked, not
                                                        // to a path that may have changed since.
                                                        unlinkat(entry.dirFd, entry.name.c_str(), AT_REMOVEDIR);
                                                    } else if (removes(entry.st)) {
                                                        unlinkat(entry.dirFd, entry.name.c_str(), 0);
                                                    }
                                                }});
    }
    if (whole) {
        // The starting directory goes too if it ended up empty; with files left in it the call
        // fails and changes nothing.
        rmdir(path);
    }
    return whole;
}

// Removes the file a search below root picked, reaching it through the
// directories below root without following a link.
void RemovePicked(const char* root, const FilePick& pick) {
    if (pick.path.empty()) {
        return;
    }
    // The search recorded no relative path, so root is itself the picked file.
    if (pick.relative.empty()) {
        unlink(root);
        return;
    }
    const size_t slash = pick.relative.rfind('/');
    const std::string parent = slash == std::string::npos ? std::string() : pick.relative.substr(0, slash);
    const aht::UniqueFd top = aht::OpenDirectory(AT_FDCWD, root);
    const aht::UniqueFd dir = top ? aht::OpenBeneath(top.get(), parent) : aht::UniqueFd();
    if (dir) {
        // "a/b.kvn" is split into parent "a" and name "b.kvn". For a file directly in root there
        // is no slash: parent is empty, and npos + 1 wraps to 0, so the whole relative path is the
        // name.
        unlinkat(dir.get(), pick.relative.substr(slash + 1).c_str(), 0);
    }
}

FileRule RuleOf(int mode, int days) {
    switch (mode) {
    case kDeleteAll:
        return [](const struct stat&) { return true; };
    case kDeleteAged: {
        // The time is read once and captured, so the files of one walk are measured against the
        // same moment.
        timespec now{};
        clock_gettime(CLOCK_REALTIME, &now);
        return [now, maxAge = days * kSecondsPerDay](const struct stat& st) {
            // The distance counts in both directions, so a file dated far in the future, for
            // instance after the clock was set back, is also removed. With 7 days the limit is
            // 604800 seconds, and a file exactly that old is kept.
            return std::llabs(static_cast<long long>(now.tv_sec) - st.st_mtim.tv_sec) > maxAge;
        };
    }
    default:
        // Files stay, but Prune still removes the empty directories it meets.
        return [](const struct stat&) { return false; };
    }
}

// ---- Raw-data file order ----

// The decimal number after the first `word` in the name; 0 without one.
long NumberAfter(const std::string& name, std::string_view word) {
    const size_t at = name.find(word);
    // A word with no number behind it also gives 0.
    return at == std::string::npos ? 0 : std::strtol(name.c_str() + at + word.size(), nullptr, 10);
}

// Oldest first: by boot number; names without one by name; the parts of
// one boot by part number.
auto KvnOrderKey(const std::string& name) {
    const std::string stem = name.substr(0, name.rfind('.'));
    const long boot = NumberAfter(stem, "boot");
    // Numbers are compared as numbers: "boot2_part10.kvn" has the key (2, "", 10) and sorts before
    // "boot12_part3.kvn" with (12, "", 3), where plain text order would reverse them. Names
    // without a boot number, or with boot 0, share the leading 0 and so come first, ordered by
    // stem.
    return boot == 0 ? std::make_tuple(0L, stem, 0L) : std::make_tuple(boot, std::string(), NumberAfter(stem, "part"));
}

// The raw-data files of dir; a link among them is skipped, never copied
// through.
std::vector<std::string> RawDataFilesOldestFirst(const std::string& dir) {
    std::vector<CFileStat> entries;
    CCommFile::GetFirstAllInfo(dir, entries);
    std::vector<std::string> names;
    for (const CFileStat& entry : entries) {
        if (!EndsWithOnly(entry.name, kRawDataSuffix)) {
            continue;
        }
        if (S_ISLNK(entry.mode)) {
            RTK_LOGW("Sync file %s/%s is a link, skipped", dir.c_str(), entry.name.c_str());
        } else {
            names.push_back(entry.name);
        }
    }
    // Names with equal keys keep the order of the directory listing.
    std::stable_sort(names.begin(), names.end(),
                     [](const std::string& a, const std::string& b) { return KvnOrderKey(a) < KvnOrderKey(b); });
    return names;
}

// ---- Copying ----

// Where CopyFile writes: dst itself, or the source's name inside it; empty
// when that is neither a new file in an existing directory nor a regular
// file (a link there is refused, never written through).
std::string CopyTarget(const char* src, const char* dst) {
    struct stat st {};
    // Nothing exists at dst, so it can become a new file, provided its parent directory does
    // exist. A bare name has an empty parent, which stands for the current directory.
    if (lstat(dst, &st) != 0) {
        const std::string parent = std::filesystem::path(dst).parent_path().string();
        return IsDirectory(parent.empty() ? "." : parent) ? std::string(dst) : std::string();
    }
    const std::string target = S_ISDIR(st.st_mode) ? Join(dst, CUtilFiles::GetFileName(src)) : std::string(dst);
    // When dst is a directory, this second lstat refills st with the entry inside it, and a
    // missing entry is a fresh target. When dst is a file, st still describes dst. The test below
    // therefore judges the actual target in both cases.
    if (target != dst && lstat(target.c_str(), &st) != 0) {
        return target;
    }
    if (!S_ISREG(st.st_mode)) {
        RTK_LOGW("Sync file %s--->%s refused: the target is not a regular file", src, target.c_str());
        return {};
    }
    return target;
}

long long SizeOf(const std::string& path) {
    struct stat st {};
    // A missing file counts as 0, so in CopyFile a new target cannot match the size of a source
    // that has content.
    return lstat(path.c_str(), &st) == 0 ? static_cast<long long>(st.st_size) : 0;
}

// A directory itself, not a link to one.
bool IsRealDirectory(const char* path) {
    // The null test lets SyncKvnFile pass its arguments on unchecked.
    struct stat st {};
    return path != nullptr && lstat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

// The name of an entry directly in a directory.
bool IsPlainName(std::string_view name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos;
}

// ---- Archiving ----

std::string JoinArgs(const std::vector<std::string>& argv) {
    std::string line;
    for (const std::string& arg : argv) {
        line += (line.empty() ? "" : " ") + arg;
    }
    return line;
}

int PackLogFiles(const char* dstDir, const char* prefix, const char* srcDir, const std::vector<std::string>& names) {
    const std::string archiveDir = Join(dstDir, kArchiveFolder);
    CUtilFiles::CreateDir(archiveDir.c_str(), true, 0776);
    // With prefix "unit" the name is "unit_", the time tag and ".bin"; a null prefix is replaced
    // by the folder name. Despite the suffix, the content is a gzip-compressed tar archive.
    const std::string archive = Join(archiveDir, std::string(prefix != nullptr ? prefix : kArchiveFolder) + "_" +
                                                     CUtilFiles::GetTimeTag(true, true, "-") + ".bin");
    // -C makes tar take the names relative to srcDir, so the archive holds bare names. The "--"
    // ends the options, so a file whose name starts with a dash is still read as a file name.
    std::vector<std::string> argv = {"tar", "--warning=no-file-changed", "-zcf", archive, "-C", srcDir, "--"};
    argv.insert(argv.end(), names.begin(), names.end());
    RTK_LOGD("Execute Cmd: %s", JoinArgs(argv).c_str());
    // Status 1 only says a log file grew while it was packed.
    const int status = rx::RunProgram(argv);
    // Flushes the archive to the disk before success is reported, which matters when the target is
    // a removable medium.
    sync();
    if (status != 0 && status != 1) {
        RTK_LOGE("tar failed with status %d", status);
        return -1;
    }
    return 0;
}

}  // namespace

// ---- Path names ----

std::string CUtilFiles::GetCurDir() {
    char buffer[PATH_MAX];
    return getcwd(buffer, sizeof buffer) != nullptr ? std::string(buffer) : std::string();
}

std::string CUtilFiles::GetFilePath(const std::string& path) {
    const size_t separator = path.find_last_of(kSeparators);
    // "/log/a.kvn" gives "/log"; a name without a separator gives ".", so the result can be used
    // as a directory.
    return separator == std::string::npos ? std::string(".") : path.substr(0, separator);
}

std::string CUtilFiles::GetFileName(const std::string& path) {
    const size_t separator = path.find_last_of(kSeparators);
    return separator == std::string::npos ? path : path.substr(separator + 1);
}

std::string CUtilFiles::GetFileBaseName(const std::string& path) {
    const std::string name = GetFileName(path);
    // Cuts at the last dot: "a.tar.gz" gives "a.tar". Without a dot the count is npos and the
    // whole name stays.
    return name.substr(0, name.rfind('.'));
}

std::string CUtilFiles::GetTimeTag(bool date, bool time, const std::string& sep) {
    return CCommFunc::GetTimeTag(date, time, sep);
}

std::string CUtilFiles::GetUsbDiskPath() {
    // The first path that exists wins, in the order sda1 to sda32, then sdb1 and so on, so sda2 is
    // preferred to sdb1. With none present, 25 * 32 = 800 paths are tried before the empty result.
    for (char letter = kUsbFirstLetter; letter <= kUsbLastLetter; ++letter) {
        for (int partition = 1; partition <= kUsbLastPartition; ++partition) {
            const std::string path = rx::SysPath("/run/media/sd" + std::string(1, letter) + std::to_string(partition));
            struct stat st {};
            if (lstat(path.c_str(), &st) == 0) {
                return path;
            }
        }
    }
    return {};
}

// ---- Directories and sizes ----

int CUtilFiles::CreateDir(const char* path, bool recursive, int mode) {
    // Null is caught first because a std::string must not be built from it.
    return path == nullptr ? -1 : CCommFile::CreateDir(std::string(path).substr(0, kMaxPath).c_str(), recursive, mode);
}

int CUtilFiles::GetDiskInfo(const char* path, unsigned long long* avail, unsigned long long* total) {
    return CCommFile::GetDiskInfo(path, avail, total);
}

int CUtilFiles::GetDiskUsage(const char* path) {
    return CCommFile::GetDiskUsage(path, CCommFile::FreeBlocks::kForUsers);
}

unsigned long long CUtilFiles::GetTotalSize(const char* path) { return CCommFile::GetTotalSize(path); }

long CUtilFiles::GetFileSize(const char* path) {
    const aht::UniqueFd fd(path != nullptr ? open(path, O_RDONLY | O_CLOEXEC) : -1);
    // The offset of the end is the size. A null or unreadable path gives 0, the same as an empty
    // file.
    const off_t end = fd ? lseek(fd.get(), 0, SEEK_END) : -1;
    return end < 0 ? 0 : static_cast<long>(end);
}

// ---- Searching ----

const char* CUtilFiles::GetFileOldest(const char* path, bool reset) {
    return FindByAge(path, reset, OldestPick(), PrefersOlder);
}

const char* CUtilFiles::GetFileNewest(const char* path, bool reset) {
    return FindByAge(path, reset, NewestPick(), PrefersNewer);
}

std::string CUtilFiles::GetFileWithSuffix(const char* dir, const char* suffix) {
    return CCommFile::GetFileWithSuffix(dir, suffix);
}

std::string CUtilFiles::GetFileWithPrefix(const char* dir, const char* prefix) {
    return CCommFile::GetFileWithPrefix(dir, prefix);
}

// ---- Copying, deleting, archiving ----

int CUtilFiles::CopyFile(const char* src, const char* dst) {
    struct stat st {};
    if (src == nullptr || dst == nullptr || lstat(src, &st) != 0) {
        return 0;
    }
    if (S_ISLNK(st.st_mode)) {
        RTK_LOGW("Sync file %s is a link, skipped", src);
        return 0;
    }
    if (!S_ISREG(st.st_mode) || access(src, R_OK) != 0) {
        return 0;
    }
    const std::string target = CopyTarget(src, dst);
    if (target.empty()) {
        return 0;
    }
    const long long srcSize = st.st_size;
    const long long dstSize = SizeOf(target);
    RTK_LOGD("Sync file %s--->%s, size: %lld--->%lld", src, target.c_str(), srcSize, dstSize);
    // An empty source is not copied, and an existing target keeps its content.
    if (srcSize == 0) {
        RTK_LOGD("Sync file %s , size err: %d", src, 0);
        return 0;
    }
    // Equal size is taken as already copied, without comparing contents; a copy that was cut short
    // differs in size and is made again. Returning the size lets SyncKvnFile count files that are
    // already there against its budget.
    if (dstSize == srcSize) {
        RTK_LOGD("%s allready exists, skip.", src);
        return static_cast<int>(dstSize);
    }
    if (!CCommFile::CopyFile(src, target)) {
        RTK_LOGE("Sync file %s--->%s failed", src, target.c_str());
        return 0;
    }
    // The target takes the source's times, read before the copy, so searches and deletion by age
    // treat the copy as being as old as the original.
    const timespec times[2] = {st.st_atim, st.st_mtim};
    utimensat(AT_FDCWD, target.c_str(), times, AT_SYMLINK_NOFOLLOW);
    return static_cast<int>(SizeOf(target));
}

int CUtilFiles::DeleteFile(const char* path, int mode, int days) {
    struct stat st {};
    if (path == nullptr) {
        return -1;
    }
    if (lstat(path, &st) != 0) {
        // A path that is already gone counts as deleted.
        return errno == ENOENT ? 0 : -1;
    }
    switch (mode) {
    case kDeleteNewest:
        // The reset is essential: without it, a pick left from an earlier search of another tree
        // could win and be combined with this root. It also overwrites what earlier GetFileNewest
        // callers were given a pointer to.
        GetFileNewest(path, true);
        RemovePicked(path, NewestPick());
        return 0;
    case kDeleteOldest:
        GetFileOldest(path, true);
        RemovePicked(path, OldestPick());
        return 0;
    default:
        // Directories that become empty are removed here, path included; the newest and oldest
        // modes remove one file and leave its directory.
        return Prune(path, st, RuleOf(mode, days)) ? 0 : -1;
    }
}

int CUtilFiles::SyncKvnFile(const char* srcDir, const char* dstDir, unsigned int maxBytes) {
    if (!IsRealDirectory(srcDir) || !IsRealDirectory(dstDir)) {
        RTK_LOGE("SyncKvnFile: %s or %s is not a directory (a link is refused)", srcDir ? srcDir : "(null)",
                 dstDir ? dstDir : "(null)");
        return -1;
    }
    const std::vector<std::string> names = RawDataFilesOldestFirst(srcDir);
    unsigned long long total = 0;
    // Walks the oldest-first list backwards, so the newest files are copied before the budget runs
    // out.
    for (auto name = names.rbegin(); name != names.rend(); ++name) {
        total += static_cast<unsigned long long>(CopyFile(Join(srcDir, *name).c_str(), dstDir));
        // Checked after adding, so the last file may exceed the budget: with three 40-byte files
        // and maxBytes 60, two are copied for a total of 80. A file that failed adds 0 and the
        // loop goes on to older ones.
        if (total >= maxBytes) {
            break;
        }
    }
    return 0;
}

int CUtilFiles::DownloadLogFile(const char* dstDir, const char* prefix, const char* srcDir, const char* name, ...) {
    if (dstDir == nullptr || access(dstDir, F_OK) != 0) {
        return -2;
    }
    std::vector<std::string> named;
    va_list more;
    va_start(more, name);
    // The argument list must end with a null const char*; a plain 0 is an int and may not be read
    // back as a pointer. A null name means an empty list, which ends in -1 below.
    for (const char* next = name; next != nullptr; next = va_arg(more, const char*)) {
        named.emplace_back(next);
    }
    va_end(more);
    // Names of files in srcDir and an archive name in the target folder,
    // nothing that reaches elsewhere.
    if (!std::ranges::all_of(named, IsPlainName) ||
        (prefix != nullptr && std::string_view(prefix).find('/') != std::string_view::npos)) {
        RTK_LOGE("DownloadLogFile: refused a name or prefix that leaves its folder");
        return -1;
    }
    std::vector<std::string> present;
    for (const std::string& file : named) {
        // Names that do not exist in srcDir are dropped, because tar would report an error for
        // them and the whole download would count as failed.
        if (srcDir != nullptr && access(Join(srcDir, file).c_str(), F_OK) == 0) {
            present.push_back(file);
        }
    }
    // With no file left there is nothing to pack and the result is -1, as for a tar failure; -2 is
    // reserved for a missing target directory.
    return present.empty() ? -1 : PackLogFiles(dstDir, prefix, srcDir, present);
}
