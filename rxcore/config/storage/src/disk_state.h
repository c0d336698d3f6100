#pragma once

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "config/disk_statistics.h"
#include "logging/logger_helper.h"

namespace rx::config {

// The storage tree and the manager's control files, as system paths.
inline constexpr const char* kOemDir = "/oem";
inline constexpr const char* kRecordDir = "/oem/record";
inline constexpr const char* kStaticDir = "/oem/record/static";
inline constexpr const char* kDebugRoot = "/oem/debug";
inline constexpr const char* kInnerDir = "/oem/INNER";
inline constexpr const char* kCounterFile = "/data/misc/korvan/rxcore_log_counter.txt";
inline constexpr const char* kFixedPathFile = "/data/misc/korvan/rxcore_log_path.txt";
inline constexpr const char* kUsbMediaDir = "/run/media";
inline constexpr mode_t kDirMode = 0755;

// Everything CDiskManager keeps between calls, created on first use.
struct DiskManagerState {
    std::string debugPath;  // this run's debug directory, mapped
    long debugCounter = 0;
    std::unique_ptr<logger_helper> log;
    uint64_t totalDiskSize = 0;  // of the file system holding /oem, read by Init
    unsigned debugPercent = 20;
    unsigned recordPercent = 70;
    bool useExtUsb = false;
    std::string extUsbPath;
    std::unique_ptr<IDiskStatistics> statistics;
};

DiskManagerState& DiskState();

// Creates a directory and its missing parents; 0 or -1.
int CreateStorageDir(const std::string& path);

// The resolved form of a path inside the storage tree /oem: the directories
// above its last component are resolved, the last component itself is not
// followed. Empty (with an error line) for a path outside /oem or one that
// holds "..".
std::optional<std::string> ResolveInStorage(const std::string& path);

// The same resolution without the check.
std::string ResolvedPath(const std::string& path);

// Deletes everything below a directory of the storage tree, keeping the
// directory, and returns the bytes freed (0 outside /oem).
uint64_t EmptyStorageDir(const std::string& path);

}  // namespace rx::config
