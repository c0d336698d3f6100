#include "iobase/cutil_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <functional>
#include <memory>
#include <string_view>
#include <tuple>
#include <vector>

#include "logging/logger_helper.h"
#include "logging/sys_path.h"
#include "program_run.h"
#include "taskkit/comm_file.h"
#include "taskkit/comm_func.h"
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

enum DeleteMode { kDeleteAll = 0, kDeleteAged = 1, kDeleteNewest = 2, kDeleteOldest = 3 };

std::string Join(const std::string& dir, const std::string& name) { return dir + "/" + name; }

// Calls visit(name) for every entry but "." and ".." in directory order.
// An unreadable directory has no entries.
template <class Visit>
void ForEachEntry(const std::string& dir, Visit&& visit) {
    const std::unique_ptr<DIR, int (*)(DIR*)> handle(opendir(dir.c_str()), closedir);
    if (!handle) {
        return;
    }
    while (const dirent* entry = readdir(handle.get())) {
        const std::string_view name = entry->d_name;
        if (name != "." && name != "..") {
            visit(std::string(name));
        }
    }
}

bool IsDirectory(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The suffix's first occurrence in the name is at its end.
bool EndsWithOnly(std::string_view name, std::string_view suffix) {
    const size_t at = name.find(suffix);
    return at != std::string_view::npos && at + suffix.size() == name.size();
}

// ---- Oldest and newest file ----

// A search's remembered pick: the file taken so far and its time.
struct FilePick {
    std::string path;
    timespec mtime{};
};

// Whether a file modified at `seconds` replaces the pick.
using Prefers = bool (*)(const FilePick& pick, time_t seconds);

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

void SearchFiles(const std::string& path, FilePick& pick, Prefers prefers) {
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0) {
        return;
    }
    if (S_ISREG(st.st_mode)) {
        if (pick.path.empty() || prefers(pick, st.st_mtim.tv_sec)) {
            pick = FilePick{path, st.st_mtim};
        }
    } else if (S_ISDIR(st.st_mode)) {
        ForEachEntry(path, [&](const std::string& name) { SearchFiles(Join(path, name), pick, prefers); });
    }
}

const char* FindByAge(const char* path, bool reset, FilePick& pick, Prefers prefers) {
    if (reset) {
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

// Removes the non-directories `removes` picks, depth first, and every
// directory that ends up empty. Removal errors are ignored.
void Prune(const std::string& path, const struct stat& st, const std::function<bool(const struct stat&)>& removes) {
    if (!S_ISDIR(st.st_mode)) {
        if (removes(st)) {
            unlink(path.c_str());
        }
        return;
    }
    ForEachEntry(path, [&](const std::string& name) {
        const std::string child = Join(path, name);
        struct stat childSt {};
        if (lstat(child.c_str(), &childSt) == 0) {
            Prune(child, childSt, removes);
        }
    });
    rmdir(path.c_str());
}

void RemovePicked(const char* path) {
    if (path != nullptr && *path != '\0') {
        unlink(path);
    }
}

std::function<bool(const struct stat&)> FileRule(int mode, int days) {
    switch (mode) {
    case kDeleteAll:
        return [](const struct stat&) { return true; };
    case kDeleteAged: {
        timespec now{};
        clock_gettime(CLOCK_REALTIME, &now);
        return [now, maxAge = days * kSecondsPerDay](const struct stat& st) {
            return std::llabs(static_cast<long long>(now.tv_sec) - st.st_mtim.tv_sec) > maxAge;
        };
    }
    default:
        return [](const struct stat&) { return false; };
    }
}

// ---- Raw-data file order ----

// The decimal number after the first `word` in the name; 0 without one.
long NumberAfter(const std::string& name, std::string_view word) {
    const size_t at = name.find(word);
    return at == std::string::npos ? 0 : std::strtol(name.c_str() + at + word.size(), nullptr, 10);
}

// Oldest first: by boot number; names without one by name; the parts of
// one boot by part number.
auto KvnOrderKey(const std::string& name) {
    const std::string stem = name.substr(0, name.rfind('.'));
    const long boot = NumberAfter(stem, "boot");
    return boot == 0 ? std::make_tuple(0L, stem, 0L) : std::make_tuple(boot, std::string(), NumberAfter(stem, "part"));
}

std::vector<std::string> RawDataFilesOldestFirst(const std::string& dir) {
    std::vector<std::string> names;
    ForEachEntry(dir, [&](const std::string& name) {
        if (EndsWithOnly(name, kRawDataSuffix)) {
            names.push_back(name);
        }
    });
    std::stable_sort(names.begin(), names.end(),
                     [](const std::string& a, const std::string& b) { return KvnOrderKey(a) < KvnOrderKey(b); });
    return names;
}

// ---- Copying ----

// Where CopyFile writes: dst itself, or the source's name inside it; empty
// when dst is neither a new file in an existing directory, a regular file
// nor a directory.
std::string CopyTarget(const char* src, const char* dst) {
    struct stat st {};
    if (stat(dst, &st) != 0) {
        const std::string parent = std::filesystem::path(dst).parent_path().string();
        return IsDirectory(parent.empty() ? "." : parent) ? std::string(dst) : std::string();
    }
    if (S_ISDIR(st.st_mode)) {
        return Join(dst, CUtilFiles::GetFileName(src));
    }
    return S_ISREG(st.st_mode) ? std::string(dst) : std::string();
}

long long SizeOf(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 ? static_cast<long long>(st.st_size) : 0;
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
    const std::string archive = Join(archiveDir, std::string(prefix != nullptr ? prefix : kArchiveFolder) + "_" +
                                                     CUtilFiles::GetTimeTag(true, true, "-") + ".bin");
    std::vector<std::string> argv = {"tar", "--warning=no-file-changed", "-zcf", archive, "-C", srcDir, "--"};
    argv.insert(argv.end(), names.begin(), names.end());
    RTK_LOGD("Execute Cmd: %s", JoinArgs(argv).c_str());
    // Status 1 only says a log file grew while it was packed.
    const int status = iobase_detail::RunProgram(argv);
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

std::string CUtilFiles::GetUsbDiskPath() {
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
    if (src == nullptr || dst == nullptr || access(src, R_OK) != 0 || stat(src, &st) != 0 || !S_ISREG(st.st_mode)) {
        return 0;
    }
    const std::string target = CopyTarget(src, dst);
    if (target.empty()) {
        return 0;
    }
    const long long srcSize = st.st_size;
    const long long dstSize = SizeOf(target);
    RTK_LOGD("Sync file %s--->%s, size: %lld--->%lld", src, target.c_str(), srcSize, dstSize);
    if (srcSize == 0) {
        RTK_LOGD("Sync file %s , size err: %d", src, 0);
        return 0;
    }
    if (dstSize == srcSize) {
        RTK_LOGD("%s allready exists, skip.", src);
        return static_cast<int>(dstSize);
    }
    if (!CCommFile::CopyFile(src, target)) {
        RTK_LOGE("Sync file %s--->%s failed", src, target.c_str());
        return 0;
    }
    const timespec times[2] = {st.st_atim, st.st_mtim};
    utimensat(AT_FDCWD, target.c_str(), times, 0);
    return static_cast<int>(SizeOf(target));
}

int CUtilFiles::DeleteFile(const char* path, int mode, int days) {
    struct stat st {};
    if (path == nullptr) {
        return -1;
    }
    if (lstat(path, &st) != 0) {
        return errno == ENOENT ? 0 : -1;
    }
    switch (mode) {
    case kDeleteNewest:
        RemovePicked(GetFileNewest(path, true));
        break;
    case kDeleteOldest:
        RemovePicked(GetFileOldest(path, true));
        break;
    default:
        Prune(path, st, FileRule(mode, days));
    }
    return 0;
}

int CUtilFiles::SyncKvnFile(const char* srcDir, const char* dstDir, unsigned int maxBytes) {
    if (srcDir == nullptr || dstDir == nullptr || !IsDirectory(srcDir) || !IsDirectory(dstDir)) {
        return -1;
    }
    const std::vector<std::string> names = RawDataFilesOldestFirst(srcDir);
    unsigned long long total = 0;
    for (auto name = names.rbegin(); name != names.rend(); ++name) {
        total += static_cast<unsigned long long>(CopyFile(Join(srcDir, *name).c_str(), dstDir));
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
    std::vector<std::string> present;
    va_list more;
    va_start(more, name);
    for (const char* next = name; next != nullptr; next = va_arg(more, const char*)) {
        if (srcDir != nullptr && access(Join(srcDir, next).c_str(), F_OK) == 0) {
            present.emplace_back(next);
        }
    }
    va_end(more);
    return present.empty() ? -1 : PackLogFiles(dstDir, prefix, srcDir, present);
}
