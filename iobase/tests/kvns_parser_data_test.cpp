// The stream parser on public recordings, checked against the independent
// frame extractors.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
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
// behind text with no line end, with `devinfo` behind it, no line end in
// front: a whole frame reaches the board and `devinfo` is served; nothing
// of a damaged one makes a line or an answer, and `devinfo` is served
// behind it too, as it begins where the frame's length says the frame ends
// (text in front of a frame goes with it, as always).
TEST_F(KvnsParserRecording, AFieldBookRelaysFramesBetweenLinesWholeOrNotAtAll) {
    const std::vector<Bytes> frames = RecordingFrames();
    ASSERT_GT(frames.size(), 400u);
    const Bytes devinfo = "devinfo\r\n";
    const struct {
        const char* name;
        Bytes before;
        std::vector<Got> served;
    } befores[] = {
        {"CR LF", "disk\r\n", {{"CMD8.0", "disk\r\n"}}}, {"LF", "disk\n", {{"CMD8.0", "disk\n"}}},
        {"LF CR", "disk\n\r", {{"CMD8.0", "disk\n"}}},   {"text with no line end", "disk", {}},
        {"a frame", frames[0], {{"DATA2", frames[0]}}},
    };
    std::mt19937 random(5);
    for (const auto& before : befores) {
        Bytes whole;
        Bytes damaged;
        std::vector<Got> expected;
        for (const Bytes& frame : frames) {
            whole += before.before + frame + devinfo;
            expected.insert(expected.end(), before.served.begin(), before.served.end());
            expected.push_back({"DATA2", frame});
            expected.push_back({"CMD8.0", devinfo});
            Bytes changed = frame;
            const size_t at = std::uniform_int_distribution<size_t>(3, frame.size() - 1)(random);
            changed[at] = static_cast<char>(changed[at] ^ std::uniform_int_distribution<int>(1, 255)(random));
            damaged += before.before + changed + devinfo;
        }
        for (const size_t piece : {size_t{0}, size_t{1}, size_t{1460}}) {
            EXPECT_EQ(expected, Parse(DEVT_WIFI, whole, piece))
                << "behind " << before.name << ", in pieces of " << piece;
            const std::vector<Got> got = Parse(DEVT_WIFI, damaged, piece);
            const auto count = [&](auto taken) { return std::ranges::count_if(got, taken); };
            const Got& line = before.served.empty() ? Got{"CMD8.0", devinfo} : before.served.front();
            EXPECT_EQ(0, count([&](const Got& g) { return g.kind == "DATA2" && g != line; }))
                << "behind " << before.name << ", in pieces of " << piece;
            EXPECT_EQ(0, count([&](const Got& g) { return g.kind != "DATA2" && g.bytes != devinfo && g != line; }))
                << "a line or answer from a frame's bytes, behind " << before.name << ", in pieces of " << piece;
            EXPECT_EQ(static_cast<ptrdiff_t>(frames.size()), count([&](const Got& g) {
                          return g == Got{"CMD8.0", devinfo};
                      }))
                << "devinfo served, behind " << before.name << ", in pieces of " << piece;
            if (line.kind == "CMD8.0") {
                EXPECT_EQ(static_cast<ptrdiff_t>(frames.size()), count([&](const Got& g) { return g == line; }))
                    << "the line before served, behind " << before.name << ", in pieces of " << piece;
            }
        }
        EXPECT_EQ(expected, ParseRandomPieces(DEVT_BLUE, whole, 3, 300)) << "behind " << before.name;
    }
}

// The frames found in the stream, fed in pieces of random sizes; on a field
// book's link, the link has then gone quiet. The search of failed frames
// never runs out of budget on such a stream.
std::vector<Got> FramesFound(int devt, const Bytes& stream) {
    CKvnsParser parser(devt);
    std::mt19937 random(devt);
    for (size_t at = 0; at < stream.size();) {
        const size_t piece = std::min<size_t>(stream.size() - at, 1 + random() % 1460);
        parser.PutData(stream.data() + at, static_cast<int>(piece));
        at += piece;
    }
    parser.LinkQuiet(QuietAt(std::chrono::milliseconds(400)));
    EXPECT_EQ(0u, parser.Unsearched()) << "failed frames left unsearched on " << devt;
    std::vector<Got> frames;
    std::ranges::copy_if(Drain(parser), std::back_inserter(frames), [](const Got& g) { return g.kind == "DATA2"; });
    return frames;
}

constexpr int kCorrectionLinks[] = {DEVT_GNSS, DEVT_RADIO, DEVT_NET, DEVT_EXUART, DEVT_BLUE, DEVT_WIFI};

// A real stream of MSM frames of four systems with one frame cut short at
// byte 138, in turn each whose kept bytes hold a frame start (0xD3; on a
// field book's link a byte of 0-3 behind it too): a false frame begun there
// takes the frames behind it with it, and a cut frame takes the start of
// the next. Every frame behind the cut one is found, on every link.
TEST_F(KvnsParserRecording, EveryFrameBehindAFrameCutShortIsFound) {
    constexpr size_t kKept = 138;
    const std::vector<Bytes> frames = RecordingFrames();
    size_t cuts = 0;
    std::map<int, size_t> lost;  // frames lost, by link
    std::string worst;
    size_t worstLost = 0;
    for (size_t cut = 0; cut < frames.size(); ++cut) {
        if (frames[cut].size() <= kKept || frames[cut].find('\xD3', 1) >= kKept - 1) {
            continue;
        }
        ++cuts;
        Bytes stream;
        std::vector<Got> expected;
        for (size_t i = 0; i < frames.size(); ++i) {
            stream += i == cut ? frames[i].substr(0, kKept) : frames[i];
            if (i != cut) {
                expected.push_back({"DATA2", frames[i]});
            }
        }
        for (const int devt : kCorrectionLinks) {
            const size_t missing = expected.size() - FramesFound(devt, stream).size();
            lost[devt] += missing;
            if (missing > worstLost) {
                worstLost = missing;
                worst = "frame " + std::to_string(cut) + " on " + std::to_string(devt);
            }
        }
    }
    for (const auto& [devt, count] : lost) {
        EXPECT_EQ(0u, count) << "frames lost behind " << cuts << " frames cut at byte " << kKept << ", on " << devt;
    }
    EXPECT_EQ(0u, worstLost) << "most behind one cut: " << worst;
}

// The same stream three times over with 5 % of its frames cut short and 10 %
// damaged (a byte changed anywhere: lead, length, body or CRC), as a radio
// link or a base's clients meet it: every whole frame is found, in order.
TEST_F(KvnsParserRecording, EveryWholeFrameOfADamagedStreamIsFound) {
    const std::vector<Bytes> frames = RecordingFrames();
    std::mt19937 random(978);
    Bytes stream;
    std::vector<Got> expected;
    for (int round = 0; round < 3; ++round) {
        for (Bytes frame : frames) {
            const unsigned fate = random() % 100;
            if (fate < 5) {
                frame.resize(1 + random() % (frame.size() - 1));
            } else if (fate < 15) {
                frame[random() % frame.size()] ^= static_cast<char>(1 + random() % 255);
            } else {
                expected.push_back({"DATA2", frame});
            }
            stream += frame;
        }
    }
    for (const int devt : kCorrectionLinks) {
        const std::vector<Got> found = FramesFound(devt, stream);
        EXPECT_EQ(expected.size(), found.size()) << "whole frames found on " << devt;
        EXPECT_EQ(expected, found) << devt;
    }
}

// Fresh links, each fed 50 frames of the recording of which one in ten has
// a bit flipped: damage among a link's first frames is searched as any
// other, and every whole frame behind it is found on every link.
TEST_F(KvnsParserRecording, DamageAmongALinksFirstFramesCostsOnlyItself) {
    const std::vector<Bytes> frames = RecordingFrames();
    std::mt19937 random(4);
    std::map<int, size_t> lost;  // whole frames lost, by link
    size_t whole = 0;
    for (int link = 0; link < 200; ++link) {
        Bytes stream;
        std::vector<Got> expected;
        const size_t first = random() % (frames.size() - 50);
        for (size_t i = first; i < first + 50; ++i) {
            Bytes frame = frames[i];
            if (random() % 10 == 0) {
                frame[random() % frame.size()] ^= static_cast<char>(1U << (random() % 8));
            } else {
                expected.push_back({"DATA2", frame});
            }
            stream += frame;
        }
        whole += expected.size();
        for (const int devt : {DEVT_GNSS, DEVT_RADIO, DEVT_NET, DEVT_EXUART}) {
            const std::vector<Got> found = FramesFound(devt, stream);
            lost[devt] += expected.size() - std::min(expected.size(), found.size());
            EXPECT_EQ(expected, found) << "link " << link << " on " << devt;
        }
    }
    for (const auto& [devt, count] : lost) {
        EXPECT_EQ(0u, count) << "of " << whole << " whole frames on " << devt;
    }
}

// The RTCM 2 messages of the recording, as the radio's parser cuts them.
std::vector<Bytes> Rtcm2Messages() {
    std::vector<Bytes> messages;
    for (const Got& got : Parse(DEVT_RADIO, testkit::ReadDataFile("testglo.rtcm2"))) {
        if (got.kind == "DATA1") {
            messages.push_back(got.bytes);
        }
    }
    return messages;
}

size_t Rtcm2Found(int devt, const Bytes& stream) {
    return static_cast<size_t>(
        std::ranges::count_if(ParseRandomPieces(devt, stream, 2, 700), [](const Got& g) { return g.kind == "DATA1"; }));
}

// An RTCM 2 stream relayed by a field book (the messages alone, no line
// ends between them), joined in the middle of a message, and with messages
// damaged: every whole message passes, on the radio's link as on the field
// book's.
TEST_F(KvnsParserRecording, AnRtcm2StreamPassesAFieldBookAsTheRadio) {
    const std::vector<Bytes> messages = Rtcm2Messages();
    ASSERT_GT(messages.size(), 150u);
    Bytes stream;
    for (const Bytes& message : messages) {
        stream += message;
    }
    const Bytes joined = stream.substr(messages[0].size() / 2);
    Bytes oneDamaged = stream;
    oneDamaged[messages[0].size() + messages[1].size() / 2] ^= 0x01;
    Bytes fiveInAHundred;
    std::mt19937 random(2);
    size_t whole = 0;
    for (Bytes message : messages) {
        if (random() % 20 == 0) {
            message[random() % message.size()] ^= 0x04;
        } else {
            ++whole;
        }
        fiveInAHundred += message;
    }
    const struct {
        const char* name;
        const Bytes& stream;
        size_t whole;
    } cases[] = {
        {"joined mid-message", joined, messages.size() - 1},
        {"one message damaged", oneDamaged, messages.size() - 1},
        {"5 % damaged", fiveInAHundred, whole},
    };
    for (const auto& c : cases) {
        for (const int devt : {DEVT_RADIO, DEVT_BLUE, DEVT_WIFI}) {
            EXPECT_EQ(c.whole, Rtcm2Found(devt, c.stream)) << c.name << " on " << devt;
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
    const Bytes stream =
        "$GPGGA,1,2*00\r\n" + position + Rtcm3Frame(Rtcm3Payload(1004, 120)) + ionUtc + "#VERSIONA,x\r\n" + longest;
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
