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

bool InsidePartition(std::int64_t offset, const void* buffer, std::size_t size) {
    return buffer != nullptr && size > 0 && offset >= 0 && offset <= kPartitionSize &&
           size <= static_cast<std::size_t>(kPartitionSize - offset);
}

aht::UniqueFd OpenPartition(int flags) {
    return aht::UniqueFd(::open(rx::SysPath(kPartitionPath).c_str(), flags | O_CLOEXEC));
}

// Moves all size bytes with pread or pwrite, resuming after interruptions
// and partial transfers; false when the transfer stops short.
template <typename Transfer, typename Byte>
bool TransferAll(Transfer transfer, int fd, Byte* bytes, std::size_t size, std::int64_t offset) {
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = transfer(fd, bytes + done, size - done, static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace

bool ReadPartition(std::int64_t offset, void* buffer, std::size_t size) {
    if (!InsidePartition(offset, buffer, size)) {
        return false;
    }
    const aht::UniqueFd partition = OpenPartition(O_RDONLY);
    return partition.get() >= 0 && TransferAll(::pread, partition.get(), static_cast<char*>(buffer), size, offset);
}

bool WritePartition(std::int64_t offset, const void* data, std::size_t size) {
    if (!InsidePartition(offset, data, size)) {
        return false;
    }
    const aht::UniqueFd partition = OpenPartition(O_WRONLY);
    return partition.get() >= 0 && TransferAll(::pwrite, partition.get(), static_cast<const char*>(data), size, offset);
}

bool SyncPartition() {
    const aht::UniqueFd partition = OpenPartition(O_WRONLY);
    return partition.get() >= 0 && ::fdatasync(partition.get()) == 0;
}

ChunkWriter::ChunkWriter() : chunk_(static_cast<std::size_t>(kChunkSize)) {}

bool ChunkWriter::Write(std::int64_t chunkOffset, std::span<const std::byte> record) {
    if (record.size() > chunk_.size()) {
        return false;
    }
    std::ranges::copy(record, chunk_.begin());
    const bool written = WritePartition(chunkOffset, chunk_.data(), chunk_.size());
    std::fill_n(chunk_.begin(), record.size(), std::byte{0});
    return written;
}

}  // namespace devinfo
