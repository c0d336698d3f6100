#pragma once

// The hardware configuration of a unit, decoded from the part number of its
// system information: one software image serves every receiver variant.

#include <cstdint>

struct SysInfo_tag;

// Camera capabilities of a product.
struct VcCap {
    std::uint32_t stakeout = 0;  // 0 none, 1 bottom camera, 2 bottom and front camera
    bool survey = false;         // survey camera present
};

// The values start at the defaults of a unit without factory data.
struct HwConfig {
    int deviceVendor = 0;   // vendor variant 0..9
    int deviceModel = 2;    // 0..2; picks the front-panel menu
    int modemModule = 6;
    int radioModule = 4;    // radio model number of the radio driver factory
    int radioSBaud = 38400; // speed of the radio's serial port
    int gnssBoard = 1;
    int imuModule = 5;
    VcCap vcCap;
};

// Positions in the part number.
inline constexpr int kPartNoSubVersion = 6;  // hardware sub-version, 5 characters
inline constexpr int kPartNoRadio = 7;
inline constexpr int kPartNoImu = 8;
inline constexpr int kPartNoModem = 9;
inline constexpr int kPartNoGnss = 10;

// Characters 0 to 2 of the part number as a decimal number that stops at the
// first non-digit (0 when the first is no digit).
unsigned ProductCode(const SysInfo_tag& info);

VcCap VcCapOf(unsigned productCode);

// Model, vendor variant and camera capabilities always follow the product
// code; radio, IMU, modem and GNSS board change only for the sub-version
// characters that name one and otherwise keep their value in current.
HwConfig DecodeHwConfig(const SysInfo_tag& info, HwConfig current);
