/*
 * Answers disk space questions by passing each path on to CUtil and handing back its result, so
 * callers get CUtil's own return codes.
 */
#include "config/disk_statistics.h"

#include "iobase/cutil.h"

int CStatfsDiskStatistics::GetDiskInfo(const std::string& path, unsigned long long* available,
                                       unsigned long long* total) {
    return CUtil::GetDiskInfo(path.c_str(), available, total);
}

int CStatfsDiskStatistics::GetDiskUsage(const std::string& path) { return CUtil::GetDiskUsage(path.c_str()); }

unsigned long long CStatfsDiskStatistics::GetTotalSize(const std::string& path) {
    return CUtil::GetTotalSize(path.c_str());
}
