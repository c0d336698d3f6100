// What every frame extractor does without an owner, and with null or empty
// input.
#include <gtest/gtest.h>

#include <functional>

#include "frame_builders.h"
#include "iobase/binlog_parser.h"
#include "iobase/cmr_parser.h"
#include "iobase/nmea_parser.h"
#include "iobase/rtcm2_parser.h"
#include "iobase/rtcm3_parser.h"

namespace {

using iobase_test::Binlog;
using iobase_test::Bytes;
using iobase_test::RecordingParser;

// Null data, an empty piece, then the stream, all to one extractor.
template <class Extractor>
void FeedWithOddPieces(CParser* owner, const Bytes& stream) {
    Extractor extractor(owner);
    extractor.PutData(nullptr, 10);
    extractor.PutData(stream.data(), 0);
    extractor.PutData(stream.data(), static_cast<unsigned>(stream.size()));
}

size_t FramesHanded(const RecordingParser& owner) {
    return owner.rtcm3.size() + owner.rtcm2.size() + owner.cmr.size() + owner.gnssb.size() + owner.nmea.size() +
           owner.unic.size();
}

struct ExtractorCase {
    const char* name;
    std::function<void(CParser*, const Bytes&)> feed;
    Bytes stream;  // holds one whole frame
};

// With an owner the null and empty pieces hand nothing on and the stream's
// frame arrives, so the same feed without owner cuts that frame and drops it;
// the sanitizers fail the test on any use of the missing owner.
TEST(FrameExtractors, WithoutOwnerCutFramesAreDroppedAndNullOrEmptyInputIsIgnored) {
    iobase_test::Rtcm2Writer rtcm2;
    const ExtractorCase cases[] = {
        {"CRtcm3Parser", FeedWithOddPieces<CRtcm3Parser>, iobase_test::Rtcm3Frame(iobase_test::Rtcm3Payload(1004, 10))},
        {"CRtcm2Parser", FeedWithOddPieces<CRtcm2Parser>,
         rtcm2.Words(iobase_test::Rtcm2Message(3, {1})) + rtcm2.Words(iobase_test::Rtcm2Message(3, {1}))},
        {"CCmrParser", FeedWithOddPieces<CCmrParser>, iobase_test::CmrPacket(0x93, "data")},
        {"CGnssbParser", FeedWithOddPieces<CGnssbParser>, iobase_test::BinlogFrame(Binlog::kGnssb, 1, "body")},
        {"CUnicParser", FeedWithOddPieces<CUnicParser>, iobase_test::BinlogFrame(Binlog::kUnic, 1, "body")},
        {"CNmeaParser", FeedWithOddPieces<CNmeaParser>, iobase_test::NmeaSentence('$', "GPGGA,1") + "\r\n"},
    };
    for (const ExtractorCase& c : cases) {
        RecordingParser idle;
        c.feed(&idle, Bytes());
        EXPECT_EQ(0u, FramesHanded(idle)) << c.name << ": null data and empty pieces";
        RecordingParser owner;
        c.feed(&owner, c.stream);
        EXPECT_LE(1u, FramesHanded(owner)) << c.name << ": the stream holds a frame";
        c.feed(nullptr, c.stream);
    }
}

}  // namespace
