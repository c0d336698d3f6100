// The stream parser on public recordings, checked against the independent
// frame extractors.
#include <gtest/gtest.h>

#include <vector>

#include "frame_builders.h"
#include "iobase/rtcm2_parser.h"
#include "iobase/rtcm3_parser.h"
#include "iobase/rtk_types.h"
#include "kvns_parser_helpers.h"

namespace iobase_test {
namespace {

class KvnsParserRecording : public QuietLog {};

TEST_F(KvnsParserRecording, CutsEveryRtcm3FrameInAnyChunking) {
    const Bytes recording = ReadShared("testglo.rtcm3");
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

// The parser passes the received 6-of-8 bytes on; decoded again by the RTCM 2
// extractor they give exactly the messages the extractor finds in the whole
// recording.
TEST_F(KvnsParserRecording, CutsEveryRtcm2Message) {
    const Bytes recording = ReadShared("testglo.rtcm2");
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

}  // namespace
}  // namespace iobase_test
