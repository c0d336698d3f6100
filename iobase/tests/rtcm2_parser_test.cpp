/*
 * Tests two RTCM 2 decoders on the same kind of stream: CRtcm2Parser, fed in pieces and handing
 * messages to an owner, and CRTCMv2, which takes one byte at a time and reports through its return
 * value. Rtcm2Writer encodes words into stream bytes, and Rtcm2Decoded gives the bytes expected
 * back. Each word's parity and polarity depend on the last two bits of the word before, so a
 * stream must come from one writer, in order. A real recording then checks both decoders against
 * each other.
 */
#include "iobase/rtcm2_parser.h"

#include <gtest/gtest.h>

#include <map>
#include <vector>

#include "frame_builders.h"
#include "iobase/rtcm2_msg.h"
#include "iobase/rtk_types.h"
#include "testkit/test_data.h"

namespace {

using iobase_test::Bytes;
using iobase_test::FeedInPieces;
using iobase_test::RecordingParser;
using iobase_test::Rtcm2Decoded;
using iobase_test::Rtcm2Message;
using iobase_test::Rtcm2Writer;

std::vector<Bytes> Extract(const Bytes& stream, std::initializer_list<size_t> pieces = {4096}) {
    RecordingParser owner;
    CRtcm2Parser extractor(&owner);
    FeedInPieces(extractor, stream, pieces);
    return owner.rtcm2;
}

// A word sent ahead of a message that leaves D30 as asked and holds no byte
// that could be taken for the start of a preamble.
Bytes Filler(Rtcm2Writer& writer, uint32_t d30) {
    // Word changes the writer's state, so each candidate is tried on a copy, and the writer moves
    // on only with the word that fits. The lowest of the last bits is D30. 0x66 is the first byte
    // of a message sent after D30 = 0, and 0x59 its inverted form after D30 = 1.
    for (uint32_t data = 0x123456;; ++data) {
        Rtcm2Writer trial = writer;
        const Bytes bytes = trial.Word(data);
        if ((trial.LastBits() & 1) == d30 && bytes.find_first_of("\x66\x59") == Bytes::npos) {
            writer = trial;
            return bytes;
        }
    }
}

TEST(CRtcm2Parser, HandsOnTheDecodedWordsOfAMessage) {
    const auto words = Rtcm2Message(3, {0xABCDEF});
    Rtcm2Writer writer;
    const Bytes stream = writer.Words(words);
    const std::vector<Bytes> expected = {Rtcm2Decoded(words)};
    // Two header words and one data word, at three decoded bytes each.
    ASSERT_EQ(9u, expected[0].size());
    for (auto pieces : {std::initializer_list<size_t>{1}, {2, 3}, {4096}}) {
        EXPECT_EQ(expected, Extract(stream, pieces));
    }
}

TEST(CRtcm2Parser, BothPolaritiesGiveTheSameBytes) {
    const auto words = Rtcm2Message(18, {0x000001, 0xFFFFFE, 0x5A5A5A, 0x123456});
    std::vector<Bytes> handed;
    for (uint32_t d30 : {0u, 1u}) {
        Rtcm2Writer writer;
        // The filler must go through the same writer just before the message, because its D30
        // decides whether the message is sent inverted.
        const Bytes lead = Filler(writer, d30);
        const Bytes message = writer.Words(words);
        EXPECT_EQ(d30 ? '\x59' : '\x66', message[0]);
        const auto got = Extract(lead + message, {1});
        ASSERT_EQ(1u, got.size()) << "D30* = " << d30;
        handed.push_back(got[0]);
    }
    EXPECT_EQ(Rtcm2Decoded(words), handed[0]);
    EXPECT_EQ(handed[0], handed[1]);
}

// A header-only message is valid to CRTCMv2, which assembles it, but CRtcm2Parser does not hand it
// on.
TEST(CRtcm2Parser, DropsHeaderOnlyAndDamagedMessages) {
    const auto good = Rtcm2Message(1, {0x111111, 0x222222});
    Rtcm2Writer writer;
    const Bytes headerOnly = writer.Words(Rtcm2Message(6, {}));
    Bytes damaged = writer.Words(Rtcm2Message(1, {0x333333}));
    // A word takes five stream bytes of six bits each, so word 3 covers bytes 10 to 14.
    damaged[12] ^= 0x01;  // a data bit of word 3
    Bytes notSixOfEight = writer.Words(Rtcm2Message(1, {0x444444}));
    // Stream bytes carry their six bits under the top bits 01; 0x80 has 10 there.
    notSixOfEight[7] = '\x80';
    const Bytes tail = writer.Words(good);
    EXPECT_EQ(std::vector<Bytes>{Rtcm2Decoded(good)}, Extract(headerOnly + damaged + notSixOfEight + tail, {1}));
}

// Every message CRTCMv2 assembles from the stream, bit by bit.
std::vector<Bytes> AssembleBitwise(const Bytes& stream) {
    CRTCMv2 assembler(DEVT_RADIO);
    std::vector<Bytes> messages;
    for (char c : stream) {
        // PutByte returns 1 on the byte that completes a message, -1 on a parity failure and 0
        // otherwise. The message is copied out before the next byte goes in.
        if (assembler.PutByte(static_cast<unsigned char>(c)) == 1) {
            messages.emplace_back(reinterpret_cast<const char*>(assembler.GetData()),
                                  static_cast<size_t>(assembler.Length()));
        }
    }
    return messages;
}

TEST(CRTCMv2, AssemblesMessagesAtAnyBitPosition) {
    const auto words = Rtcm2Message(19, {0x0F0F0F});
    Rtcm2Writer writer;
    // The two leading bytes carry 12 bits, so the words after them do not start at a multiple of
    // 30 bits. The filler leaves D30 = 1, so the first message also arrives inverted.
    Bytes stream = "\x41\x7F" + Filler(writer, 1);
    stream += writer.Words(words);
    stream += writer.Words(Rtcm2Message(6, {}));
    EXPECT_EQ((std::vector<Bytes>{Rtcm2Decoded(words), Rtcm2Decoded(Rtcm2Message(6, {}))}), AssembleBitwise(stream));

    CRTCMv2 assembler(DEVT_RADIO);
    EXPECT_EQ(MSG_TYPE_RTCM2, assembler.MsgType());
    EXPECT_EQ(0, assembler.PutByte(0x80)) << "not six-of-eight: ignored";
    EXPECT_EQ(0, assembler.Reset());
    EXPECT_EQ(0, assembler.Length());
    EXPECT_EQ(0, assembler.decodeMsg());
}

TEST(CRTCMv2, ParityFailureAbandonsTheMessage) {
    Rtcm2Writer writer;
    Bytes stream = writer.Words(Rtcm2Message(1, {0x333333}));
    stream[12] ^= 0x01;
    CRTCMv2 assembler(DEVT_RADIO);
    int failures = 0;
    for (char c : stream) {
        const int result = assembler.PutByte(static_cast<unsigned char>(c));
        EXPECT_NE(1, result);
        failures += result == -1;
    }
    // The failure is reported once, at the damaged word; the bytes after it bring no further
    // error.
    EXPECT_EQ(1, failures);

    unsigned char out[3] = {};
    // The preamble fills bits 22 to 29 and parity the low six bits, with the two bits carried over
    // from the previous word above them.
    const uint32_t preambleWord = 0x66u << 22;  // D29* = D30* = 0, parity left wrong
    EXPECT_EQ(-1, CRTCMv2::decodeWord(preambleWord | 0x3F, out));
}

TEST(CRtcm2Parser, CutsEveryMessageOfARealRecording) {
    const Bytes recording = testkit::ReadDataFile("testglo.rtcm2");
    // The counts below hold for exactly this recording, so a different file stops the test here.
    ASSERT_EQ(153397u, recording.size());
    const std::vector<Bytes> bitwise = AssembleBitwise(recording);
    // The first message follows text lines, so no word before it gives D29*
    // and D30*. The extractor also tries them as 0 and finds it; bitwise
    // assembly (like RTKLIB's) needs them and misses it.
    for (auto pieces : {std::initializer_list<size_t>{1}, {5, 13}, {1460}}) {
        const std::vector<Bytes> extracted = Extract(recording, pieces);
        ASSERT_EQ(bitwise.size() + 1, extracted.size());
        EXPECT_EQ(bitwise, std::vector<Bytes>(extracted.begin() + 1, extracted.end()));
        EXPECT_EQ('\x66', extracted[0][0]);
    }
    // RTKLIB's convbin -r rtcm2 traces the same message types (185 of type 1,
    // as it misses the first message too).
    std::map<unsigned, int> types;
    for (const Bytes& message : bitwise) {
        EXPECT_GT(message.size(), 6u) << "no header-only message in the recording";
        // The message type is the upper six bits of the second byte, right after the preamble.
        ++types[static_cast<unsigned char>(message[1]) >> 2];
    }
    // The counts add up to 1727 messages, so the extractor, with its extra first one, finds 1728.
    EXPECT_EQ((std::map<unsigned, int>{{1, 185}, {3, 18}, {18, 744}, {19, 744}, {22, 36}}), types);
}

}  // namespace
