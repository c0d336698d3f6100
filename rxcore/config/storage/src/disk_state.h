#pragma once

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "config/disk_statistics.h"
#include "logging/logger_helper.h"
#include "taskkit/unique_fd.h"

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
    // This run's debug directory as created by Init: the second place, beside
    // /oem, where deletions may act (a fixed debug directory may lie
    // elsewhere). Empty, and no such place, before Init.
    std::string debugResolved;
    dev_t debugDevice = 0;
    ino_t debugInode = 0;
};

DiskManagerState& DiskState();

// Creates a directory and its missing parents; 0 or -1.
int CreateStorageDir(const std::string& path);

// Whether a component of the path is "..".
bool HoldsParentStep(const std::string& path);

// Notes this run's debug directory, once created, as a place deletions may
// act in.
void RememberDebugDirectory();

// A place where a deletion may act, opened without following links: the
// directory that holds it, open, and its name there; for a whole root
// (/oem, or this run's debug directory) the root itself, open, and an empty
// name.
struct StoragePlace {
    enum class Status { kOpened, kMissing, kRefused };
    Status status = Status::kRefused;
    aht::UniqueFd dir;
    std::string name;
    std::string path;  // every component resolved, for messages
};

// Resolves every component of the path, the last one too, and opens it
// beneath /oem or this run's debug directory, one component at a time, none
// followed: a component swapped for a link meanwhile is refused. Refused
// (with an error line) when it lies outside both or holds "..", missing
// when it does not exist.
StoragePlace OpenStoragePlace(const std::string& path);

// The directory of the storage tree at path, opened as above; invalid when
// it is missing, refused or not a directory.
aht::UniqueFd OpenStorageDir(const std::string& path, std::string* resolved = nullptr);

// Deletes everything below a directory of the storage tree, keeping the
// directory, and returns the bytes freed (0 outside /oem).
uint64_t EmptyStorageDir(const std::string& path);

}  // namespace rx::config
