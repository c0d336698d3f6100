/*
 * Checks the CRC and checksum functions of CUtil against fixed values, then the handling of
 * lengths that leave nothing to read, and last the scan for RTCM 3 frames. The simple sums take a
 * pointer and a length and return a number. CheckRtcm3 instead returns how many bytes at the start
 * of the buffer are whole, valid frames, which lets a caller consume exactly that many.
 */
#include <gtest/gtest.h>

#include <string>

#include "frame_builders.h"
#include "iobase/cutil.h"

namespace {

using iobase_test::Bytes;
using iobase_test::Len;
using iobase_test::Rtcm3Frame;
using iobase_test::U8;

TEST(CUtilChecksum, CrcsMatchTheirPublishedCheckValues) {
    const struct {
        const char* text;
        uint32_t crc32, crc32q, crc24q, crc16;
    } cases[] = {
        {"123456789", 0x2DFD2D88, 0xCBF43926, 0xCDE703, 0x31C3},
        {"abc", 0xCA6598D0, 0x352441C2, 0x9FF359, 0x9DD6},
    };
    // Crc32Q is the one that yields the common CRC-32 as zlib computes it. Crc32 gives other
    // values, so the two cannot stand in for each other.
    for (const auto& c : cases) {
        const Bytes text = c.text;
        EXPECT_EQ(c.crc32, CUtil::Crc32(U8(text), Len(text))) << c.text;
        EXPECT_EQ(c.crc32q, CUtil::Crc32Q(U8(text), Len(text))) << c.text;
        EXPECT_EQ(c.crc24q, CUtil::Crc24Q(U8(text), Len(text))) << c.text;
        EXPECT_EQ(c.crc16, CUtil::Crc16(U8(text), Len(text))) << c.text;
    }
    const unsigned char zero = 0;
    // A zero byte leaves Crc32 at 0, so leading zero bytes do not change its result, whereas
    // Crc32Q does notice them.
    EXPECT_EQ(0u, CUtil::Crc32(&zero, 1));
    EXPECT_EQ(0xD202EF8Du, CUtil::Crc32Q(&zero, 1));
}

TEST(CUtilChecksum, EmptyOrNegativeLengthGivesZeroFromEveryFunction) {
    const Bytes text = "\xD3\x00\x00\x47\xEA\x4B$A*";
    for (int len : {0, -1}) {
        EXPECT_EQ(0u, CUtil::Crc32(U8(text), len));
        EXPECT_EQ(0u, CUtil::Crc32Q(U8(text), len));
        EXPECT_EQ(0u, CUtil::Crc24Q(U8(text), len));
        EXPECT_EQ(0u, CUtil::Crc16(U8(text), len));
        EXPECT_EQ(0, CUtil::NmeaCs(text.data(), len));
        EXPECT_EQ(0, CUtil::ChecksumCMR(text.data(), len));
        EXPECT_EQ(0, CUtil::CheckRtcm3(text.data(), len));
    }
    EXPECT_EQ(0, CUtil::NmeaCs(nullptr, 5));
    EXPECT_EQ(0, CUtil::ChecksumCMR(nullptr, 5));
}

TEST(CUtilChecksum, NmeaCsXorsBetweenDollarAndStar) {
    const struct {
        std::string text;
        int len;
        int sum;
    } cases[] = {
        {"$GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,*47", -1, 0x47},
        {"noise$GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,*47\r\n", -1, 0x47},
        {"no dollar at all", -1, 0},
        {"$A*", -1, 0x41},
        {"$AB", 3, 0x41 ^ 0x42},
        {"$ABC", 3, 0x41 ^ 0x42},  // the length ends the walk like a "*"
    };
    for (const auto& c : cases) {
        // A negative length in the table means the whole text.
        const int len = c.len < 0 ? Len(c.text) : c.len;
        EXPECT_EQ(c.sum, CUtil::NmeaCs(c.text.data(), len)) << c.text;
    }
}

TEST(CUtilChecksum, ChecksumCmrIsTheByteSumModulo256) {
    // 97 + 98 + 99 is 294, less 256 is 38. Below, 300 * 255 is 76500, which leaves 212.
    EXPECT_EQ(38, CUtil::ChecksumCMR("abc", 3));
    const Bytes ff(300, '\xFF');
    EXPECT_EQ(212, CUtil::ChecksumCMR(ff.data(), Len(ff)));
}

TEST(CUtilChecksum, CheckRtcm3CountsTheRunOfWholeValidFrames) {
    const Bytes first = Rtcm3Frame(Bytes(19, '\x11'));
    const Bytes second = Rtcm3Frame(Bytes(0, '\0'));
    const Bytes third = Rtcm3Frame(Bytes(40, '\x22'));
    Bytes bad = third;
    // Flips a bit inside the payload, so the frame keeps its length but fails its CRC.
    bad[10] ^= 1;
    // A frame adds 6 bytes to its payload, so this is 25 + 6 = 31. The scan ends at the first byte
    // that does not start a whole valid frame: the good frame behind the bad one is not counted,
    // and a stray byte in front gives 0.
    const int both = Len(first) + Len(second);
    const struct {
        Bytes stream;
        int count;
    } cases[] = {
        {first + second + third.substr(0, 20), both}, {first + second + bad + first, both},
        {first + "x" + second, Len(first)},           {"x" + first, 0},
        {first + second + third, both + Len(third)},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.count, CUtil::CheckRtcm3(c.stream.data(), Len(c.stream)));
    }
}

TEST(CUtilChecksum, CheckRtcm3ReadsNoHeaderByteBeyondTheBuffer) {
    // A preamble in the last byte or two: the length bytes lie outside the
    // buffer and must not be read (ASan watches the heap copies).
    const Bytes frame = Rtcm3Frame(Bytes(3, '\x33'));
    for (const Bytes& tail : {Bytes("\xD3"), Bytes("\xD3\x00")}) {
        const Bytes stream = frame + tail;
        // The block is exactly as long as the stream. A string keeps a terminator behind its last
        // byte, which would hide a read one byte too far.
        const std::unique_ptr<char[]> exact(new char[stream.size()]);
        std::copy(stream.begin(), stream.end(), exact.get());
        EXPECT_EQ(Len(frame), CUtil::CheckRtcm3(exact.get(), Len(stream)));
    }
}

}  // namespace
