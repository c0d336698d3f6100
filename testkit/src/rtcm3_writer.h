#pragma once

#include <cstdint>
#include <span>
#include <string>

// RTCM 3 frames the board simulator writes: the station message 1005 and
// MSM4 observation messages with one signal per satellite.
namespace testkit::rtcm3 {

// Fields written most significant bit first, one after the other.
class BitWriter {
public:
    BitWriter& U(int bits, uint64_t value);
    // Two's complement in `bits` bits.
    BitWriter& S(int bits, int64_t value);
    std::string Bytes() const { return bytes_.substr(0, (bits_ + 7) / 8); }

private:
    std::string bytes_;
    int bits_ = 0;
};

// D3, six zero bits and the 10-bit payload length, the payload, CRC-24Q.
std::string Frame(const std::string& payload);

// Antenna reference point in ECEF metres.
std::string Station1005(unsigned stationId, double x, double y, double z);

struct MsmSatellite {
    unsigned id;   // 1..64 (GPS PRN, GLONASS slot)
    double range;  // m
    unsigned cn0;  // dB-Hz
};

struct MsmHeader {
    unsigned msgNo;  // e.g. 1074, 1084
    unsigned stationId;
    uint32_t epoch;     // 30 bits: ms of week, or GLONASS day (3 bits) and ms of day (27 bits)
    bool more;          // another MSM message of the same epoch follows
    unsigned signalId;  // 1..32, e.g. 2 for L1 C/A
};

std::string Msm4(const MsmHeader& header, std::span<const MsmSatellite> satellites);

}  // namespace testkit::rtcm3
