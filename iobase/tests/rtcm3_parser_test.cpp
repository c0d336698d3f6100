/*
 * Feeds byte streams to CRtcm3Parser in pieces of chosen sizes and compares the frames its owner
 * receives with an expected list. Extract runs one stream through a fresh owner and parser, and
 * tests repeat a stream with several piece sizes because the result must not depend on where the
 * input was cut. Built streams put noise, stray preambles and nested frames in the way. The last
 * test compares a recording with what ReadRtcm3Frames, a second reader with its own CRC, finds in
 * it.
 */
#include "iobase/rtcm3_parser.h"

#include <gtest/gtest.h>

#include <map>
#include <vector>

#include "frame_builders.h"
#include "testkit/test_data.h"

namespace {

using iobase_test::Bytes;
using iobase_test::FeedInPieces;
using iobase_test::RecordingParser;
using iobase_test::Rtcm3Frame;
using iobase_test::Rtcm3Payload;

// Owner and parser are new on each call, so no half-read frame carries over from one piece size to
// the next.
std::vector<Bytes> Extract(const Bytes& stream, std::initializer_list<size_t> pieces = {4096}) {
    RecordingParser owner;
    CRtcm3Parser extractor(&owner);
    FeedInPieces(extractor, stream, pieces);
    return owner.rtcm3;
}

TEST(CRtcm3Parser, HandsOnAFrameFedByteByByteOnce) {
    const Bytes frame = Rtcm3Frame(Rtcm3Payload(1005, 19));
    EXPECT_EQ(std::vector<Bytes>{frame}, Extract("junk" + frame + "tail", {1}));
    EXPECT_EQ(std::vector<Bytes>{frame}, Extract("junk" + frame + "tail"));
}

TEST(CRtcm3Parser, FindsFramesAmidNoise) {
    const Bytes a = Rtcm3Frame(Rtcm3Payload(1004, 100));
    const Bytes b = Rtcm3Frame("");
    const Bytes longest = Rtcm3Frame(Rtcm3Payload(1012, 1023));
    // 1023 is the largest value of the ten-bit length: 3 header bytes, 1023 of payload and 3 of
    // CRC make 1029.
    ASSERT_EQ(1029u, longest.size());
    // The first stray preamble stands right before a real one. The 0x04 after the second sets a
    // bit above the two length bits, which a header must leave zero.
    const Bytes stream = "\xD3" + a + "\xD3\x04\x00" + b + b + "\x01\x02" + longest;
    for (auto pieces : {std::initializer_list<size_t>{1}, {7, 3}, {1000}, {4096}}) {
        EXPECT_EQ((std::vector<Bytes>{a, b, b, longest}), Extract(stream, pieces));
    }
}

TEST(CRtcm3Parser, RefusedFirstLengthByteThatIsAPreambleStartsTheFrame) {
    const Bytes frame = Rtcm3Frame(Rtcm3Payload(1005, 19));
    ASSERT_EQ(Bytes("\xD3\x00\x13", 3), frame.substr(0, 3));
    // The parser sees D3 D3 00 13. The second D3 cannot be a length byte, yet it must be tried as
    // a preamble and not dropped, or the frame is lost.
    EXPECT_EQ(std::vector<Bytes>{frame}, Extract("\xD3" + frame, {1}));
}

TEST(CRtcm3Parser, FrameFailingItsCrcIsRescannedForAnInnerFrame) {
    const Bytes inner = Rtcm3Frame(Rtcm3Payload(1006, 21));
    Bytes outer = Rtcm3Frame("abc" + inner + "defgh");
    // One flipped bit in the last CRC byte spoils the outer frame and leaves the inner one whole.
    outer[outer.size() - 1] ^= 0x01;
    const Bytes after = Rtcm3Frame(Rtcm3Payload(1033, 30));
    for (auto pieces : {std::initializer_list<size_t>{1}, {5}, {4096}}) {
        EXPECT_EQ((std::vector<Bytes>{inner, after}), Extract(outer + after, pieces));
    }
}

TEST(CRtcm3Parser, ALengthRunningPastTheStreamEndWaitsAndLaterFramesStillArrive) {
    // A stray 0xD3 00 FF announces a 255-byte payload; the real frame that
    // starts inside it is found once the stray frame fails its CRC.
    const Bytes frame = Rtcm3Frame(Rtcm3Payload(1004, 50));
    // The stray header claims 3 + 255 + 3 = 261 bytes, which end among the 300 filler bytes,
    // before the second frame starts.
    Bytes stream = Bytes("\xD3\x00\xFF", 3) + frame + Bytes(300, 'z') + frame;
    EXPECT_EQ((std::vector<Bytes>{frame, frame}), Extract(stream, {3}));
}

// An independent reader: walks the recording frame by frame with a bitwise
// CRC-24Q of its own and returns every frame it finds.
std::vector<Bytes> ReadRtcm3Frames(const Bytes& data) {
    const auto crc24q = [](const unsigned char* p, size_t n) {
        uint32_t crc = 0;
        for (size_t i = 0; i < n; ++i) {
            crc ^= static_cast<uint32_t>(p[i]) << 16;
            for (int bit = 0; bit < 8; ++bit) {
                // The polynomial has bit 24 set, so the xor also clears the bit just shifted out
                // of the 24-bit register.
                crc = (crc & 0x800000) ? (crc << 1) ^ 0x1864CFB : crc << 1;
            }
        }
        return crc & 0xFFFFFF;
    };
    std::vector<Bytes> frames;
    const auto* p = reinterpret_cast<const unsigned char*>(data.data());
    for (size_t i = 0; i + 6 <= data.size();) {
        const size_t length = (p[i + 1] & 3U) << 8 | p[i + 2];
        // The length test must come before the CRC, which reads up to the end the header claims.
        if (p[i] == 0xD3 && (p[i + 1] & 0xFC) == 0 && i + length + 6 <= data.size() &&
            crc24q(p + i, length + 3) ==
                (static_cast<uint32_t>(p[i + length + 3]) << 16 | p[i + length + 4] << 8 | p[i + length + 5])) {
            frames.push_back(data.substr(i, length + 6));
            i += length + 6;
        } else {
            // One byte at a time, so a frame that starts inside a false one is still found.
            ++i;
        }
    }
    return frames;
}

// The message number is the first 12 bits of the payload, after the 24-bit header.
unsigned MessageNumber(const Bytes& frame) { return CUtil::GetBitu(iobase_test::U8(frame), 24, 12); }

TEST(CRtcm3Parser, CutsEveryFrameOfARealRecording) {
    const Bytes recording = testkit::ReadDataFile("testglo.rtcm3");
    ASSERT_EQ(57931u, recording.size());
    const std::vector<Bytes> expected = ReadRtcm3Frames(recording);
    for (auto pieces : {std::initializer_list<size_t>{1}, {1, 17, 300, 2}, {1460}, {65536}}) {
        EXPECT_EQ(expected, Extract(recording, pieces));
    }
    // RTKLIB's convbin -r rtcm3 traces the same messages in this recording.
    std::map<unsigned, int> numbers;
    for (const Bytes& frame : expected) {
        ++numbers[MessageNumber(frame)];
    }
    EXPECT_EQ((std::map<unsigned, int>{{1004, 186}, {1005, 19}, {1012, 186}, {1019, 19}, {1020, 19}}), numbers);
}

}  // namespace
