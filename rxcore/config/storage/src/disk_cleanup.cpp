// Freeing space: clearing trees, the current run's dumps, static recordings,
// earlier runs, and the factory reset.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <utility>

#include "config/disk_manager.h"
#include "disk_state.h"
#include "logging/sys_path.h"
#include "taskkit/comm_file.h"
#include "taskkit/tree_walk.h"
#include "visbridge/vc_lib.h"

using rx::config::DiskState;

namespace {

// The dump directories of a run, in the order they are emptied, and the name
// each one has in the log.
struct DumpDir {
    const char* subdir;
    const char* label;
};
// Each subdir begins with a slash because DeleteCurDumpFiles appends it straight to debugPath.
constexpr DumpDir kDumpDirs[] = {{"/RADIO", "radio"}, {"/NTRIP", "ntrip"}, {"/GNSS", "gnss"},
                                 {"/BTDATA", "bt"},   {"/NETWORK", "net"}, {"/TILT", "tilt"}};

constexpr size_t kKeptEarlierRuns = 200;

// What a clearing walk must keep, by identity: the storage root always,
// /oem/debug and the current run's directory unless forced.
class ClearScope {
public:
    // The identities are taken once, here, so the scope must be made before anything is removed. A
    // path that cannot be examined leaves its identity empty, and an empty identity matches no
    // entry.
    explicit ClearScope(bool force) : force_(force) {
        Note(rx::SysPath(rx::config::kOemDir), root_);
        Note(rx::SysPath(rx::config::kDebugRoot), debugRoot_);
        Note(DiskState().debugPath, currentRun_);
    }

    // The current run's directory, left whole unless forced.
    bool Skips(const struct stat& st) const { return !force_ && Is(st, currentRun_); }
    // Forcing lifts the protection of the debug root and the current run, but the storage root
    // stays in either case.
    bool Keeps(const struct stat& st) const {
        return Is(st, root_) || (!force_ && (Is(st, debugRoot_) || Is(st, currentRun_)));
    }

private:
    using Identity = std::pair<dev_t, ino_t>;
    // stat follows links, so the identity is that of the directory a path finally leads to.
    // Comparing device and inode rather than text keeps a directory protected even when the walk
    // reaches it under another spelling.
    static void Note(const std::string& path, std::optional<Identity>& identity) {
        struct stat st {};
        if (::stat(path.c_str(), &st) == 0) {
            identity = Identity{st.st_dev, st.st_ino};
        }
    }
    static bool Is(const struct stat& st, const std::optional<Identity>& identity) {
        return identity && identity->first == st.st_dev && identity->second == st.st_ino;
    }

    bool force_;
    std::optional<Identity> root_;
    std::optional<Identity> debugRoot_;
    std::optional<Identity> currentRun_;
};

// Files and links go (a link as itself, never its target), directories are
// walked and removed unless kept, other kinds stay. False when the walk had
// to stop (a directory in it was moved away).
bool ClearBelow(int dirFd, const std::string& path, const ClearScope& scope) {
    uint64_t freed = 0;
    const auto clear = [&](const aht::WalkEntry& entry) {
        // The two halves of the condition answer different questions: a directory goes unless the
        // scope keeps it, while anything else goes only if it is a regular file or a link. A FIFO,
        // socket or device fails both and stays.
        if (S_ISDIR(entry.st.st_mode) ? !scope.Keeps(entry.st)
                                      : S_ISREG(entry.st.st_mode) || S_ISLNK(entry.st.st_mode)) {
            aht::RemoveEntryAt(entry.dirFd, entry.name, entry.st, entry.path, freed);
        }
    };
    return aht::WalkTree(dirFd, path,
                         {[&scope](const aht::WalkEntry& entry) { return !scope.Skips(entry.st); }, clear});
}

std::string SizeText(uint64_t bytes) { return CDiskManager::formatSize(static_cast<long>(bytes)); }

// The size member holds a run's counter here, not bytes: GetDebugDirInfo overwrites it. Sorting a
// list that has not been through that method would order it by whatever size the listing gave.
void SortByCounter(std::vector<CFileStat>& runs) { std::ranges::stable_sort(runs, {}, &CFileStat::size); }

}  // namespace

// Returns 0 also when there is nothing to do: the path is missing, or it is a kind of entry that
// is not cleared. The result is -1 for a null path, a place that cannot be opened or examined, and
// a walk that had to stop. Single entries that could not be removed do not change the result.
int CDiskManager::clearDisk(const char* path, bool force) {
    if (path == nullptr) {
        return -1;
    }
    const rx::config::StoragePlace place = rx::config::OpenStoragePlace(path);
    if (place.status != rx::config::StoragePlace::Status::kOpened) {
        return place.status == rx::config::StoragePlace::Status::kMissing ? 0 : -1;
    }
    const ClearScope scope(force);
    // An empty name means that the opened place is itself the target, so it is examined and opened
    // as ".".
    const char* name = place.name.empty() ? "." : place.name.c_str();
    struct stat st {};
    // A link standing at the path itself is examined as a link. It is then neither a regular file
    // nor a directory, so it is left alone and the result is 0.
    if (::fstatat(place.dir.get(), name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
        return errno == ENOENT ? 0 : -1;
    }
    if (S_ISREG(st.st_mode)) {
        uint64_t freed = 0;
        aht::RemoveEntryAt(place.dir.get(), place.name, st, place.path, freed);
        return 0;
    }
    // The current run is turned away before the walk starts, because the walk's own check is
    // applied to the entries below the directory and not to the directory it starts from.
    if (!S_ISDIR(st.st_mode) || scope.Skips(st)) {
        return 0;
    }
    const aht::UniqueFd dir = aht::OpenDirectory(place.dir.get(), name);
    if (!dir || !ClearBelow(dir.get(), place.path, scope)) {
        return -1;
    }
    // The directory itself goes last, through its parent. With an empty name there is no parent
    // entry to remove it by, and a kept directory ends up cleared but still in place.
    if (!place.name.empty() && !scope.Keeps(st)) {
        uint64_t freed = 0;
        aht::RemoveEntryAt(place.dir.get(), place.name, st, place.path, freed);
    }
    return 0;
}

// The forced clearing takes the debug root and the current run as well, so InitDir has to come
// last to make the record, debug and static directories again. With the counter file gone, the
// next ReadDebugCounter starts from 1.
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

// A size of 0 means all recordings, not none. Any other size is the number of bytes wanted, taken
// from the oldest recordings first; the 0 passed last to DeleteFiles asks for no minimum number of
// removals.
uint64_t CDiskManager::DeleteStaticFile(uint64_t size) {
    RTK_LOGD("DeleteStaticFile: need del size=%s", SizeText(size).c_str());
    const std::string staticDir = GetStaticPath();
    if (size == 0) {
        RTK_LOGD("DeleteStaticFiles all: %s", staticDir.c_str());
        return rx::config::EmptyStorageDir(staticDir);
    }
    std::string resolved;
    // The listing uses the resolved path and the deletion the open descriptor, so both must come
    // from this one call.
    const aht::UniqueFd dir = rx::config::OpenStorageDir(staticDir, &resolved);
    std::vector<CFileStat> recordings;
    if (!dir || !CCommFile::GetFirstDirInfo(resolved, recordings)) {
        return 0;
    }
    // Ages are compared in whole seconds. Recordings changed within the same second keep the order
    // of the listing, as the sort is stable.
    std::ranges::stable_sort(recordings, {}, [](const CFileStat& entry) { return entry.mtime.tv_sec; });
    return CCommFile::DeleteFiles(dir.get(), resolved, recordings, size, 0);
}

// Splits the runs by counter around the current one and stores each counter in the size member for
// SortByCounter. With a current counter of 12, "15_a" goes to big, "9_a" to small and "12_a" to
// neither, which keeps the current run out of what DeleteLogFiles removes. A name without a
// leading number counts as 0. Both lists are emptied first, so they are empty on failure.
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

// A size of 0 hands the whole debug root to EmptyStorageDir instead of choosing runs. Otherwise
// the choice is made from GetDebugDirInfo's lists.
uint64_t CDiskManager::DeleteLogFiles(uint64_t size) {
    RTK_LOGD("DeleteLogFiles: need del %s", SizeText(size).c_str());
    const std::string debugRoot = rx::SysPath(rx::config::kDebugRoot);
    if (size == 0) {
        RTK_LOGD("DeleteFilesInDir: %s", debugRoot.c_str());
        return rx::config::EmptyStorageDir(debugRoot);
    }
    std::string resolved;
    const aht::UniqueFd root = rx::config::OpenStorageDir(debugRoot, &resolved);
    std::vector<CFileStat> order;
    std::vector<CFileStat> older;
    // The runs numbered above the current one are put directly into order, so that the older ones
    // can be appended behind them.
    if (!root || !GetDebugDirInfo(order, older)) {
        return 0;
    }
    // Runs numbered above the current one cannot be newer than it (the counter
    // was reset), so they go first; then the oldest. Both until the bytes are
    // freed and no more than kKeptEarlierRuns are left.
    SortByCounter(order);
    SortByCounter(older);
    order.insert(order.end(), older.begin(), older.end());
    // The number of runs that must go whatever their size: 230 earlier runs give 30, and 200 or
    // fewer give 0. The comparison comes first because the subtraction is unsigned and would wrap.
    const int excess = order.size() > kKeptEarlierRuns ? static_cast<int>(order.size() - kKeptEarlierRuns) : 0;
    const uint64_t freed = CCommFile::DeleteFiles(root.get(), resolved, order, size, excess);
    // DeleteFiles reports bytes only, so the count for the log is found by looking up each listed
    // run again and counting those that can no longer be examined.
    const auto removed = std::ranges::count_if(order, [&root](const CFileStat& run) {
        struct stat st {};
        return ::fstatat(root.get(), run.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0;
    });
    RTK_LOGD("DeleteLogFiles: real del size=%s, count=%d", SizeText(freed).c_str(), static_cast<int>(removed));
    return freed;
}
