/*
 * Stores a sealed record in two copies, proving each by reading it back, or finds the first valid
 * copy and reports its serial number. When writing, the parsed line goes from WriteMode to
 * FlushSysInfo, which seals it and then pairs WriteWithRetries with Verify for each copy. Both
 * modes judge a record with CheckSysValid and reach the storage through SysInfoPartition alone.
 */
#include "sysinfo_writer.h"

#include <cstdio>
#include <string>
#include <thread>

#include "sysinfo_input.h"

namespace snwriter {

namespace {

constexpr int kWriteAttempts = 3;
// Used only in the log lines; changing it would not change what the checksum covers.
constexpr int kCoveredLength = offsetof(SysInfo_tag, crc);
constexpr int kSectors[] = {devinfo::kPrimaryCopy, devinfo::kBackupCopy};

void PrintIdentity(const char* lead, const SysInfo_tag& record) {
    std::printf("%sProdnum: %s, Serial: %s\n", lead, devinfo::ProdNumText(record).c_str(),
                devinfo::SerialText(record).c_str());
}

bool WriteWithRetries(SysInfoPartition& partition, int sector, const SysInfo_tag& record, const WriterTimes& times) {
    for (int attempt = 1; attempt <= kWriteAttempts; ++attempt) {
        if (partition.WriteRecord(sector, record)) {
            return true;
        }
        std::printf("write sysinfo error: sector=%d, retry=%d\n", sector, attempt);
        // No pause after the last attempt: three failures cost two pauses, 20 ms by default.
        if (attempt < kWriteAttempts) {
            std::this_thread::sleep_for(times.retryPause);
        }
    }
    std::printf("[ERROR]:sys info flush failed, need rewrite\n");
    return false;
}

// Reads the copy back once the write is on the medium; true when it is the
// record just written.
bool Verify(SysInfoPartition& partition, int sector, const SysInfo_tag& written) {
    SysInfo_tag back{};
    // Sync must succeed before the read is tried; if either fails, the result is false whatever
    // back holds.
    const bool read = partition.Sync() && partition.ReadRecord(sector, back);
    std::printf("load data to check: ");
    PrintIdentity("        ", back);
    // An older record left in place would be valid by itself, so the checksum must also equal the
    // one just written.
    return read && CheckSysValid(back) && back.crc == written.crc;
}

// Completes the record with magic, version and checksum.
void Seal(SysInfo_tag& record) {
    devinfo::SetMagic(record.magic);
    record.version = devinfo::kSysInfoVersion;
    // Computed last, so that magic and version are in place when the checksum is taken.
    record.crc = devinfo::SysInfoChecksum(record);
    std::printf("write sysinfo CRC Result: 0x%x, len: %ld\n", record.crc, static_cast<long>(kCoveredLength));
}

}  // namespace

bool CheckSysValid(const SysInfo_tag& record) {
    // Without the magic the checksum is neither computed nor printed.
    if (!devinfo::HasMagic(record.magic)) {
        return false;
    }
    const std::uint32_t computed = devinfo::SysInfoChecksum(record);
    std::printf("check crc result: 0x%x, len: %d, calc: 0x%x \n", record.crc, kCoveredLength, computed);
    if (computed != record.crc) {
        std::printf("CRC Mismatch: 0x%x, len: %d, calc: 0x%x \n", record.crc, kCoveredLength, computed);
        return false;
    }
    return true;
}

bool FlushSysInfo(SysInfoPartition& partition, SysInfo_tag record, const WriterTimes& times) {
    Seal(record);
    std::printf("\nFlush info to EMMC\n");
    int good = 0;
    int failed = 0;
    // good is both the count of verified copies and the index of the next one. failed is shared by
    // the copies: a failure on the primary, a success, then a failure on the backup ends the loop
    // with good = 1, and the result is false.
    while (good < 2 && failed < 2) {
        const int sector = kSectors[good];
        if (!WriteWithRetries(partition, sector, record, times)) {
            return false;
        }
        if (Verify(partition, sector, record)) {
            ++good;
            std::printf("Update sector<%d> - block<%d> sysinfo ok\n\n", sector, good);
        } else {
            ++failed;
            std::printf("Update sector<%d> - failed_block<%d> sysinfo fail\n\n", sector, failed);
        }
    }
    return good == 2;
}

int WriteMode(SysInfoPartition& partition, std::istream& input, const WriterTimes& times) {
    std::printf("Please input system info: (enter \"exit\" to quit)\n");
    std::fflush(stdout);
    std::string line;
    if (!std::getline(input, line)) {
        std::fprintf(stderr, "Invalid input\n");
        return kExitFailed;
    }
    // Zeroed because parsing fills only the data bytes; Seal adds the rest.
    SysInfo_tag record{};
    switch (ParseSysInfoLine(line, record)) {
        case InputResult::kQuit:
            return kExitOk;
        case InputResult::kRefused:
            return kExitFailed;
        case InputResult::kRecord:
            break;
    }
    return FlushSysInfo(partition, record, times) ? kExitOk : kExitFailed;
}

int ReadMode(SysInfoPartition& partition, const char* targetPath) {
    if (targetPath != nullptr) {
        std::printf("param: read, sn dest path=%s\n", targetPath);
    }
    SysInfo_tag record{};
    const auto validAt = [&](int sector) {
        // Reset for each try, so nothing of a rejected primary remains when the backup is read;
        // the copy that passes stays in record for the code below.
        record = {};
        return partition.ReadRecord(sector, record) && CheckSysValid(record);
    };
    if (validAt(devinfo::kPrimaryCopy)) {
        std::printf("Get block0 sysinfo ");
    } else if (validAt(devinfo::kBackupCopy)) {
        std::printf("Get block5 sysinfo ");
    } else {
        std::printf("load info error, return\n");
        return kExitFailed;
    }
    PrintIdentity("Load SN from mtd. ", record);
    if (targetPath == nullptr) {
        return kExitOk;
    }
    const std::string serial = devinfo::SerialText(record);
    // Tested before fopen, because opening with "w" would empty an existing file.
    if (serial.empty()) {
        std::printf("write serialnum to file fail, no serialnum\n");
        return kExitFailed;
    }
    std::FILE* target = std::fopen(targetPath, "we");
    const bool written = target != nullptr && std::fputs(serial.c_str(), target) >= 0;
    // fclose runs even if fputs failed, and its own result counts, since buffered text may reach
    // the file only then.
    if (target == nullptr || std::fclose(target) != 0 || !written) {
        std::printf("write serialnum: %s to %s failed\n", serial.c_str(), targetPath);
        return kExitFailed;
    }
    std::printf("write serialnum: %s to %s\n", serial.c_str(), targetPath);
    return kExitOk;
}

}  // namespace snwriter
