// Freeing space: clearing trees, the current run's dumps, static recordings,
// earlier runs, and the factory reset.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>

#include "config/disk_manager.h"
#include "disk_state.h"
#include "logging/sys_path.h"
#include "taskkit/comm_file.h"
#include "visbridge/vc_lib.h"

using rx::config::DiskState;

namespace {

namespace fs = std::filesystem;

// The dump directories of a run, in the order they are emptied, and the name
// each one has in the log.
struct DumpDir {
    const char* subdir;
    const char* label;
};
constexpr DumpDir kDumpDirs[] = {{"/RADIO", "radio"}, {"/NTRIP", "ntrip"}, {"/GNSS", "gnss"},
                                 {"/BTDATA", "bt"},   {"/NETWORK", "net"}, {"/TILT", "tilt"}};

constexpr size_t kKeptEarlierRuns = 200;

// What a clearing walk must keep: the storage root always, /oem/debug and the
// current run's directory unless forced. All resolved.
struct ClearScope {
    std::string root;
    std::string debugRoot;
    std::string currentRun;
    bool force;
};

std::vector<std::string> EntryNames(const std::string& dir) {
    std::vector<std::string> names;
    std::error_code error;
    for (fs::directory_iterator entry(dir, error), end; !error && entry != end; entry.increment(error)) {
        names.push_back(entry->path().filename().string());
    }
    return names;
}

int ClearEntry(const std::string& path, const ClearScope& scope);

void ClearDirectory(const std::string& path, const ClearScope& scope) {
    if (!scope.force && path == scope.currentRun) {
        return;
    }
    for (const std::string& name : EntryNames(path)) {
        ClearEntry(path + "/" + name, scope);
    }
    const bool kept = path == scope.root || (!scope.force && path == scope.debugRoot);
    if (!kept && ::rmdir(path.c_str()) != 0) {
        RTK_LOGE("Remove dir fail: %s, errno=%d", path.c_str(), errno);
    }
}

// Files and symbolic links go (a link as itself, never its target),
// directories are walked, other kinds stay. -1 when the path cannot be
// examined.
int ClearEntry(const std::string& path, const ClearScope& scope) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
        return errno == ENOENT ? 0 : -1;
    }
    if (S_ISDIR(st.st_mode)) {
        ClearDirectory(path, scope);
    } else if ((S_ISREG(st.st_mode) || S_ISLNK(st.st_mode)) && ::unlink(path.c_str()) != 0) {
        RTK_LOGE("Remove file fail: %s, errno=%d", path.c_str(), errno);
    }
    return 0;
}

std::string SizeText(uint64_t bytes) { return CDiskManager::formatSize(static_cast<long>(bytes)); }

void SortByCounter(std::vector<CFileStat>& runs) { std::ranges::stable_sort(runs, {}, &CFileStat::size); }

}  // namespace

int CDiskManager::clearDisk(const char* path, bool force) {
    const std::optional<std::string> root = rx::config::ResolveInStorage(rx::SysPath(rx::config::kOemDir));
    const std::optional<std::string> target = path == nullptr ? std::nullopt : rx::config::ResolveInStorage(path);
    if (!root || !target) {
        return -1;
    }
    const ClearScope scope{*root, rx::config::ResolvedPath(rx::SysPath(rx::config::kDebugRoot)),
                           rx::config::ResolvedPath(DiskState().debugPath), force};
    return ClearEntry(*target, scope);
}

void CDiskManager::factoryReset() {
    RTK_LOGD("factoryReset: delete all files");
    clearDisk(rx::SysPath(rx::config::kOemDir).c_str(), true);
    ::unlink(rx::SysPath(rx::config::kCounterFile).c_str());
    VcLibFactoryReset();
    InitDir();
}

uint64_t CDiskManager::DeleteCurDumpFiles() {
    uint64_t total = 0;
    for (const DumpDir& dump : kDumpDirs) {
        const uint64_t freed = rx::config::EmptyStorageDir(DiskState().debugPath + dump.subdir);
        total += freed;
        RTK_LOGD("Delete %s dump: delszie=%s, totalsize=%s", dump.label, SizeText(freed).c_str(),
                 SizeText(total).c_str());
    }
    return total;
}

uint64_t CDiskManager::DeleteStaticFile(uint64_t size) {
    RTK_LOGD("DeleteStaticFile: need del size=%s", SizeText(size).c_str());
    const std::string staticDir = GetStaticPath();
    if (size == 0) {
        RTK_LOGD("DeleteStaticFiles all: %s", staticDir.c_str());
        return rx::config::EmptyStorageDir(staticDir);
    }
    const std::optional<std::string> dir = rx::config::ResolveInStorage(staticDir);
    std::vector<CFileStat> recordings;
    if (!dir || !CCommFile::GetFirstDirInfo(*dir, recordings)) {
        return 0;
    }
    std::ranges::stable_sort(recordings, {}, [](const CFileStat& entry) { return entry.mtime.tv_sec; });
    return CCommFile::DeleteFiles(*dir, recordings, size, 0);
}

bool CDiskManager::GetDebugDirInfo(std::vector<CFileStat>& big, std::vector<CFileStat>& small) {
    big.clear();
    small.clear();
    const std::string root = rx::SysPath(rx::config::kDebugRoot);
    std::vector<CFileStat> runs;
    if (!CCommFile::GetFirstDirInfo(root, runs)) {
        RTK_LOGE("GetDebugDirInfo: Cannot open directory: %s", root.c_str());
        return false;
    }
    const long current = DiskState().debugCounter;
    for (CFileStat& run : runs) {
        const long counter = parseCounterOfDebug(run.name);
        run.size = static_cast<uint64_t>(counter);
        if (counter > current) {
            big.push_back(run);
        } else if (counter < current) {
            small.push_back(run);
        }
    }
    RTK_LOGD("GetDebugDirInfo: cur counter=%ld, small=%d, big=%d", current, static_cast<int>(small.size()),
             static_cast<int>(big.size()));
    return true;
}

uint64_t CDiskManager::DeleteLogFiles(uint64_t size) {
    RTK_LOGD("DeleteLogFiles: need del %s", SizeText(size).c_str());
    const std::string debugRoot = rx::SysPath(rx::config::kDebugRoot);
    if (size == 0) {
        RTK_LOGD("DeleteFilesInDir: %s", debugRoot.c_str());
        return rx::config::EmptyStorageDir(debugRoot);
    }
    const std::optional<std::string> root = rx::config::ResolveInStorage(debugRoot);
    std::vector<CFileStat> order;
    std::vector<CFileStat> older;
    if (!root || !GetDebugDirInfo(order, older)) {
        return 0;
    }
    // Runs numbered above the current one cannot be newer than it (the counter
    // was reset), so they go first; then the oldest. Both until the bytes are
    // freed and no more than kKeptEarlierRuns are left.
    SortByCounter(order);
    SortByCounter(older);
    order.insert(order.end(), older.begin(), older.end());
    const int excess = order.size() > kKeptEarlierRuns ? static_cast<int>(order.size() - kKeptEarlierRuns) : 0;
    const uint64_t freed = CCommFile::DeleteFiles(*root, order, size, excess);
    const auto removed = std::ranges::count_if(order, [&](const CFileStat& run) {
        std::error_code ignored;
        return !fs::exists(fs::symlink_status(*root + "/" + run.name, ignored));
    });
    RTK_LOGD("DeleteLogFiles: real del size=%s, count=%d", SizeText(freed).c_str(), static_cast<int>(removed));
    return freed;
}
