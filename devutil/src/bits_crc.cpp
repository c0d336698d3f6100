/*
 * Reads and writes bit fields of up to 32 bits in byte buffers, most significant bit first, and
 * computes two checksums. The signed readers all build on getbitu. Positions count from the top
 * bit of buff[0], and the caller must keep pos + len inside the buffer.
 */
#include "devutil/bits_crc.h"

#include "devutil/msb_first_crc.h"
#include "taskkit/comm_func.h"

namespace gnss {

namespace {

// CRC-24Q: polynomial 0x864CFB with its x^24 term.
constexpr devutil::SlicingTables kCrc24qTables = devutil::MsbFirstTables<24>(0x1864CFB);
// The entry for byte 1 is the polynomial itself, kept in the top 24 bits of the word, hence the
// shift by 8.
static_assert(kCrc24qTables[0][1] >> 8 == 0x864CFB, "CRC-24Q table as published for RTCM 3");

}  // namespace

uint32_t getbitu(const unsigned char* buff, int pos, int len) {
    uint32_t bits = 0;
    for (int i = pos; i < pos + len; ++i) {
        bits = (bits << 1) | ((buff[i / 8] >> (7 - i % 8)) & 1u);
    }
    return bits;
}

int32_t getbits(const unsigned char* buff, int pos, int len) {
    const uint32_t bits = getbitu(buff, pos, len);
    if (len < 1 || len > 31 || !(bits & (1u << (len - 1)))) {
        return static_cast<int32_t>(bits);
    }
    // Ones fill the bits above the field: len 4 with bits 1010 gives 0xFFFFFFFA, which is -6.
    return static_cast<int32_t>(bits | (~0u << len));
}

int32_t getbitg(const unsigned char* buff, int pos, int len) {
    // Sign and magnitude, not two's complement: 1011 with len 4 gives -3.
    const auto magnitude = static_cast<int32_t>(getbitu(buff, pos + 1, len - 1));
    return getbitu(buff, pos, 1) ? -magnitude : magnitude;
}

double getbits_38(const unsigned char* buff, int pos) {
    return static_cast<double>(getbits(buff, pos, 32)) * 64.0 + getbitu(buff, pos + 32, 6);
}

void setbitu(unsigned char* buff, int pos, int len, uint32_t data) {
    if (len < 1 || len > 32) {
        return;
    }
    uint32_t mask = 1u << (len - 1);
    for (int i = pos; i < pos + len; ++i, mask >>= 1) {
        const auto bit = static_cast<unsigned char>(1u << (7 - i % 8));
        if (data & mask) {
            buff[i / 8] |= bit;
        } else {
            buff[i / 8] &= static_cast<unsigned char>(~bit);
        }
    }
}

uint32_t crc32(const unsigned char* buff, int len) { return CCommFunc::Crc32(buff, len, kCrc32Polynomial); }

uint32_t crc24q(const unsigned char* buff, int len) { return devutil::MsbFirstCrc<24>(kCrc24qTables, buff, len); }

}  // namespace gnss
