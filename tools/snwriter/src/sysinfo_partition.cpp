/*
 * Translates a copy's sector number into a byte offset on the partition, hands the transfer to the
 * shared devinfo functions and turns a reported fault into a console line and a false result.
 */
#include "sysinfo_partition.h"

#include <cstdio>
#include <span>

namespace snwriter {

bool DevicePartition::WriteRecord(int sector, const SysInfo_tag& record) {
    devinfo::PartitionFault fault;
    const std::int64_t offset = devinfo::CopyOffset(sector) + devinfo::kSysInfoChunk.chunkOffset;
    if (writer_.Write(offset, std::as_bytes(std::span(&record, 1)), &fault)) {
        return true;
    }
    // Only a failed open is printed here; for a later fault the caller has just the false result
    // to go by.
    if (fault.step == devinfo::PartitionFault::kOpen) {
        std::printf("saveInfo: korvan info dev fail, error - %d!\n", fault.error);
    }
    return false;
}

bool DevicePartition::Sync() { return devinfo::SyncPartition(); }

bool DevicePartition::ReadRecord(int sector, SysInfo_tag& record) {
    devinfo::PartitionFault fault;
    if (devinfo::ReadPartition(devinfo::CopyOffset(sector), &record, sizeof record, &fault)) {
        return true;
    }
    if (fault.step == devinfo::PartitionFault::kOpen) {
        std::printf("loadInfo: open korvan info dev fail, error - %d!\n", fault.error);
    } else {
        std::printf("loadInfo: read fail: %d_%d, error!\n", fault.error, static_cast<int>(sizeof record));
    }
    return false;
}

}  // namespace snwriter
