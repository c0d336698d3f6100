#pragma once

// Raw access to the device information partition. Every call opens the
// partition (through the system-path helper), transfers and closes it again:
// no descriptor stays open between calls.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace devinfo {

// Why a transfer failed, for callers that report it.
struct PartitionFault {
    enum Step { kNone, kRange, kOpen, kTransfer };
    Step step = kNone;
    int error = 0;  // errno of the failed open or transfer; 0 for a short one
};

// Reads size bytes at offset. False when the partition cannot be opened, fewer
// bytes arrive, or the range is empty, negative or ends beyond the partition;
// then fault (when given) says which.
bool ReadPartition(std::int64_t offset, void* buffer, std::size_t size, PartitionFault* fault = nullptr);

// Writes size bytes at offset. False on the same range errors, a failed
// open or a short write.
bool WritePartition(std::int64_t offset, const void* data, std::size_t size, PartitionFault* fault = nullptr);

// Brings every write made so far onto the medium: the barrier between writes
// whose order must survive a power cut.
bool SyncPartition();

// Writes whole chunks, each the record at its start and zeros up to its end,
// through one buffer of a chunk's size.
class ChunkWriter {
public:
    ChunkWriter();

    // False for a record longer than a chunk and when WritePartition fails.
    // An empty record clears the chunk.
    bool Write(std::int64_t chunkOffset, std::span<const std::byte> record, PartitionFault* fault = nullptr);

private:
    std::vector<std::byte> chunk_;  // all zero between writes
};

}  // namespace devinfo
