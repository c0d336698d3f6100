/*
 * Checks the CRC and bit-field helpers against fixed vectors, then against each other by writing
 * fields with setbitu and reading them back. Bit positions count from the most significant bit of
 * the first byte.
 */
#include "devutil/bits_crc.h"

#include <gtest/gtest.h>

namespace {

const auto* kCheck = reinterpret_cast<const unsigned char*>("123456789");

TEST(BitsCrc, ChecksumVectors) {
    EXPECT_EQ(0x2DFD2D88u, gnss::crc32(kCheck, 9));
    EXPECT_EQ(0xCDE703u, gnss::crc24q(kCheck, 9));
    EXPECT_EQ(0u, gnss::crc32(kCheck, 0));
    // A zero or negative length yields 0 and reads no byte.
    EXPECT_EQ(0u, gnss::crc24q(kCheck, -1));
}

TEST(BitsCrc, Crc24qOfAnRtcmFrameEndsInItsOwnCrc) {
    // An RTCM 3 frame (preamble, length 0, no message) and its stored CRC:
    // the CRC over the whole frame, CRC included, is 0.
    unsigned char frame[6] = {0xD3, 0x00, 0x00};
    const uint32_t crc = gnss::crc24q(frame, 3);
    // The 24 CRC bits start at bit 24, right behind the three header bytes.
    gnss::setbitu(frame, 24, 24, crc);
    EXPECT_EQ(0u, gnss::crc24q(frame, 6));
}

TEST(BitsCrc, BitFields) {
    const unsigned char bytes[] = {0xFF, 0x80, 0x01, 0xA5, 0x00, 0x00, 0x00, 0x3F};
    EXPECT_EQ(0xFFu, gnss::getbitu(bytes, 0, 8));
    EXPECT_EQ(-1, gnss::getbits(bytes, 0, 8));
    EXPECT_EQ(0xFF80u, gnss::getbitu(bytes, 0, 16));
    EXPECT_EQ(1u, gnss::getbitu(bytes, 8, 1));
    EXPECT_EQ(0x0001u, gnss::getbitu(bytes, 16, 8));
    EXPECT_EQ(0u, gnss::getbitu(bytes, 0, 0));
    EXPECT_EQ(static_cast<int32_t>(0xFF8001A5u), gnss::getbits(bytes, 0, 32)) << "32 bits come back unchanged";
    EXPECT_EQ(-0x7F, gnss::getbitg(bytes, 0, 8)) << "sign bit, then magnitude";
    // Byte 3 is 0xA5, 1010 0101: sign bit set, magnitude 0x25. The next check starts one bit
    // later, where the leading bit is 0, so the same magnitude comes out positive.
    EXPECT_EQ(-0x25, gnss::getbitg(bytes, 24, 8));
    EXPECT_EQ(0x25, gnss::getbitg(bytes, 25, 7));
}

TEST(BitsCrc, ThirtyEightBitField) {
    unsigned char buffer[5] = {};
    gnss::setbitu(buffer, 0, 32, static_cast<uint32_t>(-2));
    gnss::setbitu(buffer, 32, 6, 0x3F);
    // The upper 32 bits are signed and the lower 6 unsigned: -128 + 63 = -65.
    EXPECT_DOUBLE_EQ(-2.0 * 64 + 63, gnss::getbits_38(buffer, 0));
}

TEST(BitsCrc, SetbituWritesWhatGetbituReads) {
    unsigned char buffer[8] = {};
    gnss::setbitu(buffer, 3, 11, 0x5A5);
    // Starts where the 11 bits from position 3 end, and crosses byte borders.
    gnss::setbitu(buffer, 14, 32, 0xDEADBEEF);
    EXPECT_EQ(0x5A5u, gnss::getbitu(buffer, 3, 11));
    EXPECT_EQ(0xDEADBEEFu, gnss::getbitu(buffer, 14, 32));
    EXPECT_EQ(0u, gnss::getbitu(buffer, 0, 3));
    gnss::setbitu(buffer, 3, 11, 0);
    EXPECT_EQ(0u, gnss::getbitu(buffer, 3, 11)) << "clears bits too";
    gnss::setbitu(buffer, 0, 33, 0xFFFFFFFF);
    gnss::setbitu(buffer, 0, 0, 0xFFFFFFFF);
    EXPECT_EQ(0u, gnss::getbitu(buffer, 0, 8)) << "lengths outside 1-32 write nothing";
}

}  // namespace
