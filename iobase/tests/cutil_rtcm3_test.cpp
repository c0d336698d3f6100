/*
 * Checks how RTCM 3 station and transformation messages are decoded, along with the blank-tolerant
 * compare, the MSM epoch reader and the antenna table. The builders supply frames as byte strings;
 * Decode takes the message number out of a frame and hands both to CUtil::Rtcm3Decode, which fills
 * an Rtcm_tag and returns 4 for 1006, 14 for 1033, 13 for the 102x messages and 0 for refused
 * input. The 102x tests feed several messages into one record, so their order matters: the state
 * flags build on what earlier messages left there.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "iobase/antenna_table.h"
#include "iobase/cutil.h"
#include "iobase/rtk_types.h"
#include "rtcm3_station_builders.h"
#include "testkit/output_capture.h"

namespace iobase_test {
namespace {

// The payload begins at bit 24, behind the three header bytes, and its first 12 bits are the
// message number. The decoder gets that number as an argument of its own next to the whole frame,
// header included.
int Decode(const Bytes& frame, Rtcm_tag& rtcm) {
    const unsigned msgNo = CUtil::GetBitu(U8(frame), 24, 12);
    return CUtil::Rtcm3Decode(static_cast<int>(msgNo), frame.data(), &rtcm);
}

// A frame cut to the given payload length, with a header that says so.
Bytes Shortened(const Bytes& frame, size_t payload) {
    // Position 3 skips the old header. A payload larger than the frame's own would pull the old
    // checksum bytes in as data.
    return Rtcm3Frame(frame.substr(3, payload));
}

TEST(Rtcm1006, ReadsStationPositionAndHeightNegativeCoordinatesIncluded) {
    Rtcm_tag rtcm{};
    ASSERT_EQ(4, Decode(Rtcm1006(2047, -2600000.1234, 4300000.5, -3700000.0001, 1.5432), rtcm));
    EXPECT_EQ(2047u, rtcm.staId);
    EXPECT_DOUBLE_EQ(-2600000.1234, rtcm.refPos[0]);
    EXPECT_DOUBLE_EQ(4300000.5, rtcm.refPos[1]);
    // Near 3.7 million, 1e-9 is about two steps of a double.
    EXPECT_NEAR(-3700000.0001, rtcm.refPos[2], 1e-9);
    EXPECT_FLOAT_EQ(1.5432f, rtcm.antHeight);
}

TEST(Rtcm1006, NullPointersAndShortFramesLeaveTheRecordAlone) {
    const Bytes frame = Rtcm1006(1, 1.0, 2.0, 3.0, 0.5);
    Rtcm_tag rtcm{};
    // 77 differs from the station number 1 in the frame, so a partly stored message would show.
    rtcm.staId = 77;
    EXPECT_EQ(0, CUtil::DecodeRtcm1006(nullptr, &rtcm));
    EXPECT_EQ(0, CUtil::DecodeRtcm1006(frame.data(), nullptr));
    EXPECT_EQ(0, Decode(Shortened(frame, 20), rtcm));  // the height needs all 21 bytes
    EXPECT_EQ(77u, rtcm.staId);
}

TEST(Rtcm1033, FindsTheAntennaWhateverTheBlanksAndCase) {
    // The spellings differ in the number of blanks, in case, and in having no blank at all, yet
    // must find the same table row.
    for (const char* descriptor : {"TRM55971.00     TZGD", "TRM55971.00 TZGD", "trm55971.00     tzgd", "TRM55971.00TZGD"}) {
        Rtcm_tag rtcm{};
        ASSERT_EQ(14, Decode(Rtcm1033(0, descriptor), rtcm)) << descriptor;
        // The lookup ignores blanks and case, but the record keeps the text exactly as sent.
        EXPECT_STREQ(descriptor, rtcm.antDescriptor);
        // The table is in millimetres and the record in metres: 1.7 becomes 0.0017.
        EXPECT_FLOAT_EQ(0.0017f, rtcm.antPco[0]) << descriptor;  // NGS: 1.7, 0.4, 66.8 mm
        EXPECT_FLOAT_EQ(0.0004f, rtcm.antPco[1]);
        EXPECT_FLOAT_EQ(0.0668f, rtcm.antPco[2]);
    }
}

TEST(Rtcm1033, FindsTheLastRowAndTheMakersAntennas) {
    Rtcm_tag rtcm{};
    // This name is the table's last row, so a search that ended one row early would miss it.
    ASSERT_EQ(14, Decode(Rtcm1033(0, "WIEGPOT206-003  NONE"), rtcm));
    EXPECT_FLOAT_EQ(0.00256f, rtcm.antPco[0]);
    EXPECT_FLOAT_EQ(-0.00003f, rtcm.antPco[1]);
    EXPECT_FLOAT_EQ(0.05304f, rtcm.antPco[2]);
    // The record is used again on purpose: the second match must replace the first one's offset,
    // 0.05304 by 0.20754.
    ASSERT_EQ(14, Decode(Rtcm1033(0, "KVNRB5106       KVNS"), rtcm));
    EXPECT_FLOAT_EQ(0.20754f, rtcm.antPco[2]);
}

TEST(Rtcm1033, UnknownAntennaReplacesTheDescriptorAndKeepsTheOffset) {
    Rtcm_tag rtcm{};
    // A preset offset shows that a failed lookup neither clears nor changes it, although the
    // message still counts as decoded and returns 14.
    rtcm.antPco[2] = 0.5f;
    ASSERT_EQ(14, Decode(Rtcm1033(0, "NOSUCHANTENNA   NONE"), rtcm));
    EXPECT_STREQ("NOSUCHANTENNA   NONE", rtcm.antDescriptor);
    EXPECT_FLOAT_EQ(0.5f, rtcm.antPco[2]);
}

TEST(Rtcm1033, KeepsTheFirst31CharactersOfALongDescriptor) {
    const std::string descriptor(40, 'A');
    Rtcm_tag rtcm{};
    ASSERT_EQ(14, Decode(Rtcm1033(0, descriptor), rtcm));
    // The comparison reads antDescriptor up to its terminator, so it proves both the cut from 40
    // to 31 characters and the closing zero.
    EXPECT_EQ(std::string(31, 'A'), rtcm.antDescriptor);
}

// The descriptor comes from a remote base station: its control bytes reach
// the log escaped.
TEST(Rtcm1033, TheDescriptorReachesTheLogWithControlBytesEscaped) {
    Rtcm_tag rtcm{};
    testkit::OutputCapture output(STDOUT_FILENO);
    ASSERT_EQ(14, Decode(Rtcm1033(0, "ANT\x1b[2J\x01\\X"), rtcm));
    const std::string log = output.Take();
    // The length counts the 10 bytes received, not the longer escaped text. The backslash is
    // doubled so that a sent backslash cannot be mistaken for the start of an escape.
    EXPECT_NE(std::string::npos, log.find("ant description:ANT\\x1B[2J\\x01\\\\X len:10")) << log;
    EXPECT_EQ(std::string::npos, log.find('\x1b'));
}

TEST(Rtcm1033, ACountReachingBeyondThePayloadIsNotRead) {
    Rtcm_tag rtcm{};
    std::strcpy(rtcm.antDescriptor, "OLD");
    // The count field claims 30 characters where the text has five. The message is refused as a
    // whole, so the old descriptor stays.
    const Bytes frame = Rtcm3Frame(BitWriter().U(12, 1033).U(12, 0).U(8, 30).Text(0, "SHORT").Payload());
    EXPECT_EQ(0, Decode(frame, rtcm));
    EXPECT_STREQ("OLD", rtcm.antDescriptor);
}

TEST(Rtcm102x, HelmertGridAndProjectionSettleTheStateFlags) {
    Helmert helmert;
    helmert.utilized = 1;  // a residual grid follows
    helmert.dX = 1234;
    helmert.R3 = -50000;
    helmert.dS = 250;
    Rtcm_tag rtcm{};
    ASSERT_EQ(13, Decode(Rtcm1021(helmert), rtcm));
    // The flags grow from 1 (Helmert parameters held) to 3 (grid settled) and 7 (projection
    // settled). With a grid announced, 1021 alone gives just 1.
    EXPECT_EQ(1u, rtcm.trans.validFlags);
    EXPECT_STREQ("LOCAL", rtcm.trans.targetName);
    EXPECT_DOUBLE_EQ(1.234, rtcm.trans.dX);
    // The raw rotation counts in steps of 0.00002: -50000 gives -1.0. The scale below counts in
    // steps of 0.00001, so 250 gives 0.0025.
    EXPECT_DOUBLE_EQ(-1.0, rtcm.trans.R3);
    EXPECT_DOUBLE_EQ(0.0025, rtcm.trans.dS);
    EXPECT_DOUBLE_EQ(6378137.0, rtcm.trans.semiMajorAxis);
    EXPECT_NEAR(298.257223563, rtcm.trans.invFlattening, 1e-3);
    EXPECT_EQ(1, rtcm.trans.heightIndicator);

    // Projection type 2 is accepted as a message, hence 13, but stores nothing and settles no
    // flag.
    ASSERT_EQ(13, Decode(Rtcm1025(2, 1, 2, 3, 4, 5), rtcm));  // not transverse Mercator
    EXPECT_EQ(1u, rtcm.trans.validFlags);
    EXPECT_DOUBLE_EQ(0.0, rtcm.trans.falseEasting);

    // The arguments switch on the horizontal shift and leave out the height shift, which is why
    // the height residual and mean below stay 0.
    ASSERT_EQ(13, Decode(Rtcm1023(true, false), rtcm));
    EXPECT_EQ(3u, rtcm.trans.validFlags);
    EXPECT_EQ(1, rtcm.trans.gridValid);
    EXPECT_EQ(16, rtcm.trans.latResidual[15]);
    EXPECT_EQ(-16, rtcm.trans.lonResidual[15]);
    EXPECT_EQ(0, rtcm.trans.hgtResidual[15]);
    // The grid origin counts in half arc seconds: 7200 * 0.5 / 3600 is 1 degree. The mean offset
    // counts in thousandths of an arc second.
    EXPECT_DOUBLE_EQ(7200 * 0.5 / 3600, rtcm.trans.gridOriginLat);
    EXPECT_DOUBLE_EQ(-5 * 0.001 / 3600, rtcm.trans.meanLatOffset);
    EXPECT_DOUBLE_EQ(0.0, rtcm.trans.meanHgtOffset);

    // 9000000000 does not fit in 32 bits, so the longitude needs a wide read; at 1.1e-8 degrees a
    // step it is 99 degrees.
    ASSERT_EQ(13, Decode(Rtcm1025(1, -1000000000LL, 9000000000LL, 7000000, 500000000ULL, -250000), rtcm));
    EXPECT_EQ(7u, rtcm.trans.validFlags);
    EXPECT_DOUBLE_EQ(-1000000000LL * 1.1e-8, rtcm.trans.projOriginLat);
    EXPECT_DOUBLE_EQ(9000000000LL * 1.1e-8, rtcm.trans.projOriginLon);
    EXPECT_DOUBLE_EQ(500000.0, rtcm.trans.falseEasting);
    EXPECT_DOUBLE_EQ(-250.0, rtcm.trans.falseNorthing);
    // The raw scale is an addition to 993000 parts per million: 7000000 * 0.00001 is 70, which
    // gives 0.99307.
    EXPECT_DOUBLE_EQ((993000 + 7000000 * 0.00001) / 1000000, rtcm.trans.scaleFactor);
}

TEST(Rtcm102x, ComputationIndicatorZeroWithoutGridShiftGivesAllFlagsAfter1023) {
    Rtcm_tag rtcm{};
    ASSERT_EQ(13, Decode(Rtcm1021(Helmert{}), rtcm));
    EXPECT_EQ(3u, rtcm.trans.validFlags);  // no grid announced: settled at once
    ASSERT_EQ(13, Decode(Rtcm1023(false, true), rtcm));
    EXPECT_EQ(7u, rtcm.trans.validFlags);  // no translation: the projection is not needed
    EXPECT_EQ(30, rtcm.trans.hgtResidual[15]);
    EXPECT_EQ(0, rtcm.trans.latResidual[15]);
    EXPECT_DOUBLE_EQ(-3.0, rtcm.trans.meanHgtOffset);

    Helmert other;
    other.computation = 2;
    other.utilized = 1;
    ASSERT_EQ(13, Decode(Rtcm1021(other), rtcm));
    // A new 1021 starts the flags afresh instead of adding to them: the 7 reached above falls to 0
    // with computation indicator 2.
    EXPECT_EQ(0u, rtcm.trans.validFlags);
}

TEST(Rtcm102x, NullPointersAndShortFramesLeaveTheRecordAlone) {
    for (const Bytes& frame : {Rtcm1021(Helmert{}), Rtcm1023(true, true), Rtcm1025(1, 1, 2, 3, 4, 5)}) {
        const unsigned msgNo = CUtil::GetBitu(U8(frame), 24, 12);
        Rtcm_tag rtcm{};
        // 5 is a combination that no decoding step in these tests produces, so any write to the
        // flags shows.
        rtcm.trans.validFlags = 5;
        // A frame is its payload plus 3 header and 3 checksum bytes, so size minus 7 is one byte
        // less than the payload.
        EXPECT_EQ(0, Decode(Shortened(frame, frame.size() - 7), rtcm)) << msgNo;
        EXPECT_EQ(0, CUtil::Rtcm3Decode(static_cast<int>(msgNo), nullptr, &rtcm));
        EXPECT_EQ(0, CUtil::Rtcm3Decode(static_cast<int>(msgNo), frame.data(), nullptr));
        EXPECT_EQ(5u, rtcm.trans.validFlags);
    }
}

TEST(Rtcm3Decode, OtherNumbersTouchNothing) {
    Rtcm_tag rtcm{};
    rtcm.staId = 5;
    // The number passed in decides, not the one inside the frame: a 1006 frame handed over as 1024
    // is not decoded.
    EXPECT_EQ(0, CUtil::Rtcm3Decode(1024, Rtcm1006(1, 1, 2, 3, 4).data(), &rtcm));
    EXPECT_EQ(5u, rtcm.staId);
}

TEST(StriCmpIgnoreCases, BlanksCaseAndLength) {
    EXPECT_EQ(0, CUtil::stricmp_IgnoreCases("AB C", " a bc", 31));
    // The result tells equal from different and gives no order. The last argument limits the
    // compare, so with 2 the same pair is equal, and with 0 anything is.
    EXPECT_EQ(1, CUtil::stricmp_IgnoreCases("ABC", "ABD", 31));
    EXPECT_EQ(1, CUtil::stricmp_IgnoreCases("ABC", "AB", 31));
    EXPECT_EQ(0, CUtil::stricmp_IgnoreCases("ABC", "ABD", 2));
    EXPECT_EQ(0, CUtil::stricmp_IgnoreCases("X", "Y", 0));
    // These two differ by 0x20, just as upper and lower case letters do, so folding by that bit
    // alone would make them equal.
    EXPECT_EQ(1, CUtil::stricmp_IgnoreCases("[", "{", 31));  // only letters fold
}

TEST(GetMsmTime, GlonassBeidouAndGpsEpochs) {
    double tow = -1.0;
    const Bytes glonass = Rtcm3Frame(BitWriter().U(12, 1087).U(12, 0).U(3, 0).U(27, 1000).U(16, 0).Payload());
    EXPECT_EQ(1087, CUtil::GetMsmTime(U8(glonass), &tow));
    // GLONASS time runs three hours ahead of UTC, and GPS time 18 leap seconds ahead: 1 - 10800 +
    // 18 is negative, so a week is added, giving 594019.
    EXPECT_DOUBLE_EQ(604800.0 + 1.0 - 10800.0 + 18.0, tow);

    const auto beidou = [](unsigned ms) {
        return Rtcm3Frame(BitWriter().U(12, 1127).U(12, 0).U(30, ms).U(16, 0).Payload());
    };
    EXPECT_EQ(1127, CUtil::GetMsmTime(U8(beidou(604790000)), &tow));
    // BeiDou time is 14 s behind GPS time: 604790 + 14 is 604804, which is 4 s into the next week.
    EXPECT_DOUBLE_EQ(4.0, tow);  // wrapped into the next week
    EXPECT_EQ(1127, CUtil::GetMsmTime(U8(beidou(604785500)), &tow));
    EXPECT_DOUBLE_EQ(0.0, tow);  // 604799.5 s: the last second of the week counts as 0

    const Bytes gps = Rtcm3Frame(BitWriter().U(12, 1077).U(12, 0).U(30, 123456789).U(16, 0).Payload());
    EXPECT_EQ(1077, CUtil::GetMsmTime(U8(gps), &tow));
    EXPECT_DOUBLE_EQ(123456.789, tow);
}

TEST(GetMsmTime, ShortFramesAreNotReadPastTheirEnd) {
    double tow = -1.0;
    // Two payload bytes hold the number but no epoch: the number is still returned, and the time
    // is set to 0 rather than left at -1.
    EXPECT_EQ(1077, CUtil::GetMsmTime(U8(Rtcm3Frame(BitWriter().U(12, 1077).Payload())), &tow));
    EXPECT_DOUBLE_EQ(0.0, tow);
    // One byte cannot hold the 12-bit number, so the result is 0.
    EXPECT_EQ(0, CUtil::GetMsmTime(U8(Rtcm3Frame(Bytes(1, '\x3F'))), &tow));
}

TEST(AntennaTable, RowsKeepTheirOrderAndOffsets) {
    EXPECT_STREQ("ADVNULLANTENNA  NONE", g_AnntePCOList[0].name);
    EXPECT_STREQ("3COAG35         NONE", g_AnntePCOList[1].name);
    EXPECT_FLOAT_EQ(49.35f, g_AnntePCOList[1].l2Neu[2]);
    EXPECT_STREQ("KVNMIRO         NONE", g_AnntePCOList[457].name);
    EXPECT_STREQ("KVNZENTAEU2     NONE", g_AnntePCOList[463].name);
    EXPECT_FLOAT_EQ(92.24f, g_AnntePCOList[463].l1Neu[2]);
    EXPECT_STREQ("WIEGPOT206-003  NONE", g_AnntePCOList[kAntPcoRows - 1].name);
    // The loop starts at 2 because row 0 stands outside the order: its A sorts after the 3 of row
    // 1.
    for (int i = 2; i < kAntPcoRows; ++i) {
        // The order covers the 16-character type alone. Rows with the same type may follow each
        // other with any ending, so equal neighbours pass.
        const std::string previous(g_AnntePCOList[i - 1].name, 16);
        const std::string type(g_AnntePCOList[i].name, 16);
        EXPECT_LE(previous, type) << i;
        EXPECT_EQ(20u, std::strlen(g_AnntePCOList[i].name)) << i;
    }
}

}  // namespace
}  // namespace iobase_test
