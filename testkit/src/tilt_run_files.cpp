/*
 * Finds the files of recorded runs and decodes their bytes into records for tests to compare. The
 * fusion dump is checked record by record and keeps what came before the first fault, while the
 * IMU log is cut into fixed-size records and the tilt log goes through FieldBookReader.
 */
#include "testkit/tilt_run_files.h"

#include <cstring>
#include <ctime>
#include <regex>

namespace testkit {
namespace {

template <class T>
T Le(const std::string& bytes, size_t offset) {
    // Copying allows unaligned offsets. The caller checks the bounds, and the bytes are taken in
    // the host's order.
    T value{};
    std::memcpy(&value, bytes.data() + offset, sizeof value);
    return value;
}

constexpr size_t kDumpHead = 16;
constexpr size_t kImuRecord = 56;

}  // namespace

TiltRunFiles FindTiltRunFiles(const std::filesystem::path& folder) {
    static const std::regex pattern(R"(^(FUSDATA|TILTLOG|IMUDATA)_(\d{8}_\d{6}\.bin)$)");
    TiltRunFiles runs;
    std::error_code missing;
    // An unreadable folder gives the end iterator through the error code, hence an empty result.
    for (auto it = std::filesystem::recursive_directory_iterator(folder, missing);
         it != std::filesystem::recursive_directory_iterator(); it.increment(missing)) {
        std::smatch match;
        const std::string name = it->path().filename().string();
        if (it->is_regular_file() && std::regex_match(name, match, pattern)) {
            // Files that share a date and time land in one run, keyed by that stamp with its
            // ".bin", then by prefix.
            runs[match[2]][match[1]] = it->path();
        }
    }
    return runs;
}

FusionDump ReadFusionDump(const std::string& bytes) {
    FusionDump dump;
    for (size_t at = 0; at < bytes.size();) {
        const std::string where = " at byte " + std::to_string(at);
        if (bytes.size() - at < kDumpHead) {
            dump.fault = "a torn head" + where;
            break;
        }
        if (bytes.compare(at, 3, "\xD4\xD2\xD3") != 0 || Le<uint32_t>(bytes, at + 4) != 0) {
            dump.fault = "a bad head" + where;
            break;
        }
        const uint32_t length = Le<uint32_t>(bytes, at + 8);
        // The head check above keeps this subtraction from wrapping below zero.
        if (bytes.size() - at - kDumpHead < length) {
            dump.fault = "a torn record" + where;
            break;
        }
        FusionDumpRecord record{static_cast<uint8_t>(bytes[at + 3]), bytes.substr(at + kDumpHead, length)};
        if (FieldBookCrc32(record.data) != Le<uint32_t>(bytes, at + 12)) {
            dump.fault = "a bad CRC" + where;
            break;
        }
        dump.records.push_back(std::move(record));
        // A record with 24 data bytes moves the position by 16 + 24 = 40.
        at += kDumpHead + length;
    }
    return dump;
}

ImuLog ReadImuLog(const std::string& bytes) {
    ImuLog log;
    for (size_t at = 0; at + kImuRecord <= bytes.size(); at += kImuRecord) {
        ImuLogRecord record;
        record.seconds = Le<double>(bytes, at);
        for (size_t axis = 0; axis < record.axes.size(); ++axis) {
            record.axes[axis] = Le<double>(bytes, at + 8 + 8 * axis);
        }
        log.records.push_back(record);
    }
    // For 130 bytes the loop takes two records, 112 bytes, and 18 are left over.
    log.trailing = bytes.size() % kImuRecord;
    return log;
}

TiltLog ReadTiltLog(const std::string& bytes) {
    FieldBookReader reader;
    reader.Feed(bytes);
    // Braces evaluate in order, so Take() runs before Held().
    return {reader.Take(), reader.Held()};
}

std::string TodayUtc() {
    const time_t now = time(nullptr);
    tm parts{};
    gmtime_r(&now, &parts);
    char text[16];
    std::strftime(text, sizeof text, "%Y%m%d", &parts);
    return text;
}

}  // namespace testkit
