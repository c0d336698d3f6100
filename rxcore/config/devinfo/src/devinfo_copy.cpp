/*
 * Moves a whole copy between the partition and an image in memory, with kCopyLayout mapping the
 * place of a record in the image to its chunk. WriteCopy does not read back what it wrote, so a
 * caller that must be sure follows it with CopyHolds, which goes through ReadCopy just as a load
 * does.
 */
#include "devinfo_copy.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <span>
#include <thread>

#include "logging/logger_helper.h"

namespace devinfo {

namespace {

constexpr int kWriteAttempts = 3;
constexpr auto kRetryPause = std::chrono::milliseconds(10);

// The result is a view into image, which must outlive it.
std::span<const std::byte> RecordBytes(const Image& image, const ChunkLayout& record) {
    return std::as_bytes(std::span(&image, 1)).subspan(record.imageOffset, record.size);
}

// Up to three attempts of write, 10 ms apart; logs the final failure.
template <typename Write>
bool Retrying(Write write, const char* name) {
    for (int attempt = 1; attempt <= kWriteAttempts; ++attempt) {
        if (write()) {
            return true;
        }
        // No pause follows the last attempt, so a lasting failure costs two pauses, 20 ms.
        if (attempt < kWriteAttempts) {
            std::this_thread::sleep_for(kRetryPause);
        }
    }
    RTK_LOGE("[ERROR]:%s flush failed, need rewrite", name);
    return false;
}

}  // namespace

void ReadCopy(int copy, Image& image) {
    auto bytes = std::as_writable_bytes(std::span(&image, 1));
    for (const ChunkLayout& record : kCopyLayout) {
        auto destination = bytes.subspan(record.imageOffset, record.size);
        if (!ReadPartition(CopyOffset(copy) + record.chunkOffset, destination.data(), destination.size())) {
            // A failed read may have filled part of the record; zeroing it keeps half a record
            // from being used.
            std::memset(destination.data(), 0, destination.size());
        }
    }
}

bool WriteCopy(int copy, const Image& image, ChunkWriter& writer) {
    const std::int64_t base = CopyOffset(copy);
    const auto writeChunk = [&](const ChunkLayout& record) {
        return writer.Write(base + record.chunkOffset, RecordBytes(image, record));
    };
    // These are the entries of kCopyLayout after the first. The system information must stay first
    // there, since commit writes it separately.
    const auto dataChunk = [&](const ChunkLayout& record) {
        return Retrying([&] { return writeChunk(record); }, record.name);
    };
    const SysInfo_tag cleared{};
    const auto clear = [&] {
        return WritePartition(base + kSysInfoChunk.chunkOffset, &cleared, sizeof cleared) && SyncPartition();
    };
    const auto commit = [&] { return writeChunk(kSysInfoChunk) && SyncPartition(); };
    // A load trusts a copy on its system information alone: it is cleared
    // first and written last, each step on the medium before the next.
    return Retrying(clear, kSysInfoChunk.name) &&
           std::all_of(std::begin(kCopyLayout) + 1, std::end(kCopyLayout), dataChunk) && SyncPartition() &&
           Retrying(commit, kSysInfoChunk.name);
}

bool CopyHolds(int copy, const Image& image) {
    Image readBack;
    ReadCopy(copy, readBack);
    // An image with a bad checksum would match its own copy byte for byte, yet no load would
    // accept it, so validity is tested as well.
    return CheckSysValid(&readBack.sysInfo) && std::memcmp(&readBack, &image, sizeof image) == 0;
}

}  // namespace devinfo
