/*
 * Holds the storage manager's shared state and decides where deletions may act. A path given for
 * deletion is resolved, matched against /oem and then this run's debug directory, and opened
 * beneath the matching root, so that removal starts from an open descriptor rather than a name.
 * OpenStorageDir and EmptyStorageDir both go through OpenStoragePlace. The debug directory counts
 * as a root of its own only after RememberDebugDirectory has recorded its path, device and inode.
 */
#include "disk_state.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <filesystem>

#include "iobase/cutil.h"
#include "logging/sys_path.h"
#include "taskkit/tree_walk.h"

namespace rx::config {
namespace {

namespace fs = std::filesystem;

// Every component resolved, the last one too; empty with errno set when the
// path cannot be resolved.
std::string RealPath(const std::string& path) {
    char resolved[PATH_MAX];
    return ::realpath(path.c_str(), resolved) != nullptr ? std::string(resolved) : std::string();
}

// The part of path below root, component by component (so /oem2 is not
// below /oem); nothing when path is not root or below it.
std::optional<std::string> Below(const std::string& path, const std::string& root) {
    // An empty root, such as a debug directory not yet recorded, matches nothing. Below /oem,
    // /oem/record/a gives record/a, and /oem itself gives an empty string.
    if (root.empty() || path.compare(0, root.size(), root) != 0) {
        return std::nullopt;
    }
    if (path.size() == root.size()) {
        return std::string();
    }
    if (path[root.size()] != '/') {
        return std::nullopt;
    }
    return path.substr(root.size() + 1);
}

// A root deletions may act in, open: /oem, or this run's debug directory
// when it is still the directory Init created.
aht::UniqueFd OpenRoot(const std::string& root, bool isRunDirectory) {
    aht::UniqueFd dir(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    struct stat st {};
    // Device and inode tell the recorded directory from another one put at the same path since.
    if (dir && isRunDirectory &&
        (::fstat(dir.get(), &st) != 0 || st.st_dev != DiskState().debugDevice || st.st_ino != DiskState().debugInode)) {
        return aht::UniqueFd();
    }
    return dir;
}

StoragePlace Refused(const std::string& path) {
    RTK_LOGE("refused to delete %s: outside %s", path.c_str(), kOemDir);
    StoragePlace refused;
    return refused;
}

}  // namespace

DiskManagerState& DiskState() {
    // Built on the first call; later calls return a reference to the same object.
    static DiskManagerState state = [] {
        DiskManagerState initial;
        initial.debugPath = rx::SysPath(kDebugRoot);
        initial.statistics = std::make_unique<CStatfsDiskStatistics>();
        return initial;
    }();
    return state;
}

int CreateStorageDir(const std::string& path) { return CUtil::CreateDir(path.c_str(), true, kDirMode); }

bool HoldsParentStep(const std::string& path) {
    // Compares whole components, so a name such as a..b is accepted.
    const fs::path given(path);
    return std::find(given.begin(), given.end(), "..") != given.end();
}

void RememberDebugDirectory() {
    DiskManagerState& state = DiskState();
    struct stat st {};
    state.debugResolved = RealPath(state.debugPath);
    if (state.debugResolved.empty() || ::stat(state.debugResolved.c_str(), &st) != 0) {
        // Cleared on failure, so Below matches nothing under it and only /oem remains open to
        // deletions.
        state.debugResolved.clear();
        return;
    }
    state.debugDevice = st.st_dev;
    state.debugInode = st.st_ino;
}

StoragePlace OpenStoragePlace(const std::string& path) {
    // Checked on the path as given, since realpath would resolve the .. away.
    if (HoldsParentStep(path)) {
        return Refused(path);
    }
    StoragePlace place;
    place.path = RealPath(path);
    if (place.path.empty()) {
        // errno still holds realpath's reason here; a call put in between could overwrite it. Only
        // ENOENT counts as missing, and other failures are refusals.
        if (errno == ENOENT) {
            place.status = StoragePlace::Status::kMissing;
            return place;
        }
        return Refused(path);
    }
    const std::string oem = RealPath(rx::SysPath(kOemDir));
    const std::string& run = DiskState().debugResolved;
    std::optional<std::string> relative = Below(place.path, oem);
    bool inRun = false;
    if (!relative) {
        relative = Below(place.path, run);
        inRun = relative.has_value();
    }
    if (!relative) {
        return Refused(path);
    }
    const aht::UniqueFd root = OpenRoot(inRun ? run : oem, inRun);
    if (!root) {
        return Refused(path);
    }
    // Splits off the last component: record/static/a opens record/static with the name a, record
    // opens the root with the name record, and an empty relative path gives the root with an empty
    // name.
    const size_t slash = relative->rfind('/');
    place.name = slash == std::string::npos ? *relative : relative->substr(slash + 1);
    place.dir = aht::OpenBeneath(root.get(), slash == std::string::npos ? std::string() : relative->substr(0, slash));
    if (!place.dir) {
        return Refused(path);  // a component was swapped for a link meanwhile
    }
    place.status = StoragePlace::Status::kOpened;
    return place;
}

aht::UniqueFd OpenStorageDir(const std::string& path, std::string* resolved) {
    StoragePlace place = OpenStoragePlace(path);
    if (place.status != StoragePlace::Status::kOpened) {
        return aht::UniqueFd();
    }
    if (resolved != nullptr) {
        *resolved = place.path;
    }
    // An empty name means the place is the root itself, already open, so its descriptor is handed
    // over.
    return place.name.empty() ? std::move(place.dir) : aht::OpenDirectory(place.dir.get(), place.name.c_str());
}

uint64_t EmptyStorageDir(const std::string& path) {
    uint64_t freed = 0;
    std::string resolved;
    if (const aht::UniqueFd dir = OpenStorageDir(path, &resolved)) {
        aht::RemoveBelow(dir.get(), resolved, freed);
    }
    return freed;
}

}  // namespace rx::config
