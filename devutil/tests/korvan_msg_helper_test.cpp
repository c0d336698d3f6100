/*
 * Checks how messages are framed for sending and recovered from a byte stream. A frame is a
 * 16-byte header, the payload and a 4-byte CRC; Packed builds frames and Feed pushes a chunk into
 * a parser and drains it. The parser keeps unfinished bytes between calls, so one helper must
 * serve one stream and the chunks must arrive in order. The table therefore states the frames due
 * after each chunk, which checks when a frame comes out as well as what it holds. The last tests
 * cover the largest frame and the limit on buffered bytes.
 */
#include "devutil/korvan_msg_helper.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using namespace std::string_literals;

struct Frame {
    unsigned short msgId;
    std::string payload;
    bool operator==(const Frame&) const = default;
};

// Prints the payload's size instead of its bytes, which keeps a failed comparison readable when
// the payload is binary or very large.
std::ostream& operator<<(std::ostream& os, const Frame& f) {
    return os << "{" << f.msgId << ", " << f.payload.size() << " bytes}";
}

std::string Packed(unsigned short msgId, const std::string& payload) {
    std::string out;
    CKorvanMsgHelper::Pack(payload.data(), static_cast<unsigned>(payload.size()), msgId, out);
    return out;
}

// Parse once with the chunk, then with no data until no frame comes.
std::vector<Frame> Feed(CKorvanMsgHelper& helper, const std::string& chunk) {
    std::vector<Frame> frames;
    const char* data = chunk.data();
    unsigned length = static_cast<unsigned>(chunk.size());
    unsigned short msgId = 0;
    const char* payload = nullptr;
    unsigned payloadLength = 0;
    // A call yields at most one frame. For two frames in one chunk, the first call returns 998,
    // the second, given no data, returns 999 from the buffered bytes, and the third ends the loop.
    while (helper.Parse(data, length, msgId, &payload, payloadLength) == 1) {
        // An empty payload must come back as a null pointer, which is why the next line tests the
        // pointer before building a string from it.
        EXPECT_EQ(payloadLength == 0, payload == nullptr);
        frames.push_back({msgId, payload ? std::string(payload, payloadLength) : std::string()});
        data = nullptr;
        length = 0;
    }
    return frames;
}

uint32_t CrcAt(const std::string& frame, size_t at) {
    uint32_t crc = 0;
    // Copied rather than read through a cast pointer, because the CRC follows the payload and may
    // be unaligned, as at offset 19 below.
    std::memcpy(&crc, frame.data() + at, sizeof crc);
    return crc;
}

TEST(KorvanMsgHelper, Crc32IsTheReceiversCrc) {
    EXPECT_EQ(0x2DFD2D88u, CKorvanMsgHelper::Crc32(reinterpret_cast<const unsigned char*>("123456789"), 9));
    // With no bytes to process the CRC is 0, so the calculation starts from zero and applies no
    // final inversion.
    EXPECT_EQ(0u, CKorvanMsgHelper::Crc32(reinterpret_cast<const unsigned char*>("1"), 0));
}

TEST(KorvanMsgHelper, PackLaysOutHeaderPayloadAndCrc) {
    const std::string empty = Packed(1009, "");
    ASSERT_EQ(20u, empty.size());
    // The id is stored low byte first: 1009 is 0x03F1, hence F1 03 at offsets 4 and 5.
    EXPECT_EQ("\xAA\x44\xCC\x10\xF1\x03\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00"s, empty.substr(0, 16));
    EXPECT_EQ(CKorvanMsgHelper::Crc32(reinterpret_cast<const unsigned char*>(empty.data()), 16), CrcAt(empty, 16));

    std::string typed;
    CKorvanMsgHelper::Pack("abc", 3, 1100, 140, typed);
    ASSERT_EQ(23u, typed.size());
    // Here 1100 is 0x044C, the extra argument 140 is 0x8C at offset 6, and the length 3 sits at
    // offset 8. The literal is split before "abc" because those letters are hex digits and would
    // otherwise be absorbed into the last escape.
    EXPECT_EQ("\xAA\x44\xCC\x10\x4C\x04\x8C\x00\x03\x00\x00\x00\x00\x00\x00\x00"
              "abc"s,
              typed.substr(0, 19));
    EXPECT_EQ(CKorvanMsgHelper::Crc32(reinterpret_cast<const unsigned char*>(typed.data()), 19), CrcAt(typed, 19));

    // Starts with old content to show that Pack replaces the output string instead of appending to
    // it.
    std::string reused = "left over from before";
    CKorvanMsgHelper::Pack(nullptr, 0, 998, reused);
    EXPECT_EQ(Packed(998, ""), reused);
}

// Entry i of framesPerChunk lists the frames due once chunk i has been fed; an empty list means
// the bytes must be held back.
struct ParseCase {
    const char* name;
    std::vector<std::string> chunks;
    std::vector<std::vector<Frame>> framesPerChunk;
};

// Works on its own copy, so the caller's good frame can be reused in other cases.
std::string WithByte(std::string frame, size_t at, char value) {
    frame[at] = value;
    return frame;
}

// A header with sync whose DataLen reaches past everything sent.
const std::string kFalseSync = "\xAA\x44\xCC\x10\x01\x00\x00\x00\x00\x01\x00\x00\x00\x00\x00\x00"s;

std::vector<ParseCase> ParseCases() {
    // This frame is 16 + 5 + 4 = 25 bytes. The split case cuts it after the sync bytes and again
    // at 18, two bytes into the payload. The bad CRC case relies on the frame's last byte not
    // being zero already.
    const std::string a = Packed(998, "first");
    const std::string b = Packed(999, "second frame");
    const std::string empty = Packed(1009, "");
    // The false sync claims 16 + 256 + 4 = 276 bytes. With the 25-byte frame behind it 41 have
    // arrived, so nothing comes out; the tail brings 298, the CRC fails, and the search resumes
    // early enough to find the real frame.
    const std::string tail = std::string(257, 'z');  // resolves the false sync's 256 + 4 bytes
    return {
        {"empty payload", {empty}, {{{1009, ""}}}},
        {"split delivery", {a.substr(0, 3), a.substr(3, 15), a.substr(18)}, {{}, {}, {{998, "first"}}}},
        {"two frames in one buffer", {a + b}, {{{998, "first"}, {999, "second frame"}}}},
        {"noise before sync", {"\x01\xAA\x44garbage\xAA"s + a}, {{{998, "first"}}}},
        {"bad CRC skipped", {WithByte(a, a.size() - 1, 0) + b}, {{{999, "second frame"}}}},
        {"bad payload skipped", {WithByte(a, 17, 'X') + b}, {{{999, "second frame"}}}},
        {"header length other than 16 refused", {WithByte(a, 3, 17) + b}, {{{999, "second frame"}}}},
        {"stray header length at the end", {b + WithByte(a, 3, '\xFF').substr(0, 17)}, {{{999, "second frame"}}}},
        {"false sync waits for its bytes", {kFalseSync + a, tail}, {{}, {{998, "first"}}}},
        {"sixteen bytes never make a frame", {empty.substr(0, 16), empty.substr(16)}, {{}, {{1009, ""}}}},
        {"frame after frame across calls", {a + b.substr(0, 10), b.substr(10)}, {{{998, "first"}}, {{999, "second frame"}}}},
    };
}

TEST(KorvanMsgHelper, ParseTable) {
    for (const ParseCase& c : ParseCases()) {
        // A fresh parser per case keeps leftover bytes from reaching the next one.
        CKorvanMsgHelper helper;
        ASSERT_EQ(c.chunks.size(), c.framesPerChunk.size()) << c.name;
        for (size_t i = 0; i < c.chunks.size(); ++i) {
            EXPECT_EQ(c.framesPerChunk[i], Feed(helper, c.chunks[i])) << c.name << ", chunk " << i;
        }
    }
}

TEST(KorvanMsgHelper, NoFrameLeavesOutputsUntouched) {
    CKorvanMsgHelper helper;
    unsigned short msgId = 7;
    const char* payload = "x";
    unsigned length = 9;
    EXPECT_EQ(0, helper.Parse("\xAA\x44\xCC", 3, msgId, &payload, length));
    EXPECT_EQ(0, helper.Parse(nullptr, 0, msgId, &payload, length));
    EXPECT_EQ(7, msgId);
    EXPECT_STREQ("x", payload);
    EXPECT_EQ(9u, length);
}

TEST(KorvanMsgHelper, LargestFrameIsReassembledFromSmallReads) {
    std::string payload(CKorvanMsgHelper::kMaxPayload, '\0');
    for (size_t i = 0; i < payload.size(); ++i) {
        // The pattern repeats every 256 bytes, and 1000 is not a multiple of that, so a lost or
        // swapped read would change the payload.
        payload[i] = static_cast<char>(i * 7);
    }
    const std::string frame = Packed(1020, payload);
    ASSERT_EQ(CKorvanMsgHelper::kMaxFrameSize, frame.size());
    CKorvanMsgHelper helper;
    std::vector<Frame> frames;
    for (size_t at = 0; at < frame.size(); at += 1000) {
        const auto got = Feed(helper, frame.substr(at, 1000));
        frames.insert(frames.end(), got.begin(), got.end());
    }
    EXPECT_EQ((std::vector<Frame>{{1020, payload}}), frames);
}

TEST(KorvanMsgHelper, StreamWithoutFramesStaysBounded) {
    CKorvanMsgHelper helper;
    const std::string noise(4096, '\x55');
    for (int i = 0; i < 100; ++i) {
        EXPECT_TRUE(Feed(helper, noise).empty());
        // Bytes without a sync may not pile up: after each 4096-byte chunk no more than a header's
        // worth remains.
        EXPECT_LE(helper.Buffered(), 16u);
    }
    // A false sync with the largest length keeps what it may need, no more.
    std::string falseSync = kFalseSync;
    // Offsets 8 and 9 are the low length bytes, so the claimed payload is 65535 bytes and the
    // claimed frame 65555.
    falseSync[8] = falseSync[9] = '\xFF';
    EXPECT_TRUE(Feed(helper, falseSync).empty());
    for (int i = 0; i < 40; ++i) {
        EXPECT_TRUE(Feed(helper, noise).empty());
        EXPECT_LE(helper.Buffered(), CKorvanMsgHelper::kMaxFrameSize);
    }
    // After 16 noise chunks 65552 bytes have arrived, three short of the claimed frame. The 17th
    // completes it, its CRC fails, and the rest is discarded as noise.
    EXPECT_LE(helper.Buffered(), 16u) << "the false sync was ruled out";
    EXPECT_EQ((std::vector<Frame>{{998, "ok"}}), Feed(helper, Packed(998, "ok")));
}

}  // namespace
