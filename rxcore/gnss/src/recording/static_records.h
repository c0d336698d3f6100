#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>

// The two records the recorder writes into the raw file itself, in the
// board's binary log format (sync AA 44 12, 28-byte header, body, CRC-32 of
// header and body; little-endian).
namespace recording {

static_assert(std::endian::native == std::endian::little, "records are laid out in host order");

#pragma pack(push, 1)
struct LogHeader {
    uint8_t sync[3];
    uint8_t headerLength;
    uint16_t messageId;
    uint8_t messageType;
    uint8_t portAddress;
    uint16_t bodyLength;
    uint16_t sequence;
    uint8_t idleTime;
    uint8_t timeStatus;
    uint16_t week;
    uint32_t milliseconds;
    uint32_t receiverStatus;
    uint16_t reserved;
    uint16_t softwareVersion;
};

// A stop (static occupation begins) or go (moving begins) mark.
struct StopGoRecord {
    LogHeader header;
    uint32_t mode;  // 0 go, 1 stop
    char site[60];
    double antenna[3];  // delta H, E, N, m
    uint32_t crc;
};

// The antenna height of the recording, closing the raw file.
struct AntennaRecord {
    LogHeader header;
    uint32_t antennaCode;
    uint32_t option;
    float height;  // m
    uint32_t crc;
};
#pragma pack(pop)

static_assert(sizeof(LogHeader) == 28);
static_assert(offsetof(LogHeader, messageId) == 4 && offsetof(LogHeader, messageType) == 6);
static_assert(offsetof(LogHeader, bodyLength) == 8 && offsetof(LogHeader, timeStatus) == 13);
static_assert(offsetof(LogHeader, week) == 14 && offsetof(LogHeader, milliseconds) == 16);
static_assert(offsetof(LogHeader, softwareVersion) == 26);
static_assert(sizeof(StopGoRecord) == 120);
static_assert(offsetof(StopGoRecord, mode) == 28 && offsetof(StopGoRecord, site) == 32);
static_assert(offsetof(StopGoRecord, antenna) == 92 && offsetof(StopGoRecord, crc) == 116);
static_assert(sizeof(AntennaRecord) == 44);
static_assert(offsetof(AntennaRecord, antennaCode) == 28 && offsetof(AntennaRecord, height) == 36);
static_assert(offsetof(AntennaRecord, crc) == 40);

enum class StopGoMode : uint32_t { kGo = 0, kStop = 1 };

// week and milliseconds: the time of the mark. For a stop, the site name
// (at most 60 characters kept) and the antenna deltas H, E, N; a go carries
// neither.
StopGoRecord MakeStopGoRecord(StopGoMode mode, uint16_t week, uint32_t milliseconds, const char* site,
                              const std::array<double, 3>& antenna);
AntennaRecord MakeAntennaRecord(uint16_t week, uint32_t milliseconds, float height);

}  // namespace recording
