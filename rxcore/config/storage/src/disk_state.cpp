#include "disk_state.h"

#include <algorithm>
#include <filesystem>

#include "iobase/cutil.h"
#include "logging/sys_path.h"
#include "taskkit/comm_file.h"

namespace rx::config {
namespace {

namespace fs = std::filesystem;

// The directories above the last component resolved, that component kept.
fs::path Resolved(const fs::path& path) {
    std::error_code ignored;
    const fs::path name = path.filename();
    if (name.empty() || name == ".") {
        return fs::weakly_canonical(path, ignored);
    }
    return fs::weakly_canonical(path.parent_path(), ignored) / name;
}

// The storage root as the file system finally names it.
fs::path StorageRoot() {
    std::error_code ignored;
    return fs::weakly_canonical(rx::SysPath(kOemDir), ignored);
}

// Component by component, so /oem2 is not within /oem.
bool IsWithin(const fs::path& path, const fs::path& root) {
    return std::mismatch(root.begin(), root.end(), path.begin(), path.end()).first == root.end();
}

}  // namespace

DiskManagerState& DiskState() {
    static DiskManagerState state = [] {
        DiskManagerState initial;
        initial.debugPath = rx::SysPath(kDebugRoot);
        initial.statistics = std::make_unique<CStatfsDiskStatistics>();
        return initial;
    }();
    return state;
}

int CreateStorageDir(const std::string& path) { return CUtil::CreateDir(path.c_str(), true, kDirMode); }

std::string ResolvedPath(const std::string& path) { return Resolved(path).string(); }

std::optional<std::string> ResolveInStorage(const std::string& path) {
    const fs::path given(path);
    const fs::path root = StorageRoot();
    if (std::find(given.begin(), given.end(), "..") == given.end() && !root.empty()) {
        std::error_code ignored;
        if (fs::weakly_canonical(given, ignored) == root) {
            return root.string();  // the root itself, however it is reached
        }
        const fs::path resolved = Resolved(given);
        if (!resolved.empty() && IsWithin(resolved, root)) {
            return resolved.string();
        }
    }
    RTK_LOGE("refused to delete %s: outside %s", path.c_str(), kOemDir);
    return std::nullopt;
}

uint64_t EmptyStorageDir(const std::string& path) {
    unsigned long freed = 0;
    if (const std::optional<std::string> dir = ResolveInStorage(path)) {
        CCommFile::DeleteFilesInDir(dir->c_str(), false, freed);
    }
    return freed;
}

}  // namespace rx::config
