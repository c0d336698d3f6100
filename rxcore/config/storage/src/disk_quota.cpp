// The debug and record quotas, the recording thresholds and the USB disk.
#include <unistd.h>

#include <filesystem>

#include "config/disk_manager.h"
#include "disk_state.h"
#include "logging/sys_path.h"
#include "taskkit/comm_func.h"
#include "taskkit/cost_util.h"
#include "visbridge/vc_lib.h"

using rx::config::DiskState;

namespace {

// One byte below 2 GiB; CheckStaticStart compares with >, so 2 GiB left in the record quota is the
// least that passes.
constexpr long kStaticStartFreeBytes = 2147483647;
constexpr long kOwnRecordStopThreshold = 1258291;  // 1.2 MiB
// The two shares together may take at most 90 percent of the disk, so a tenth stays outside both
// quotas.
constexpr unsigned kMaxQuotaSum = 90;

// Multiplies before dividing, so the integer division drops less than one byte: 32,000,000,000 at
// 70 percent gives 22,400,000,000. The result is 0 until Init has read the disk size.
int64_t Quota(unsigned percent) { return static_cast<int64_t>(DiskState().totalDiskSize * percent / 100); }

int64_t RecordUsed() {
    return static_cast<int64_t>(DiskState().statistics->GetTotalSize(rx::SysPath(rx::config::kRecordDir)));
}

// A USB disk's mount name; the disk labelled GNSS_U is the log download's.
bool IsRecordUsbDisk(const std::string& name) {
    return (name.find("sda") != std::string::npos || name.find("sdb") != std::string::npos) &&
           name.find("GNSS_U-sda1") == std::string::npos;
}

}  // namespace

std::string CDiskManager::formatSize(long bytes) { return CCommFunc::formatSize(bytes); }

// A share outside 1 to 99 means keep the current one, and the pair is stored together or not at
// all. From 20 and 70, (0, 60) gives 20 and 60, while (30, 0) asks for 30 + 70 = 100 and changes
// nothing.
void CDiskManager::SetDiskPersent(unsigned debugPercent, unsigned recordPercent) {
    rx::config::DiskManagerState& state = DiskState();
    const auto orCurrent = [](unsigned percent, unsigned current) {
        return percent >= 1 && percent <= 99 ? percent : current;
    };
    debugPercent = orCurrent(debugPercent, state.debugPercent);
    recordPercent = orCurrent(recordPercent, state.recordPercent);
    if (debugPercent + recordPercent <= kMaxQuotaSum) {
        state.debugPercent = debugPercent;
        state.recordPercent = recordPercent;
    }
    RTK_LOGD("Disk percent: debug=%.2f, record=%.2f", state.debugPercent / 100.0, state.recordPercent / 100.0);
}

long CDiskManager::GetRecordDirFreeSize() {
    const int64_t used = RecordUsed();
    // What is left of the quota, not of the disk; negative once the recordings exceed their share.
    const int64_t free = Quota(DiskState().recordPercent) - used;
    RTK_LOGD("GetRecordDirFreeSize: used=%s, free=%s", formatSize(used).c_str(), formatSize(free).c_str());
    return free;
}

void CDiskManager::StatisticDisk(CDiskStat& stat) {
    CCostUtil cost;
    cost.setStart();
    rx::config::DiskManagerState& state = DiskState();
    const std::string oem = rx::SysPath(rx::config::kOemDir);
    unsigned long long available = 0;
    unsigned long long total = 0;
    if (state.statistics->GetDiskInfo(oem, &available, &total) != 0) {
        available = total = 0;
    }
    const int64_t inner = static_cast<int64_t>(state.statistics->GetTotalSize(rx::SysPath(rx::config::kInnerDir)));
    stat.usage = static_cast<uint32_t>(state.statistics->GetDiskUsage(oem));
    stat.recordUsed = RecordUsed();
    // Debug use is derived, not measured: whatever is occupied on the file system and is neither
    // recordings nor INNER counts as debug. With 100 total, 40 available, 30 of recordings and 5
    // in INNER it is 25.
    stat.debugUsed = static_cast<int64_t>(total) - static_cast<int64_t>(available) - stat.recordUsed - inner;
    stat.debugFree = Quota(state.debugPercent) - stat.debugUsed;
    stat.recordFree = Quota(state.recordPercent) - stat.recordUsed;
    RTK_LOGD("StatisticDisk: recordUsed=%s, recordFree=%s, debugUsed=%s, debugFree=%s, cost=%ld",
             formatSize(stat.recordUsed).c_str(), formatSize(stat.recordFree).c_str(),
             formatSize(stat.debugUsed).c_str(), formatSize(stat.debugFree).c_str(), static_cast<long>(cost.setEnd()));
}

bool CDiskManager::CheckStaticStart() {
    const long free = GetRecordDirFreeSize();
    RTK_LOGD("static: CheckStaticStart, freeSize=%s", formatSize(free).c_str());
    return free > kStaticStartFreeBytes;
}

long CDiskManager::GetRecordStopThreshold() {
    long threshold = kOwnRecordStopThreshold;
    // VcLib's threshold is added only while the external USB disk is not in use.
    if (!DiskState().useExtUsb) {
        threshold += VcLibGetRecordStopThreshold();
    }
    RTK_LOGD("GetRecordStopThreshold: %s", formatSize(threshold).c_str());
    return threshold;
}

void CDiskManager::SetUseExtUsb(bool use) {
    rx::config::DiskManagerState& state = DiskState();
    state.useExtUsb = use;
    if (use) {
        state.extUsbPath = SearchExtUsbPath();
        // Without a matching disk the switch falls back to off. Switching off keeps the last path
        // found, which the methods below still use.
        state.useExtUsb = !state.extUsbPath.empty();
    }
    RTK_LOGI("Extusb path: %s", state.extUsbPath.c_str());
}

bool CDiskManager::IsUseExtUsb() { return DiskState().useExtUsb; }

std::string CDiskManager::SearchExtUsbPath() {
    std::error_code error;
    // The error_code overloads report instead of throwing: a missing or unreadable media directory
    // ends the loop and gives an empty path.
    for (std::filesystem::directory_iterator entry(rx::SysPath(rx::config::kUsbMediaDir), error), end;
         !error && entry != end; entry.increment(error)) {
        if (IsRecordUsbDisk(entry->path().filename().string())) {
            return entry->path().string();
        }
    }
    return {};
}

std::string CDiskManager::GetExtUsbRecordPath() {
    const std::string& disk = DiskState().extUsbPath;
    if (disk.empty()) {
        return {};
    }
    std::string path = disk + "/record";
    rx::config::CreateStorageDir(path);
    return path;
}

bool CDiskManager::IsExtusbExist() {
    const std::string& disk = DiskState().extUsbPath;
    // The remembered path can outlive the mount, so the file system is asked on each call.
    return !disk.empty() && ::access(disk.c_str(), F_OK) == 0;
}

int CDiskManager::GetExtUsbUsage() {
    const std::string& disk = DiskState().extUsbPath;
    return disk.empty() ? 0 : DiskState().statistics->GetDiskUsage(disk);
}
