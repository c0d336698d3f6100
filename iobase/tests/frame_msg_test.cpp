/*
 * Checks the message classes that wrap one frame each and read its type, header fields and data. A
 * test builds or writes out the frame's bytes, constructs the message from pointer, length and
 * device, and compares what the getters return. CNmeaMsg and CLogbMsg are also edited in place,
 * and there the tests pin down what the edit leaves alone as well as what it changes. Null
 * buffers, cut frames and frames without a body must give zeros, empty strings or null pointers.
 */
#include "iobase/frame_msg.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "frame_builders.h"
#include "iobase/logb_msg.h"
#include "iobase/nmea_msg.h"
#include "iobase/rtcm2_msg.h"
#include "iobase/rtk_types.h"
#include "taskkit/gcc12_string_warnings.h"

namespace {

using iobase_test::AppendLe;
using iobase_test::Binlog;
using iobase_test::BinlogFrame;
using iobase_test::Bytes;
using iobase_test::Len;
using iobase_test::U8;

// MaxField is a count, not the highest index, so the loop stops before it.
std::vector<std::string> Fields(const CNmeaMsg& msg) {
    std::vector<std::string> fields;
    for (unsigned i = 0; i < msg.MaxField(); ++i) {
        fields.push_back(msg.GetField(i));
    }
    return fields;
}

// A field is listed only once a comma, a star or a CR closes it. "$GNRMC,a,b\n" therefore loses
// its "b", while the same ending with "\r\n" keeps it. The checksum digits become a field of their
// own when a line end follows; without one, as in "$GAGSA,,x*1A", HasChecksum is still true but
// "1A" is not listed.
TEST(CNmeaMsg, SplitsFieldsAndTellsTypeAndTalker) {
    using Fields_t = std::vector<std::string>;
    const struct {
        const char* sentence;
        Fields_t fields;
        int type;
        int talker;
        bool checksum;
    } cases[] = {
        {"$GPGGA,1,2*5F\r\n", {"$GPGGA", "1", "2", "5F"}, NMEA_GGA, 1, true},
        {"$GNRMC,a,b\n", {"$GNRMC", "a"}, NMEA_RMC, 255, false},
        {"$GLGSV,a,b\r\n", {"$GLGSV", "a", "b"}, NMEA_GSV, 2, false},
        {"$GAGSA,,x*1A", {"$GAGSA", "", "x"}, NMEA_GSA, 4, true},
        {"$BDGST,1*00\r\n", {"$BDGST", "1", "00"}, NMEA_GST, 8, true},
        {"$GBZDA,1\r\n", {"$GBZDA", "1"}, NMEA_ZDA, 8, false},
        {"$GQVTG,1\r\n", {"$GQVTG", "1"}, NMEA_VTG, 16, false},
        {"$GPHDT,1\r\n", {"$GPHDT", "1"}, NMEA_HDT, 1, false},
        {"$GPNTR,1\r\n", {"$GPNTR", "1"}, NMEA_NTR, 1, false},
        {"$GPRMA,1\r\n", {"$GPRMA", "1"}, NMEA_RMA, 1, false},
        {"$GPRMB,1\r\n", {"$GPRMB", "1"}, NMEA_RMB, 1, false},
        {"$GPGLL,1\r\n", {"$GPGLL", "1"}, NMEA_GLL, 1, false},
        {"$GPGRS,1\r\n", {"$GPGRS", "1"}, NMEA_GRS, 1, false},
        {"$GPGS\r\n", {"$GPGS"}, NMEA_OTHER, 1, false},
        {"$XXGGA,1\r\n", {"$XXGGA", "1"}, NMEA_GGA, 0, false},
        {"#BESTPOSA,1*aa\r\n", {"#BESTPOSA", "1", "aa"}, NMEA_OTHER, 0, true},
        {"$GP", {}, NMEA_OTHER, 0, false},
    };
    for (const auto& c : cases) {
        // Length 0 takes the text up to its terminating zero.
        const CNmeaMsg msg(c.sentence, 0, DEVT_GNSS);
        EXPECT_EQ(MSG_TYPE_NMEA, msg.MsgType());
        EXPECT_EQ(c.sentence, msg.GetNmea());
        EXPECT_EQ(c.fields, Fields(msg)) << c.sentence;
        EXPECT_EQ(c.type, msg.NmeaType()) << c.sentence;
        EXPECT_EQ(c.talker, msg.SvType()) << c.sentence;
        EXPECT_EQ(c.checksum, msg.HasChecksum()) << c.sentence;
    }
    // A null pointer gives an empty message even with a length above 0, and a field index past the
    // end gives an empty string.
    const CNmeaMsg empty(nullptr, 5, DEVT_GNSS);
    EXPECT_EQ("", empty.GetNmea());
    EXPECT_EQ(0u, empty.MaxField());
    EXPECT_EQ(NMEA_OTHER, empty.NmeaType());
    EXPECT_EQ("", empty.GetField(0));
    // A length above 0 cuts the text there: 9 characters end just behind the second comma.
    const CNmeaMsg cut("$GPGGA,1,2*5F\r\n", 9, DEVT_GNSS);
    EXPECT_EQ("$GPGGA,1,", cut.GetNmea());
}

// SetField works on the text alone; GetField goes on answering from the list split at
// construction.
TEST(CNmeaMsg, SetFieldRewritesTheTextAndItsChecksumInLowerCase) {
    const std::string gga = "$GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,*47\r\n";
    CNmeaMsg msg(gga.c_str(), 0, DEVT_GNSS);
    // '1' becomes '2' and '9' becomes '0', so the checksum goes from 47 to 0x47 ^ 0x03 ^ 0x09 =
    // 4d, and its letter shows the case.
    msg.SetField("123520", 1);
    const std::string expected = "$GPGGA,123520,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,*";
    char digits[3];
    std::snprintf(digits, sizeof digits, "%02x", CUtil::NmeaCs(expected.data(), Len(expected)));
    EXPECT_EQ(expected + digits + "\r\n", msg.GetNmea());
    EXPECT_NE(std::string::npos, std::string("0123456789abcdef").find(digits[0]));
    EXPECT_EQ("123519", msg.GetField(1)) << "the field list keeps the old value";

    CNmeaMsg letters("$GPXXX,A*00\r\n", 0, DEVT_GNSS);
    letters.SetField("H", 1);
    EXPECT_EQ("$GPXXX,H*2b\r\n", letters.GetNmea());  // "GPXXX,H" XORs to 0x2B

    // Without a star the field is replaced, but no checksum is added.
    CNmeaMsg noStar("$GPXXX,A,B\r\n", 0, DEVT_GNSS);
    noStar.SetField("CC", 1);
    EXPECT_EQ("$GPXXX,CC,B\r\n", noStar.GetNmea());

    // A sentence led by '#' is left as it was.
    CNmeaMsg text("#BESTPOSA,1*aa\r\n", 0, DEVT_GNSS);
    text.SetField("2", 1);
    EXPECT_EQ("#BESTPOSA,1*aa\r\n", text.GetNmea());
    // The fields are "$GPGGA", "1" and "00", so index 3 is one too far. The text stays untouched,
    // its checksum included.
    CNmeaMsg beyond("$GPGGA,1*00\r\n", 0, DEVT_GNSS);
    beyond.SetField("2", 3);
    EXPECT_EQ("$GPGGA,1*00\r\n", beyond.GetNmea());
}

// A log with a distinct value in each header field under test, so a getter reading the wrong
// offset shows up. It has 28 header bytes, 15 of body and 4 of CRC, 47 in all.
Bytes GnssbLog() {
    Bytes body = "BODY-0123456789";
    Bytes frame = BinlogFrame(Binlog::kGnssb, 42, body);
    frame[6] = 2;    // log type
    frame[10] = 7;   // sequence
    frame[12] = 55;  // idle time
    frame[13] = static_cast<char>(180);
    // Low byte first: 2300 is 0x08FC, so FC goes to byte 14 and 08 to byte 15.
    frame[14] = static_cast<char>(2300 & 0xFF);
    frame[15] = static_cast<char>(2300 >> 8);
    Bytes tow;
    AppendLe(tow, 345600123, 4);
    AppendLe(tow, 0x12345678, 4);
    // Eight bytes replace eight, time of week and then status, so the body stays at byte 28.
    frame.replace(16, 8, tow);
    // The CRC was computed before the header was patched. It is dropped here and computed afresh
    // over the 43 bytes of header and body.
    const Bytes header = frame.substr(0, frame.size() - 4);
    Bytes framed = header;
    AppendLe(framed, CUtil::Crc32(U8(header), Len(header)), 4);
    return framed;
}

TEST(CLogbMsg, ReadsTheHeaderFields) {
    const Bytes frame = GnssbLog();
    const CLogbMsg msg(frame.data(), Len(frame), DEVT_GNSS);
    EXPECT_EQ(MSG_TYPE_LOGB, msg.MsgType());
    EXPECT_EQ(0, msg.MsgSrc());
    EXPECT_EQ(28, msg.HdrLen());
    EXPECT_EQ(42, msg.MsgId());
    EXPECT_EQ(2, msg.LogType());
    EXPECT_EQ(15, msg.DataLen());
    EXPECT_EQ(7, msg.Sequence());
    EXPECT_EQ(55, msg.IdleTime());
    EXPECT_EQ(180, msg.TimeStat());
    EXPECT_EQ(2300, msg.GpsWeek());
    EXPECT_EQ(345600123u, msg.GpsTow());
    EXPECT_EQ(0x12345678u, msg.Status());
    EXPECT_EQ(Len(frame), msg.Size());
    EXPECT_EQ(0, std::memcmp(msg.GetData(), "BODY", 4));

    const CLogbMsg empty(nullptr, 10, DEVT_GNSS);
    EXPECT_EQ(0, empty.MsgId());
    EXPECT_EQ(0u, empty.GpsTow());
    EXPECT_EQ(nullptr, empty.GetBuff());
    EXPECT_EQ(nullptr, empty.GetData());
    // A valid frame of header and CRC alone has no data to point to, so GetData is null here too.
    const Bytes bodyless = BinlogFrame(Binlog::kGnssb, 1, "");
    EXPECT_EQ(nullptr, CLogbMsg(bodyless.data(), Len(bodyless), 1).GetData());
    // The time of week begins at byte 16, past the 15 bytes given.
    const CLogbMsg truncated(frame.data(), 15, DEVT_GNSS);
    EXPECT_EQ(0u, truncated.GpsTow()) << "bytes beyond the frame read as 0";
}

TEST(CLogbMsg, ModifDataOverwritesTheBodyAndRecomputesTheCrc) {
    const Bytes frame = GnssbLog();
    CLogbMsg msg(frame.data(), Len(frame), DEVT_GNSS);
    // The offset counts from the body, so "XYZ" lands on frame bytes 30 to 32, over "DY-".
    EXPECT_EQ(3, msg.ModifData("XYZ", 2, 3, true));
    Bytes changed(msg.GetBuff(), static_cast<size_t>(msg.Size()));
    EXPECT_EQ("BOXYZ0123456789", changed.substr(28, 15));
    const uint32_t crc = CUtil::Crc32(U8(changed), Len(changed) - 4);
    Bytes crcBytes;
    AppendLe(crcBytes, crc, 4);
    EXPECT_EQ(crcBytes, changed.substr(changed.size() - 4));

    // Cut where the CRC begins; without recrc the CRC stays.
    EXPECT_EQ(2, msg.ModifData("abcdef", 13, 6, false));
    // Offset 13 leaves room for 2 of the 6 bytes in the 15-byte body; they land on frame bytes 41
    // and 42.
    changed.assign(msg.GetBuff(), static_cast<size_t>(msg.Size()));
    EXPECT_EQ("ab", changed.substr(41, 2));
    // These are still the CRC bytes of the earlier edit, so they no longer match the body.
    EXPECT_EQ(crcBytes, changed.substr(changed.size() - 4));

    // Refused with 0 written: an offset at the body's end, a negative offset, null data and a zero
    // length.
    const struct {
        const char* data;
        int offset, length;
    } refused[] = {{"a", 15, 1}, {"a", -1, 1}, {nullptr, 0, 1}, {"a", 0, 0}};
    for (const auto& r : refused) {
        EXPECT_EQ(0, msg.ModifData(r.data, r.offset, r.length, true)) << r.offset;
    }
    CLogbMsg empty(nullptr, 0, DEVT_GNSS);
    EXPECT_EQ(0, empty.ModifData("a", 0, 1, true));
    const Bytes bodyless = BinlogFrame(Binlog::kGnssb, 1, "");
    CLogbMsg header(bodyless.data(), Len(bodyless), DEVT_GNSS);
    EXPECT_EQ(0, header.ModifData("a", 0, 1, true));
}

// A signal number has meaning only within its system: 17 is L2C in system 0 and B2I in system 4.
// Unknown pairs give an empty string, never null, which EXPECT_STREQ tells apart.
TEST(CLogbMsg, SignalNameTables) {
    const struct {
        unsigned system, signal;
        const char* name;
    } cases[] = {
        {0, 0, "L1C/A"}, {0, 17, "L2C"}, {0, 1, ""}, {1, 1, "L2C/A"}, {3, 12, "E5aQ"},
        {4, 17, "B2I"},  {4, 21, "B3I"}, {2, 0, ""}, {5, 0, ""},      {9, 0, ""},
    };
    for (const auto& c : cases) {
        EXPECT_STREQ(c.name, CLogbMsg::GetSigStr(c.system, c.signal)) << c.system << "/" << c.signal;
    }
    EXPECT_STREQ("GPS", CLogbMsg::GetSvStr(0));
    EXPECT_STREQ("SABS", CLogbMsg::GetSvStr(2));
    EXPECT_STREQ("QZSS", CLogbMsg::GetSvStr(5));
    EXPECT_STREQ("", CLogbMsg::GetSvStr(9));
}

// Keep this paired with the macro behind the test.
RX_GCC12_STRING_WARNINGS_OFF
TEST(FrameMessages, OtherFrameKindsReadTheirHeaders) {
    // The header bytes are patched without renewing the CRC; the getters read them all the same.
    Bytes unic = BinlogFrame(Binlog::kUnic, 0x1234, "body");
    unic[3] = 40;
    unic[9] = 20;
    unic[10] = 1;
    unic[12] = 1;
    const CUncbMsg uncb(unic.data(), Len(unic), DEVT_GNSS);
    EXPECT_EQ(MSG_TYPE_UNCB, uncb.MsgType());
    EXPECT_EQ(24, uncb.HdrLen());
    EXPECT_EQ(40, uncb.IdleTime());
    EXPECT_EQ(0x1234, uncb.MsgId());
    EXPECT_EQ(4, uncb.DataLen());
    EXPECT_EQ(20, uncb.TimeStat());
    EXPECT_EQ(1, uncb.GpsWeek());
    EXPECT_EQ(1u, uncb.GpsTow());
    EXPECT_EQ(0, std::memcmp(uncb.GetData(), "body", 4));
    EXPECT_EQ(nullptr, CUncbMsg(nullptr, 0, 1).GetData());

    // The explicit length 10 keeps the zero bytes that would end a C string. Byte 3 is the header
    // length, 16, which the six zeros fill up; 4C 04 is 0x044C = 1100, and 02 00 is the data
    // length. No CRC follows, so the frame has 18 bytes.
    Bytes korvan = Bytes("\xAA\x44\xCC\x10\x4C\x04\x03\x00\x02\x00", 10) + Bytes(6, '\0') + "hi";
    const CKorvanMsg kvn(korvan.data(), Len(korvan), DEVT_GNSS);
    EXPECT_EQ(MSG_TYPE_KORVAN, kvn.MsgType());
    EXPECT_EQ(16, kvn.HdrLen());
    EXPECT_EQ(1100, kvn.MsgId());
    EXPECT_EQ(3, kvn.LogType());
    EXPECT_EQ(2, kvn.DataLen());
    EXPECT_EQ(Len(korvan) & 0xFFFF, kvn.MsgLen());
    EXPECT_EQ(0, std::memcmp(kvn.GetData(), "hi", 2));
    EXPECT_EQ(nullptr, CKorvanMsg(nullptr, 0, 1).GetData());

    const Bytes rtcm3 = iobase_test::Rtcm3Frame("payload");
    const CRtcm3Msg r3(rtcm3.data(), Len(rtcm3), DEVT_NET);
    EXPECT_EQ(MSG_TYPE_RTCM3, r3.MsgType());
    EXPECT_EQ(rtcm3, Bytes(r3.GetBuff(), static_cast<size_t>(r3.Size())));

    // The type is the third byte and must read as unsigned, 0x93. Without a buffer it is 255,
    // whatever length was passed.
    const CTrmbMsg trmb("\x02\x00\x93\x00", 4, DEVT_GNSS);
    EXPECT_EQ(MSG_TYPE_TRMB, trmb.MsgType());
    EXPECT_EQ(0x93, trmb.PktType());
    EXPECT_EQ(255, CTrmbMsg(nullptr, 4, DEVT_GNSS).PktType());
}
RX_GCC12_STRING_WARNINGS_ON

}  // namespace
