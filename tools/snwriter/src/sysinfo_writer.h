#pragma once

// The factory writer's two modes: write the system information record from
// one input line into both copies and verify each, or read the serial
// number back out of the partition.

#include <chrono>
#include <istream>

#include "config/devinfo_format.h"
#include "sysinfo_partition.h"

namespace snwriter {

inline constexpr int kExitOk = 0;
inline constexpr int kExitFailed = -1;

struct WriterTimes {
    std::chrono::milliseconds retryPause{10};  // between attempts at writing a copy
};

// Valid: magic "KVNS" and the stored checksum right; prints the comparison.
bool CheckSysValid(const SysInfo_tag& record);

// Completes a record whose data bytes are filled (magic, version, checksum)
// and writes it until two copies verify, the first at sector 0, then at
// sector 5; a copy that does not verify is written again, and two failed
// verifications end it. A copy that cannot be written in three attempts
// ends it at once. True when both copies verified.
bool FlushSysInfo(SysInfoPartition& partition, SysInfo_tag record, const WriterTimes& times = {});

// Write mode: prompts, reads one line and writes it. kExitOk after writing
// both copies or after "exit" or "skip"; kExitFailed after a refused line,
// the end of input or a failed write.
int WriteMode(SysInfoPartition& partition, std::istream& input, const WriterTimes& times = {});

// Read mode: prints the serial and part number of the first valid copy
// and, with a target path, writes the serial number into that file.
// kExitFailed when no copy is valid, the serial number is empty or the
// file cannot be written.
int ReadMode(SysInfoPartition& partition, const char* targetPath);

}  // namespace snwriter
