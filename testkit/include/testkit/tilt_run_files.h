#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "testkit/fieldbook_client.h"

// The files a tilt logging run leaves in the tilt dump folder, read back by
// readers of their own (none of the receiver's code): the algorithm
// library's input dump "FUSDATA_<stamp>", the tilt log "TILTLOG_<stamp>"
// and the raw IMU log "IMUDATA_<stamp>", stamp "YYYYmmdd_HHMMSS.bin".
namespace testkit {

// The runs' files below a folder (searched recursively), by stamp, then by
// prefix ("FUSDATA", "TILTLOG", "IMUDATA"); files of other names are left out.
using TiltRunFiles = std::map<std::string, std::map<std::string, std::filesystem::path>>;
TiltRunFiles FindTiltRunFiles(const std::filesystem::path& folder);

// One record of the input dump: a 16-byte head (D4 D2 D3, type, u32 0,
// u32 length, u32 CRC-32 of the data), then the data.
struct FusionDumpRecord {
    int type = 0;
    std::string data;
};
inline constexpr int kFusionDumpFusion = 16;

struct FusionDump {
    std::vector<FusionDumpRecord> records;
    // Empty when every record parsed, the last one whole; else what was
    // wrong and where (the records before it are kept).
    std::string fault;
};
FusionDump ReadFusionDump(const std::string& bytes);

// One 56-byte record of the raw IMU log: the second of the GPS week and
// six 64-bit axis values (doubles for the IMU behind the micro-controller).
struct ImuLogRecord {
    double seconds = 0;
    std::array<double, 6> axes{};
};
struct ImuLog {
    std::vector<ImuLogRecord> records;
    // Bytes behind the last whole record.
    size_t trailing = 0;
};
ImuLog ReadImuLog(const std::string& bytes);

// The tilt log's lines as the field book's reader splits them.
struct TiltLog {
    std::vector<FieldBookItem> lines;
    // Bytes of a last line without its end (a log still written, or torn).
    size_t trailing = 0;
};
TiltLog ReadTiltLog(const std::string& bytes);

// Today's UTC date as YYYYmmdd.
std::string TodayUtc();

}  // namespace testkit
