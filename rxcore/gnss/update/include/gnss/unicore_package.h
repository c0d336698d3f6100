#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

// Integrity of Unicore firmware packages and loaders: a file is a run of
// blocks, each a 32-byte header and a body, little-endian.
namespace gnssfw {

// The two Unicore families differ in the width of the header's CRC field
// (and in how their loaders talk).
enum class UnicoreFamily { kUnicore, kMini };

struct UnicoreBlockHeader {
    uint8_t unchecked[12];
    uint32_t bodyLength;  // L
    uint8_t reserved[8];
    uint32_t bodySum;    // sum of the body's L / 4 words, modulo 2^32
    uint32_t headerCrc;  // crc16_ccitt of bytes 0..27; the mini family compares its low 16 bits only
};
static_assert(sizeof(UnicoreBlockHeader) == 32);
static_assert(offsetof(UnicoreBlockHeader, bodyLength) == 12);
static_assert(offsetof(UnicoreBlockHeader, bodySum) == 24);
static_assert(offsetof(UnicoreBlockHeader, headerCrc) == 28);

inline constexpr long kMaxPackageBytes = 10'000'000;

// Results of the check.
enum PackageCheck {
    PACKAGE_OK = 0,
    PACKAGE_SIZE = -2,       // empty, unreadable, or larger than kMaxPackageBytes
    PACKAGE_TRUNCATED = -3,  // a block runs past the end of the file
    PACKAGE_CRC = -4,
    PACKAGE_SUM = -7,
};

// Checks every block of the file from its start to its end, which must be
// a block's end; leaves the file position anywhere. Failures are logged.
int check_package_file(FILE* file, UnicoreFamily family);

}  // namespace gnssfw
