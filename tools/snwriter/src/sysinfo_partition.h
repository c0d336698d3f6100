#pragma once

// Where the factory writer reads and writes the system information record:
// the copy at a sector (sector x 2 MiB) of the device information partition.
// Replaceable, so the steps can be run against any storage.

#include "config/devinfo_format.h"
#include "config/devinfo_partition.h"

namespace snwriter {

class SysInfoPartition {
public:
    virtual ~SysInfoPartition() = default;

    // Writes the record followed by zeros over the first 512 KiB of the copy.
    virtual bool WriteRecord(int sector, const SysInfo_tag& record) = 0;
    // Brings the writes so far onto the medium.
    virtual bool Sync() = 0;
    // Reads the 128 bytes of the record.
    virtual bool ReadRecord(int sector, SysInfo_tag& record) = 0;
};

// The partition itself, opened for every transfer; failures are reported
// on standard output.
class DevicePartition final : public SysInfoPartition {
public:
    bool WriteRecord(int sector, const SysInfo_tag& record) override;
    bool Sync() override;
    bool ReadRecord(int sector, SysInfo_tag& record) override;

private:
    devinfo::ChunkWriter writer_;
};

}  // namespace snwriter
