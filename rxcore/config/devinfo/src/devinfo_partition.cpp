/*
 * Reads and writes byte ranges of the partition, checked against its size, and pads records to
 * whole chunks. Every read, write and sync opens the partition and closes it again, so no
 * descriptor is shared between calls. A failure is returned as false, with the step and errno in
 * the optional fault.
 */
#include "config/devinfo_partition.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "config/devinfo_format.h"
#include "logging/sys_path.h"
#include "taskkit/unique_fd.h"

namespace devinfo {

namespace {

// Compares size with the room left instead of adding it to offset, so a huge size cannot overflow.
// The test of offset against the partition size comes first to keep that difference from going
// negative.
bool InsidePartition(std::int64_t offset, const void* buffer, std::size_t size) {
    return buffer != nullptr && size > 0 && offset >= 0 && offset <= kPartitionSize &&
           size <= static_cast<std::size_t>(kPartitionSize - offset);
}

aht::UniqueFd OpenPartition(int flags) {
    return aht::UniqueFd(::open(rx::SysPath(kPartitionPath).c_str(), flags | O_CLOEXEC));
}

// Returns false in every case, so callers can record the fault and leave in one statement.
bool Fail(PartitionFault* fault, PartitionFault::Step step, int error) {
    if (fault != nullptr) {
        *fault = {step, error};
    }
    return false;
}

// Moves all size bytes with pread or pwrite, resuming after interruptions
// and partial transfers; false when the transfer stops short.
template <typename Transfer, typename Byte>
bool TransferAll(Transfer transfer, int fd, Byte* bytes, std::size_t size, std::int64_t offset, PartitionFault* fault) {
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = transfer(fd, bytes + done, size - done, static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        // A transfer of 0 bytes sets no errno, so it is reported with error 0; this is how a read
        // past the end of the file shows.
        if (n <= 0) {
            return Fail(fault, PartitionFault::kTransfer, n < 0 ? errno : 0);
        }
        // If 100 of 124 bytes arrive, the next call asks for 24 bytes at offset + 100.
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// Opens the partition and moves the range; the fault says where it failed.
template <typename Call, typename Byte>
bool OpenAndTransfer(int flags, Call transfer, std::int64_t offset, Byte* bytes, std::size_t size,
                     PartitionFault* fault) {
    if (!InsidePartition(offset, bytes, size)) {
        return Fail(fault, PartitionFault::kRange, 0);
    }
    const aht::UniqueFd partition = OpenPartition(flags);
    if (!partition) {
        return Fail(fault, PartitionFault::kOpen, errno);
    }
    return TransferAll(transfer, partition.get(), bytes, size, offset, fault);
}

}  // namespace

bool ReadPartition(std::int64_t offset, void* buffer, std::size_t size, PartitionFault* fault) {
    return OpenAndTransfer(O_RDONLY, ::pread, offset, static_cast<char*>(buffer), size, fault);
}

bool WritePartition(std::int64_t offset, const void* data, std::size_t size, PartitionFault* fault) {
    return OpenAndTransfer(O_WRONLY, ::pwrite, offset, static_cast<const char*>(data), size, fault);
}

// A fresh descriptor is enough, because fdatasync works on the file and so covers data written
// through descriptors closed before.
bool SyncPartition() {
    const aht::UniqueFd partition = OpenPartition(O_WRONLY);
    return partition.get() >= 0 && ::fdatasync(partition.get()) == 0;
}

ChunkWriter::ChunkWriter() : chunk_(static_cast<std::size_t>(kChunkSize)) {}

// Writes a full chunk even for a short record. The buffer is state shared between calls, so one
// writer must not be used from two threads at once.
bool ChunkWriter::Write(std::int64_t chunkOffset, std::span<const std::byte> record, PartitionFault* fault) {
    if (record.size() > chunk_.size()) {
        return Fail(fault, PartitionFault::kRange, 0);
    }
    std::ranges::copy(record, chunk_.begin());
    const bool written = WritePartition(chunkOffset, chunk_.data(), chunk_.size(), fault);
    // Clears what this record used, after a failed write too. Otherwise the tail of a long record
    // would land behind a shorter one written next.
    std::fill_n(chunk_.begin(), record.size(), std::byte{0});
    return written;
}

}  // namespace devinfo
