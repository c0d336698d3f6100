// The stream parser on public recordings, checked against the independent
// frame extractors.
#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <vector>

#include "devutil/raw_input.h"
#include "frame_builders.h"
#include "iobase/rtcm2_parser.h"
#include "iobase/rtcm3_parser.h"
#include "iobase/rtk_types.h"
#include "kvns_parser_helpers.h"
#include "testkit/binlog_builder.h"
#include "testkit/test_data.h"

namespace iobase_test {
namespace {

class KvnsParserRecording : public QuietLog {};

TEST_F(KvnsParserRecording, CutsEveryRtcm3FrameInAnyChunking) {
    const Bytes recording = testkit::ReadDataFile("testglo.rtcm3");
    ASSERT_EQ(57931u, recording.size());
    RecordingParser reference;
    CRtcm3Parser extractor(&reference);
    extractor.PutData(recording.data(), static_cast<unsigned>(recording.size()));
    ASSERT_GT(reference.rtcm3.size(), 400u);

    const std::vector<Got> whole = Parse(DEVT_NET, recording);
    ASSERT_EQ(reference.rtcm3.size(), whole.size());
    for (size_t i = 0; i < whole.size(); ++i) {
        ASSERT_EQ(Got({"DATA2", reference.rtcm3[i]}), whole[i]) << i;
    }
    for (unsigned seed = 1; seed <= 10; ++seed) {
        ASSERT_EQ(whole, ParseRandomPieces(DEVT_NET, recording, seed, 1 + seed * 97)) << seed;
    }
}

// A field book relays correction frames between its command lines. Each
// frame of the recording, whole or with one byte of its payload or CRC
// changed, behind a line (whatever its line end), behind another frame or
// behind text with no line end, with `devinfo` behind it: the frame reaches
// the board whole or goes whole, nothing of it makes a line, and `devinfo`
// is served every time (text in front of a frame goes with it, as always).
TEST_F(KvnsParserRecording, AFieldBookRelaysFramesBetweenLinesWholeOrNotAtAll) {
    const Bytes recording = testkit::ReadDataFile("testglo.rtcm3");
    RecordingParser reference;
    CRtcm3Parser(&reference).PutData(recording.data(), static_cast<unsigned>(recording.size()));
    const std::vector<Bytes>& frames = reference.rtcm3;
    ASSERT_GT(frames.size(), 400u);
    const Bytes devinfo = "devinfo\r\n";
    const struct {
        const char* name;
        Bytes before;
        std::vector<Got> served;
    } befores[] = {
        {"CR LF", "abc\r\n", {{"CMD8.0", "abc\r\n"}}},
        {"LF", "abc\n", {{"CMD8.0", "abc\n"}}},
        {"LF CR", "abc\n\r", {{"CMD8.0", "abc\n"}}},
        {"text with no line end", "abc", {}},
        {"a frame", frames[0], {{"DATA2", frames[0]}}},
    };
    std::mt19937 random(5);
    for (const auto& before : befores) {
        for (const bool damaged : {false, true}) {
            Bytes stream;
            std::vector<Got> expected;
            for (Bytes frame : frames) {
                if (damaged) {
                    const size_t at = std::uniform_int_distribution<size_t>(3, frame.size() - 1)(random);
                    frame[at] = static_cast<char>(frame[at] ^ std::uniform_int_distribution<int>(1, 255)(random));
                }
                stream += before.before + frame + devinfo;
                expected.insert(expected.end(), before.served.begin(), before.served.end());
                if (!damaged) {
                    expected.push_back({"DATA2", frame});
                }
                expected.push_back({"CMD8.0", devinfo});
            }
            for (const size_t piece : {size_t{0}, size_t{1}, size_t{1460}}) {
                EXPECT_EQ(expected, Parse(DEVT_WIFI, stream, piece))
                    << "behind " << before.name << (damaged ? ", damaged" : "") << ", in pieces of " << piece;
            }
            EXPECT_EQ(expected, ParseRandomPieces(DEVT_BLUE, stream, 3, 300)) << "behind " << before.name;
        }
    }
}

// The parser passes the received 6-of-8 bytes on; decoded again by the RTCM 2
// extractor they give exactly the messages the extractor finds in the whole
// recording.
TEST_F(KvnsParserRecording, CutsEveryRtcm2Message) {
    const Bytes recording = testkit::ReadDataFile("testglo.rtcm2");
    ASSERT_FALSE(recording.empty());
    RecordingParser reference;
    CRtcm2Parser(&reference).PutData(recording.data(), static_cast<unsigned>(recording.size()));
    ASSERT_GT(reference.rtcm2.size(), 100u);

    RecordingParser decoded;
    CRtcm2Parser decoder(&decoded);
    for (const Got& got : ParseRandomPieces(DEVT_RADIO, recording, 7, 300)) {
        ASSERT_EQ("DATA1", got.kind);
        decoder.PutData(got.bytes.data(), static_cast<unsigned>(got.bytes.size()));
    }
    EXPECT_EQ(reference.rtcm2, decoded.rtcm2);
}

// The binary logs the parser cuts out of a board stream go to the raw log
// decoder whole, the longest one it accepts included, as the recorder hands
// them on: one log per call.
TEST_F(KvnsParserRecording, BinaryLogsReachTheRawDecoderWhole) {
    testkit::BinlogBuilder board;
    const Bytes position = board.Position(31.2, 121.5, 12.0, 9.5f);
    const Bytes ionUtc = board.IonUtcLog(testkit::IonUtc{});
    const Bytes longest = board.Log(1234, Bytes(gnss::kMaxLogLength - gnss::kLogHeaderLength, '\x21'));
    const Bytes stream = "$GPGGA,1,2*00\r\n" + position + Rtcm3Frame(Rtcm3Payload(1004, 120)) + ionUtc +
                         "#VERSIONA,x\r\n" + longest;
    std::vector<int> results;
    auto raw = std::make_unique<gnss::raw_t>();
    gnss::Initial_raw(raw.get(), 0);
    for (const Got& got : ParseRandomPieces(DEVT_GNSS, stream, 3, 900)) {
        if (got.kind != "LOGB") {
            continue;
        }
        gnss::Initial_raw(raw.get(), 1);
        int left = Len(got.bytes);
        results.push_back(gnss::input_korvanb(raw.get(), U8(got.bytes), &left));
        EXPECT_EQ(0, left);
    }
    EXPECT_EQ(std::vector<int>({gnss::kRawPosition, gnss::kRawIonUtc, gnss::kRawNone}), results);
}

}  // namespace
}  // namespace iobase_test
