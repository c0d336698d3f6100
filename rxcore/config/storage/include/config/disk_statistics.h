#pragma once

#include <string>

// Where the storage manager takes its disk figures from: the file system's
// own counts by default, any other source (a fixed set of figures, say) by
// handing CDiskManager::Init another implementation. Paths are file-system
// paths.
class IDiskStatistics {
public:
    virtual ~IDiskStatistics() = default;

    // Available (to unprivileged users) and total bytes of the file system
    // holding path; either pointer may be null. 0, or -1 on failure.
    virtual int GetDiskInfo(const std::string& path, unsigned long long* available, unsigned long long* total) = 0;
    // Used share of that file system in whole percent; 0 on failure.
    virtual int GetDiskUsage(const std::string& path) = 0;
    // Allocated bytes of a file or a whole tree; 0 when missing.
    virtual unsigned long long GetTotalSize(const std::string& path) = 0;
};

// The figures statvfs and lstat give (CUtil).
class CStatfsDiskStatistics : public IDiskStatistics {
public:
    int GetDiskInfo(const std::string& path, unsigned long long* available, unsigned long long* total) override;
    int GetDiskUsage(const std::string& path) override;
    unsigned long long GetTotalSize(const std::string& path) override;
};
