/*
 * Builds binary logs and feeds them through the three entrances of the reader: byte by byte, from
 * a buffer and from a file. All three gather a log in raw_t, find its sync, take its length from
 * the header and decode it once it is complete, so a partial log lives in raw between calls. The
 * tests compare the entrances with each other and check where each stops and what it returns for a
 * log that is too long. The rest covers what is dropped before decoding, by checksum, time, format
 * or time window, and what Initial_raw keeps.
 */
#include "devutil/raw_input.h"

#include <gtest/gtest.h>

#include <cstring>

#include "raw_test_util.h"
#include "testkit/binlog_builder.h"
#include "testkit/temp_dir.h"

namespace {

using namespace gnss;
using rawtest::Feed;
using rawtest::FeedAll;
using rawtest::NewRaw;
using testkit::BinlogBuilder;

// One compressed record for GPS 5. The PRN and the non-zero lock time matter to InitialRawModes,
// which looks for them in lockt[4][0].
std::string SomeRange(const BinlogBuilder& b) {
    testkit::RangeObs obs;
    obs.prn = 5;
    obs.psr = 21000000.5;
    obs.adr = -110000000.25;
    obs.doppler = -1200.5f;
    obs.cn0 = 45.0f;
    obs.lockTime = 10.0f;
    return b.RangeCmp({obs});
}

// A mixed stream: noise, ranges, an antenna log, an ephemeris.
std::string MixedStream() {
    BinlogBuilder b;
    testkit::GpsEphemeris eph;
    eph.prn = 7;
    eph.week = 2200;
    eph.toe = 345600;
    // The leading bytes hold a sync that breaks off after 0xAA 0x44, right before a real log. The
    // range log at the end is empty but still counts as an observation, hence the fourth result in
    // the test below.
    return std::string("\x01\xAA\x44", 3) + SomeRange(b) + "noise" + b.Antenna(3, 1, 1.5f) + b.GpsEph(eph) +
           b.At(2200, 345601).Range({});
}

TEST(RawInput, ByteFeedEqualsBufferFeed) {
    const std::string stream = MixedStream();
    auto byByte = NewRaw();
    std::vector<int> byteResults;
    // Nearly every byte yields kRawNone; a result appears only with the byte that completes a log,
    // and an error would be collected too.
    for (const char c : stream) {
        const int result = input_korvan(byByte.get(), static_cast<unsigned char>(c));
        if (result != kRawNone) {
            byteResults.push_back(result);
        }
    }
    auto byBuffer = NewRaw();
    const std::vector<int> bufferResults = FeedAll(byBuffer.get(), stream);

    EXPECT_EQ((std::vector<int>{kRawObservation, kRawPosition, kRawEphemeris, kRawObservation}), byteResults);
    EXPECT_EQ(byteResults, bufferResults);
    // The comparison covers the whole of raw_t, including the gathered bytes and counters, so it
    // also fails when the two feeds differ in leftover state and not in decoded values.
    EXPECT_EQ(0, std::memcmp(byByte.get(), byBuffer.get(), sizeof(raw_t)));
}

TEST(RawInput, SyncIsFoundOneByteLater) {
    auto raw = NewRaw();
    const std::string log = BinlogBuilder().Antenna(7, 0, 1.0f);
    // The stream runs AA 44 00 AA AA 44 12. The matcher has to accept the second of the two
    // neighbouring AA bytes as a new start; if it merely reset on the mismatch, it would lose the
    // log.
    EXPECT_EQ(kRawPosition, Feed(raw.get(), std::string("\xAA\x44\x00\xAA", 4) + log));
    EXPECT_STREQ("KVNMIRO", raw->anttype);
}

TEST(RawInput, BodyOfMaximumLengthIsAcceptedOneMoreRefused) {
    BinlogBuilder b;
    auto raw = NewRaw();
    // An empty range log padded to the longest body.
    const std::string longest = b.Log(43, std::string(kMaxLogLength - kLogHeaderLength, '\0'));
    EXPECT_EQ(kRawObservation, Feed(raw.get(), longest));

    const std::string tooLong = b.Log(43, std::string(kMaxLogLength - kLogHeaderLength + 1, '\0'));
    int left = static_cast<int>(tooLong.size());
    // The length is known with the tenth byte, so the log is given up there and its body is left
    // to the caller. This feed returns kRawNone for it, while the single-byte feed below returns
    // kRawError for the same ten bytes.
    EXPECT_EQ(kRawNone, input_korvanb(raw.get(), reinterpret_cast<const unsigned char*>(tooLong.data()), &left));
    EXPECT_EQ(static_cast<int>(tooLong.size()) - 10, left) << "the feed stops at the length field";
    EXPECT_EQ(0, raw->nbyte);

    int result = kRawNone;
    for (size_t i = 0; i < 10; ++i) {
        result = input_korvan(raw.get(), static_cast<unsigned char>(tooLong[i]));
    }
    EXPECT_EQ(kRawError, result);
    EXPECT_EQ(0, raw->nbyte);
}

TEST(RawInput, BufferFeedStopsAfterTheFirstLog) {
    BinlogBuilder b;
    const std::string first = b.Antenna(2, 0, 1.0f);
    const std::string second = b.Antenna(4, 0, 2.0f);
    const std::string both = first + second;
    auto raw = NewRaw();
    int left = static_cast<int>(both.size());
    const auto* data = reinterpret_cast<const unsigned char*>(both.data());
    EXPECT_EQ(kRawPosition, input_korvanb(raw.get(), data, &left));
    EXPECT_EQ(static_cast<int>(second.size()), left);
    EXPECT_STREQ("KVNRB5102", raw->anttype);

    // left only counts the remaining bytes; the caller has to advance the pointer itself, here by
    // the size of the first log.
    EXPECT_EQ(kRawPosition, input_korvanb(raw.get(), data + first.size(), &left));
    EXPECT_EQ(0, left);
    EXPECT_STREQ("KVNRB5105", raw->anttype);

    EXPECT_EQ(kRawNone, input_korvanb(raw.get(), data, &left)) << "nothing left to feed";
}

TEST(RawInput, FileFeedReadsLogByLogThenReportsEndOfFile) {
    BinlogBuilder b;
    testkit::TempDir dir;
    // One call gives up after 4097 bytes without a sync. The second then starts 903 zeros before
    // the antenna log and finds it.
    const std::string content = std::string(5000, '\0') + b.Antenna(3, 0, 1.0f) + SomeRange(b) + "\xAA\x44\x12";
    testkit::WriteFile(dir / "raw.bin", content);
    FILE* fp = std::fopen((dir / "raw.bin").c_str(), "rb");
    ASSERT_NE(nullptr, fp);
    auto raw = NewRaw();

    EXPECT_EQ(kRawNone, input_korvanf(raw.get(), fp, 0)) << "no sync in the first 4097 bytes";
    EXPECT_EQ(kRawPosition, input_korvanf(raw.get(), fp, 0));
    EXPECT_STREQ("KVNRB5103", raw->anttype);
    // The range log is consumed from the file although it is not decoded, so the next call already
    // meets the cut-off sync at the end.
    EXPECT_EQ(kRawNone, input_korvanf(raw.get(), fp, kReadOnlyFlag)) << "read, not decoded";
    EXPECT_EQ(0, raw->obs.n);
    EXPECT_EQ(kRawEndOfFile, input_korvanf(raw.get(), fp, 0)) << "sync, then a short header";
    EXPECT_EQ(kRawEndOfFile, input_korvanf(raw.get(), fp, 0));
    EXPECT_EQ(kRawNone, input_korvanf(raw.get(), nullptr, 0));
    std::fclose(fp);
}

TEST(RawInput, FileFeedRefusesATooLongLog) {
    testkit::TempDir dir;
    std::string log = BinlogBuilder().Log(43, std::string(kMaxLogLength - kLogHeaderLength + 1, '\0'));
    testkit::WriteFile(dir / "raw.bin", log);
    FILE* fp = std::fopen((dir / "raw.bin").c_str(), "rb");
    ASSERT_NE(nullptr, fp);
    auto raw = NewRaw();
    // The file feed reports the excess length as kRawError, unlike the buffer feed, and also drops
    // the partial log.
    EXPECT_EQ(kRawError, input_korvanf(raw.get(), fp, 0));
    EXPECT_EQ(0, raw->nbyte);
    std::fclose(fp);
}

TEST(RawInput, FlippedCrcBitChangesNothing) {
    auto raw = NewRaw();
    BinlogBuilder b;
    ASSERT_EQ(kRawPosition, Feed(raw.get(), b.Antenna(3, 0, 1.0f)));
    // Week and antenna both differ from the first log, so either would show if the header or the
    // body were used before the checksum was verified.
    std::string log = b.At(2201, 100).Antenna(7, 0, 2.0f);
    log[log.size() - 1] ^= 0x10;
    EXPECT_EQ(kRawError, Feed(raw.get(), log));
    EXPECT_STREQ("KVNRB5103", raw->anttype);
    EXPECT_EQ(2200, raw->week);
}

TEST(RawInput, LogsWithoutTimeOrInAnotherFormatAreSkipped) {
    // Each row changes one of the values 2200, 180 and 0. Such logs give kRawNone and not an
    // error, and even their week is not taken.
    struct Case {
        uint16_t week;
        uint8_t timeStatus, msgType;
    } cases[] = {{65535, 180, 0}, {2200, 20, 0}, {2200, 180, 0x10}, {2200, 180, 0x20}};
    for (const Case& c : cases) {
        auto raw = NewRaw();
        BinlogBuilder b;
        b.week = c.week;
        b.timeStatus = c.timeStatus;
        b.msgType = c.msgType;
        EXPECT_EQ(kRawNone, Feed(raw.get(), b.Antenna(3, 0, 1.0f))) << c.week << "/" << int(c.timeStatus);
        EXPECT_STREQ(kDefaultAntennaType, raw->anttype);
        EXPECT_EQ(0, raw->week);
    }
}

TEST(RawInput, WeekZeroSkipsRangesOnly) {
    auto raw = NewRaw();
    BinlogBuilder b;
    b.At(0, 1000);
    // Observations are useless without a week, so they are skipped. An ephemeris brings its own
    // week and is decoded, which then sets raw->week.
    EXPECT_EQ(kRawNone, Feed(raw.get(), SomeRange(b)));
    EXPECT_EQ(kRawNone, Feed(raw.get(), b.Log(1273, "")));
    testkit::GpsEphemeris eph;
    eph.prn = 3;
    eph.week = 2200;
    eph.toe = 7200;
    EXPECT_EQ(kRawEphemeris, Feed(raw.get(), b.GpsEph(eph)));
    EXPECT_EQ(2200, raw->week) << "the log's week follows the ephemeris";
}

TEST(RawInput, TimeWindowDropsLogsOutsideIt) {
    auto raw = NewRaw();
    raw->ts_flag = 1;
    raw->ts_week = 2200;
    raw->ts_sec = 1000;
    raw->te_flag = 1;
    raw->te_week = 2200;
    raw->te_sec = 2000;
    BinlogBuilder b;
    // Both ends belong to the window: 1000 and 2000 pass, while one millisecond outside either is
    // dropped.
    EXPECT_EQ(kRawNone, Feed(raw.get(), b.At(2200, 999.999).Antenna(3, 0, 1)));
    EXPECT_EQ(kRawNone, Feed(raw.get(), b.At(2200, 2000.001).Antenna(3, 0, 1)));
    EXPECT_EQ(kRawPosition, Feed(raw.get(), b.At(2200, 1000).Antenna(3, 0, 1)));
    EXPECT_EQ(kRawPosition, Feed(raw.get(), b.At(2200, 2000).Antenna(3, 0, 1)));
}

TEST(RawInput, InitialRawModes) {
    auto raw = NewRaw();
    EXPECT_STREQ(kDefaultAntennaType, raw->anttype);
    BinlogBuilder b;
    ASSERT_EQ(kRawObservation, Feed(raw.get(), SomeRange(b)));
    // Both fields are planted to show what each mode clears: nbyte stands for a partial log,
    // numopt for an option.
    raw->numopt = 1;
    raw->nbyte = 5;

    Initial_raw(raw.get(), 2);
    EXPECT_EQ(2200, raw->week) << "modes other than 0 and 1 keep the time";
    EXPECT_EQ(0, raw->obs.n);
    EXPECT_EQ(0, raw->nbyte);

    // Mode 2 has already emptied the epoch, so a count is planted again for mode 1 to clear.
    raw->obs.n = 3;
    Initial_raw(raw.get(), 1);
    EXPECT_EQ(0, raw->week);
    EXPECT_EQ(0.0, raw->tow);
    EXPECT_EQ(0, raw->obs.n);
    EXPECT_EQ(1, raw->numopt);
    EXPECT_NE(0.0f, raw->lockt[4][0]) << "lock times survive";

    // Mode 0 clears what mode 1 spared, the options and the lock times. The null call at the end
    // has to return quietly.
    Initial_raw(raw.get(), 0);
    EXPECT_EQ(0, raw->numopt);
    EXPECT_EQ(0.0f, raw->lockt[4][0]);
    Initial_raw(nullptr, 0);
}

}  // namespace
