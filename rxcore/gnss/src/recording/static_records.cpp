/*
 * Builds the recorder's own raw-file records as finished values. Each Make function starts from a
 * zeroed record, lets HeaderOf fill the common header, sets the body and calls Seal last, because
 * the CRC covers everything in front of it. Fields left unset therefore go out as zero, such as
 * the site and the antenna deltas of a go mark.
 */
#include "static_records.h"

#include <cstring>

#include "iobase/cutil.h"

namespace recording {

namespace {

constexpr uint16_t kStopGoId = 11111;
constexpr uint16_t kAntennaId = 1421;
constexpr uint8_t kAntennaMessageType = 2;
constexpr uint8_t kAntennaTimeStatus = 60;
constexpr uint16_t kAntennaSoftwareVersion = 48802;

template <typename Record>
LogHeader HeaderOf(uint16_t id, uint16_t week, uint32_t milliseconds) {
    LogHeader header{};
    header.sync[0] = 0xAA;
    header.sync[1] = 0x44;
    header.sync[2] = 0x12;
    header.headerLength = sizeof(LogHeader);
    header.messageId = id;
    // The body is what lies between header and CRC: 120 - 28 - 4 = 88 bytes for StopGoRecord, 44 -
    // 28 - 4 = 12 for AntennaRecord.
    header.bodyLength = sizeof(Record) - sizeof(LogHeader) - sizeof(uint32_t);
    header.week = week;
    header.milliseconds = milliseconds;
    return header;
}

template <typename Record>
void Seal(Record& record) {
    // Covers the bytes up to the crc field, 116 for StopGoRecord and 40 for AntennaRecord, so
    // changing a field afterwards makes the CRC stale.
    record.crc = CUtil::Crc32(reinterpret_cast<const unsigned char*>(&record), offsetof(Record, crc));
}

}  // namespace

StopGoRecord MakeStopGoRecord(StopGoMode mode, uint16_t week, uint32_t milliseconds, const char* site,
                              const std::array<double, 3>& antenna) {
    StopGoRecord record{};
    record.header = HeaderOf<StopGoRecord>(kStopGoId, week, milliseconds);
    record.mode = static_cast<uint32_t>(mode);
    if (mode == StopGoMode::kStop) {
        // A fixed field, NUL-padded but not NUL-terminated on the wire: a
        // name of the field's full width fills it (readers stop at its end).
        if (site != nullptr) {
            std::memcpy(record.site, site, strnlen(site, sizeof record.site));
        }
        std::memcpy(record.antenna, antenna.data(), sizeof record.antenna);
    }
    Seal(record);
    return record;
}

AntennaRecord MakeAntennaRecord(uint16_t week, uint32_t milliseconds, float height) {
    AntennaRecord record{};
    record.header = HeaderOf<AntennaRecord>(kAntennaId, week, milliseconds);
    record.header.messageType = kAntennaMessageType;
    record.header.timeStatus = kAntennaTimeStatus;
    record.header.softwareVersion = kAntennaSoftwareVersion;
    record.height = height;
    Seal(record);
    return record;
}

}  // namespace recording
