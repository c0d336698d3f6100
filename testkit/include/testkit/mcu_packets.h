#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

// The packets and frames of the IMU micro-controller link, written from
// plain values for tests and the simulated micro-controller. Written here
// from the link's layout, not with the receiver's records, so a test
// compares the receiver against an independent writer. Packets: A1 BF,
// kind, checksum (byte sum of offset 4 to the end, modulo 256), body.
namespace testkit::mcu {

inline constexpr uint16_t kGnssCommand = 998;
inline constexpr uint16_t kGnssAnswer = 999;
inline constexpr uint16_t kVersionRequest = 1009;
inline constexpr uint16_t kVersionAnswer = 1010;
inline constexpr uint16_t kData = 1020;

inline constexpr uint8_t kFusion = 0xC8;
inline constexpr uint8_t kAcc = 0x37;
inline constexpr uint8_t kRaw = 0x55;
inline constexpr uint8_t kCameraStat = 0x58;
inline constexpr uint8_t kCameraTrigger = 0x59;
inline constexpr uint8_t kRawImu = 'e';
inline constexpr uint8_t kRawGnss = 'f';
inline constexpr uint8_t kRawMsg = 3;

// A packet of the kind around the body (the bytes from offset 4).
std::string Packet(uint8_t kind, std::string_view body);
// The same packet with its checksum byte off by one.
std::string WithBadSum(std::string packet);

struct FusionValues {
    uint16_t version = 1011;  // MCU firmware
    uint8_t samples = 2;
    uint8_t posType = 50;
    uint8_t velType = 50;
    uint16_t sequence = 7;
    uint32_t towMs = 345600000;
    std::array<double, 3> position{-2148744.25, 4426641.5, 4044655.75};
    std::array<double, 3> velocity{0.01, -0.02, 0.03};
    std::array<float, 6> deviation{0.01f, 0.02f, 0.03f, 0.1f, 0.2f, 0.3f};
};
// 88 + 32 n bytes; sample i has time 1000 i us and axes i, i + 1 ... .
std::string Fusion(const FusionValues& values = {});
std::string Acc(uint16_t version = 1011, uint32_t timeUs = 123456);  // 28 bytes
std::string RawImu(uint16_t version = 1011);                   // 52 bytes
std::string RawGnss(uint16_t version = 1011);                  // 152 bytes
std::string MsgData(uint16_t length, int32_t resetState = 0);  // 32 + length bytes
// A raw packet of another sub-kind, `total` bytes long.
std::string RawOther(uint8_t subKind, size_t total);
std::string CameraStat(uint8_t first = 0);                      // 20 bytes
std::string CameraTrigger(uint8_t trigger, uint8_t frequency);  // 9 bytes

// NMEA sentence with its checksum ("*hh") and CR LF; a wrong checksum on
// request.
std::string Nmea(std::string_view body, bool goodChecksum = true);

// The maker's frame AA 44 CC around the payload.
std::string Frame(uint16_t msgId, std::string_view payload);
// The 4-byte little-endian version answer.
std::string VersionPayload(uint32_t version);

}  // namespace testkit::mcu
