/*
 * Checks build numbers read from version texts, and two builders that return a binary frame in a
 * string. The frame tests go through Payload, which verifies sync bytes, log number and CRC and
 * strips the framing, so that At can read a field by its offset in the payload alone. Sizes and
 * offsets are written out as numbers, so a change of the frame layout shows up here.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "devutil/korvan_msg_helper.h"
#include "devutil/phg_lib.h"
#include "frame_builders.h"
#include "iobase/cutil.h"

namespace iobase_test {
namespace {

struct VersionCase {
    int (*extract)(const std::string&);
    const char* text;
    int build;
};

TEST(BuildVersion, TableOfTexts) {
    // A text without a usable number and a number that overflows an int both give 0, so a result
    // of 0 does not tell which of the two it was.
    const VersionCase cases[] = {
        {CUtil::GetUncBuildVersion, "R4.10Build12345", 12345},
        {CUtil::GetUncBuildVersion, "FW GSP123 2021", 123},
        {CUtil::GetUncBuildVersion, "1.0.0", 0},
        {CUtil::GetUncBuildVersion, "", 0},
        {CUtil::GetUncBuildVersion, "buildx", 0},
        {CUtil::GetUncBuildVersion, "Build99999999999", 0},  // too large for an int
        {CUtil::GetMcuBuildVersion, "V2.31", 2},
        {CUtil::GetMcuBuildVersion, "417abc", 417},
        {CUtil::GetMcuBuildVersion, "abc", 0},
        {CUtil::GetKvnBuildVersion, "#VERSIONA,COM1,0,55.0,FINE,2190,1.0,0,0,0;1,a,b,c,d,v3.1.2,x*1F", 2},
        {CUtil::GetKvnBuildVersion, "#VERSIONA,COM1;1,a,b,c,d,,x", 0},
        {CUtil::GetKvnBuildVersion, "#VERSIONA without fields", 0},
        {CUtil::GetKvnBuildVersion, "FW v1.2.345 beta", 345},
        {CUtil::GetKvnBuildVersion, "fw 77", 0},  // without a "v" the digits must start the text
        {CUtil::GetKvnBuildVersion, "fw.1", 0},
        {CUtil::GetKvnBuildVersion, "v1.2.3", 0},
        {CUtil::GetKvnBuildVersion, "fw v1.2.99999999999", 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.build, c.extract(c.text)) << c.text;
    }
}

// The payload of a frame packed by CKorvanMsgHelper, after checking its
// header and CRC.
Bytes Payload(const std::string& frame, unsigned short logType) {
    EXPECT_EQ(0, std::memcmp(frame.data(), "\xAA\x44\xCC\x10", 4));
    // 1100 is 0x044C, low byte first. Both bytes are below 0x80 and need no cast, while the bytes
    // of the log type could be sign-extended without one.
    EXPECT_EQ(1100, frame[4] | frame[5] << 8);
    EXPECT_EQ(logType, static_cast<uint8_t>(frame[6]) | static_cast<uint8_t>(frame[7]) << 8);
    // The CRC fills the last 4 bytes and covers what stands before it, header included.
    const int body = static_cast<int>(frame.size()) - 4;
    uint32_t crc;
    std::memcpy(&crc, frame.data() + body, 4);
    EXPECT_EQ(CUtil::Crc32(U8(frame), body), crc);
    // 16 header bytes in front and 4 CRC bytes behind make the 20 that go.
    return frame.substr(16, frame.size() - 20);
}

template <class T>
T At(const Bytes& bytes, size_t offset) {
    // Copied rather than read through a cast pointer, because an offset into the bytes need not be
    // aligned for T.
    T value;
    std::memcpy(&value, bytes.data() + offset, sizeof value);
    return value;
}

TEST(BuildTiltStat, CopiesNormalValuesOnly) {
    TiltStat_tag stat{};
    stat.time_ms = 123456;
    stat.values_c[0] = std::numeric_limits<double>::quiet_NaN();
    stat.values_c[1] = 2.5;
    // Finite but not a normal number, so it has to arrive as 0 just like the NaN and the infinity.
    stat.values_c[2] = std::numeric_limits<double>::denorm_min();
    stat.ecef[0] = -2600000.25;
    stat.ecef[2] = std::numeric_limits<double>::infinity();
    stat.values_b[1] = 1.25f;
    stat.values_d[2] = -0.5f;
    stat.std_dev[0] = 9.0f;  // not in the report
    std::string frame;
    ASSERT_EQ(0, CUtil::BuildTiltStat(&stat, 0xABCD, frame));
    // 16 header bytes, 80 of payload and 4 of CRC. The payload is two 4-byte integers, six doubles
    // from offset 8 and six floats from offset 56.
    ASSERT_EQ(100u, frame.size());
    const Bytes payload = Payload(frame, 3);
    EXPECT_EQ(0xABCDu, At<uint32_t>(payload, 0));
    EXPECT_EQ(123456u, At<uint32_t>(payload, 4));
    EXPECT_EQ(-2600000.25, At<double>(payload, 8));
    EXPECT_EQ(0.0, At<double>(payload, 24));
    EXPECT_EQ(0.0, At<double>(payload, 32));
    EXPECT_EQ(2.5, At<double>(payload, 40));
    EXPECT_EQ(0.0, At<double>(payload, 48));
    EXPECT_EQ(1.25f, At<float>(payload, 60));
    EXPECT_EQ(-0.5f, At<float>(payload, 76));
    EXPECT_EQ(-1, CUtil::BuildTiltStat(nullptr, 0, frame));
}

// A compressed range body: the count, then 24-byte records with status word,
// PRN at byte 17 and the C/N0 code at bits 165..169.
Bytes RangeBody(uint32_t count, int records) {
    Bytes body;
    AppendLe(body, count, 4);
    for (int i = 0; i < records; ++i) {
        Bytes record(24, '\0');
        const uint32_t status = 0x1000 + static_cast<uint32_t>(i);
        std::memcpy(record.data(), &status, 4);
        record[17] = static_cast<char>(10 + i);
        // Bit 165 is bit 5 of byte 20, so the low three bits of the code go there and the high two
        // into byte 21. For i = 1 the code 21 (binary 10101) gives 0xA0 and 2.
        record[20] = static_cast<char>((20 + i) << 5);  // bits 165..167 of the code's five
        record[21] = static_cast<char>((20 + i) >> 3);
        body += record;
    }
    return body;
}

TEST(TransRangeCmp, TwoRecordsMakeAFortyByteFrame) {
    const Bytes body = RangeBody(2, 2);
    std::string frame;
    ASSERT_EQ(0, CUtil::TransRangeCMP(body.data(), Len(body), frame));
    // 16 header bytes, the 4-byte count, two records of 8 bytes and 4 of CRC. The second record
    // therefore starts at payload offset 12.
    ASSERT_EQ(40u, frame.size());
    const Bytes payload = Payload(frame, 140);
    EXPECT_EQ(2u, At<uint32_t>(payload, 0));
    EXPECT_EQ(0x1001u, At<uint32_t>(payload, 12));
    EXPECT_EQ(11, payload[16]);
    EXPECT_EQ(21, payload[17]);
    EXPECT_EQ(0, At<uint16_t>(payload, 18));
}

TEST(TransRangeCmp, CountIsClampedToWhatTheBodyHolds) {
    std::string frame;
    const Bytes body = RangeBody(1000, 3);
    ASSERT_EQ(0, CUtil::TransRangeCMP(body.data(), Len(body) - 1, frame));  // the third record is cut
    EXPECT_EQ(2u, At<uint32_t>(Payload(frame, 140), 0));
    // Four bytes hold the count and no record, so 1000 is clamped to 0 and the frame is 16 + 4 + 4
    // bytes. With one byte less the count itself is cut, which is an error.
    ASSERT_EQ(0, CUtil::TransRangeCMP(body.data(), 4, frame));
    EXPECT_EQ(24u, frame.size());
    EXPECT_EQ(-1, CUtil::TransRangeCMP(body.data(), 3, frame));
    EXPECT_EQ(-1, CUtil::TransRangeCMP(nullptr, 100, frame));
    // The frame stops at 8191 records even though the body holds more: 4 + 8191 * 8 is 65532
    // bytes, and another record would pass 65535.
    const Bytes huge = RangeBody(9000, 9000);
    ASSERT_EQ(0, CUtil::TransRangeCMP(huge.data(), Len(huge), frame));
    EXPECT_EQ(8191u, At<uint32_t>(Payload(frame, 140), 0));
}

}  // namespace
}  // namespace iobase_test
