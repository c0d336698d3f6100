// The stop-and-go and antenna records the recorder writes into the raw
// file, byte for byte, and what the decoder and the observation file make
// of them.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>

#include "devutil/raw_input.h"
#include "iobase/cutil.h"
#include "recording_rig.h"
#include "testkit/binlog_builder.h"
#include "testkit/rinex_reader.h"

namespace recording_test {
namespace {

// Header 28, body 88 and CRC 4 make 120; header 28, body 12 and CRC 4 make 44.
constexpr size_t kStopGoSize = 120, kAntennaSize = 44;

// The records as the format lays them out, field by field.
struct Header {
    // Holds the fields in which the records differ; Sealed writes the others as constants. The
    // helpers below fill it by position, so the order of the members matters.
    uint16_t id;
    uint8_t messageType = 0;
    uint16_t bodyLength;
    uint8_t timeStatus = 0;
    uint16_t week;
    uint32_t milliseconds;
    uint16_t softwareVersion = 0;
};

// Joins header, body and checksum. The body length is taken from the header as given, not
// measured, so a caller must keep it equal to the bytes it puts in the body.
std::string Sealed(const Header& h, const testkit::BodyWriter& body) {
    testkit::BodyWriter w;
    w.U8(0xAA).U8(0x44).U8(0x12).U8(28).U16(h.id).U8(h.messageType).U8(0).U16(h.bodyLength);
    w.U16(0).U8(0).U8(h.timeStatus).U16(h.week).U32(h.milliseconds).U32(0).U16(0).U16(h.softwareVersion);
    std::string record = w.bytes() + body.bytes();
    // The CRC covers header and body, so it can be computed only once both are joined; it then
    // becomes the last four bytes.
    const uint32_t crc =
        CUtil::Crc32(reinterpret_cast<const unsigned char*>(record.data()), static_cast<int>(record.size()));
    return record + testkit::BodyWriter().U32(crc).bytes();
}

// Body of 88 bytes: 4 for the stop flag, 60 for the site and 3 * 8 for the deltas, in the order
// height, east, north.
std::string StopRecord(uint16_t week, uint32_t milliseconds, const std::string& site, double h, double e, double n) {
    return Sealed({11111, 0, 88, 0, week, milliseconds},
                  testkit::BodyWriter().U32(1).Text(site, 60).F64(h).F64(e).F64(n));
}

// Same id and length as a stop record, but the flag is 0 and the other 84 bytes are zero: a go
// names no site and has no deltas.
std::string GoRecord(uint16_t week, uint32_t milliseconds) {
    return Sealed({11111, 0, 88, 0, week, milliseconds}, testkit::BodyWriter().U32(0).Zeros(84));
}

std::string AntennaRecord(uint16_t week, uint32_t milliseconds, float height) {
    return Sealed({1421, 2, 12, 60, week, milliseconds, 48802}, testkit::BodyWriter().U32(0).U32(0).F32(height));
}

// The sky's last log: week 2200, 345601 s.
constexpr uint16_t kLastWeek = 2200;
// The lead-in is at 345599 s and two sky epochs follow at 345600 s and 345601 s; records are
// stamped with the last one, in milliseconds.
constexpr uint32_t kLastMilliseconds = 345601000;

std::string TwoSkyEpochs() {
    testkit::SkyOptions sky;
    sky.epochs = 1;
    return SkyRecording(sky);  // the lead-in at 345599 s and the sky at 345600 s
}

TEST(StaticRecdRecords, StopGoAndAntennaRecordsAreExact) {
    RecordingRig rig;
    ASSERT_EQ(0, rig.Start());  // raw and RINEX 3.04, antenna height 1.5 m
    testkit::SkyOptions sky;
    sky.epochs = 2;
    WriteAll(rig.recd, SkyRecording(sky));
    // Read while the recorder is still open, so the bytes past this length are those StopGo and
    // Stop add. It relies on Write's data being in the file already.
    const std::string before = testkit::ReadFile(rig.RawFile());
    const double antenna[] = {1.8, 0.125, -0.25};
    EXPECT_EQ(0, rig.recd.StopGo(1, "PT1", antenna));
    // The name and deltas given with a go must leave no trace: the expected record is zero after
    // its flag.
    EXPECT_EQ(0, rig.recd.StopGo(0, "ignored", antenna));
    rig.recd.Stop();

    const std::string raw = testkit::ReadFile(rig.RawFile());
    // Stop adds the antenna record itself, last in the file: 2 * 120 + 44 = 284 bytes more than
    // before.
    ASSERT_EQ(before.size() + 2 * kStopGoSize + kAntennaSize, raw.size());
    EXPECT_EQ(StopRecord(kLastWeek, kLastMilliseconds, "PT1", 1.8, 0.125, -0.25),
              raw.substr(before.size(), kStopGoSize));
    EXPECT_EQ(GoRecord(kLastWeek, kLastMilliseconds), raw.substr(before.size() + kStopGoSize, kStopGoSize));
    // The height is the 1.5 given to Start; the 1.8 of the stop does not replace it.
    EXPECT_EQ(AntennaRecord(kLastWeek, kLastMilliseconds, 1.5f), raw.substr(raw.size() - kAntennaSize));
    EXPECT_EQ(static_cast<long>(before.size()), rig.recd.GetLogSize()) << "the size counts the board's logs";
}

TEST(StaticRecdRecords, RawOnlyStopGoCarriesNoTimeAndTheStartValues) {
    RecordingRig rig;
    StartArgs args;
    // Without a RINEX format there is no decoded time to stamp records with, so week and
    // milliseconds stay 0.
    args.formats = kRaw;
    ASSERT_EQ(0, rig.Start(args));
    WriteAll(rig.recd, TwoSkyEpochs());
    const std::string before = testkit::ReadFile(rig.RawFile());
    // Deltas that are all this close to zero count as not given, and an empty site name likewise;
    // the next call, with null for both, must write the same bytes.
    const double tiny[] = {0.00005, -0.00005, 0.0};
    EXPECT_EQ(0, rig.recd.StopGo(1, "", tiny));
    EXPECT_EQ(0, rig.recd.StopGo(1, nullptr, nullptr));
    const std::string raw = testkit::ReadFile(rig.RawFile());
    const std::string expected = StopRecord(0, 0, "SITE7", 1.5, 0.0, 0.0);
    EXPECT_EQ(before + expected + expected, raw) << "no decoder time; the marker and the deltas of Start";
}

TEST(StaticRecdRecords, ASiteNameFillsItsFieldWithoutATerminator) {
    RecordingRig rig;
    StartArgs args;
    args.formats = kRaw;
    ASSERT_EQ(0, rig.Start(args));
    WriteAll(rig.recd, TwoSkyEpochs());
    const std::string before = testkit::ReadFile(rig.RawFile());
    // 63 characters go into a 60-byte field: CUT is dropped, and the height follows the last S
    // with no zero byte between.
    const std::string sixty(60, 'S');
    EXPECT_EQ(0, rig.recd.StopGo(1, (sixty + "CUT").c_str(), nullptr));
    EXPECT_EQ(before + StopRecord(0, 0, sixty, 1.5, 0.0, 0.0), testkit::ReadFile(rig.RawFile()));
}

TEST(StaticRecdRecords, StopGoOutsideTheSegmentWritesNothing) {
    RecordingRig rig;
    ASSERT_EQ(0, rig.Start());
    testkit::BinlogBuilder b;
    // A single range log does not begin a segment, so there is no file yet for a stop record.
    // StopGo still returns 0.
    const std::string first = b.At(2200, 345600).Range({});
    rig.recd.Write(first.data(), static_cast<int>(first.size()));
    EXPECT_EQ(0, rig.recd.StopGo(1, "PT1", nullptr));
    EXPECT_FALSE(rig.recd.IsOpen());
    // Start makes the directories at once; the files wait for the segment.
    EXPECT_TRUE(fs::is_empty(rig.dir / "kvn"));
    EXPECT_TRUE(fs::is_empty(rig.dir / "rinex3"));

    WriteAll(rig.recd, TwoSkyEpochs());
    rig.recd.Stop();
    const std::string closed = testkit::ReadFile(rig.RawFile());
    EXPECT_EQ(0, rig.recd.StopGo(1, "PT1", nullptr));
    EXPECT_EQ(closed, testkit::ReadFile(rig.RawFile())) << "after Stop the file stays as it was";
}

TEST(StaticRecdRecords, DecoderReadsTheRecordsAndTheMarksReachTheObservationFile) {
    RecordingRig rig;
    ASSERT_EQ(0, rig.Start());
    WriteAll(rig.recd, TwoSkyEpochs());
    const double antenna[] = {1.8, 0.125, -0.25};
    rig.recd.StopGo(1, "PT1", antenna);
    rig.recd.StopGo(0, nullptr, nullptr);
    rig.recd.Stop();

    auto raw = std::make_unique<gnss::raw_t>();
    gnss::Initial_raw(raw.get(), 0);
    FILE* fp = std::fopen(rig.RawFile().c_str(), "rb");
    ASSERT_NE(nullptr, fp);
    std::vector<int> results;
    // One result code per call until the end of the file; raw keeps what the latest messages set,
    // which is why the antenna height can still be checked after the loop.
    for (int result; (result = gnss::input_korvanf(raw.get(), fp, 0)) != gnss::kRawEndOfFile;) {
        // Both records give the same code; stopgo tells them apart, and only the stop has a site
        // and deltas to check.
        if (result == gnss::kRawStopAndGo && raw->stopgo == 1) {
            EXPECT_STREQ("PT1", reinterpret_cast<const char*>(raw->site));
            // The record stores height, east, north, but the decoder's array runs east, north, up,
            // so the height lands in index 2.
            EXPECT_FLOAT_EQ(1.8f, raw->antdel[2]);
            EXPECT_FLOAT_EQ(0.125f, raw->antdel[0]);
            EXPECT_FLOAT_EQ(-0.25f, raw->antdel[1]);
        }
        results.push_back(result);
    }
    std::fclose(fp);
    // Must stop the test here: the range of the last three results below would start before a
    // shorter vector.
    ASSERT_GE(results.size(), 3u);
    EXPECT_EQ((std::vector<int>{gnss::kRawStopAndGo, gnss::kRawStopAndGo, gnss::kRawPosition}),
              std::vector<int>(results.end() - 3, results.end()));
    EXPECT_FLOAT_EQ(1.5f, raw->anth) << "the antenna record";

    std::vector<int> flags;
    std::string site;
    for (const testkit::RinexEpoch& epoch : testkit::ReadRinexEpochs(rig.RinexFile('O'))) {
        flags.push_back(epoch.flag);
        // A flag 3 epoch is followed by header lines, the marker name in the first; three
        // characters are the length of PT1, without the padding and label.
        if (epoch.flag == 3 && !epoch.special.empty()) {
            site = epoch.special.front().substr(0, 3);
        }
    }
    EXPECT_EQ((std::vector<int>{0, 0, 3, 2}), flags) << "two epochs, a new site, moving";
    EXPECT_EQ("PT1", site);
}

}  // namespace
}  // namespace recording_test
