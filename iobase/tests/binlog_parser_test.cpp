/*
 * Runs the two binary log extractors, CGnssbParser and CUnicParser, over the same kinds of byte
 * stream and checks which frames they cut out. A RecordingParser acts as the extractor's owner and
 * keeps the frames by handler; Extract feeds the stream in pieces, and Handled picks the list of
 * the kind under test while checking that the other is empty. The parameterised tests run once for
 * each kind, and the last two cover a header byte that the kinds treat differently.
 */
#include "iobase/binlog_parser.h"

#include <gtest/gtest.h>

#include <vector>

#include "frame_builders.h"

namespace {

using iobase_test::Binlog;
using iobase_test::BinlogFrame;
using iobase_test::Bytes;
using iobase_test::FeedInPieces;
using iobase_test::RecordingParser;

// Feeds the stream to the extractor of the given kind; returns what reached
// each handler.
struct Handed {
    std::vector<Bytes> gnssb, unic;
};

Handed Extract(Binlog kind, const Bytes& stream, std::initializer_list<size_t> pieces = {4096}) {
    // Declared before the extractor, which reports to it through the pointer and so must not
    // outlive it.
    RecordingParser owner;
    if (kind == Binlog::kGnssb) {
        CGnssbParser extractor(&owner);
        FeedInPieces(extractor, stream, pieces);
    } else {
        CUnicParser extractor(&owner);
        FeedInPieces(extractor, stream, pieces);
    }
    EXPECT_TRUE(owner.rtcm3.empty() && owner.nmea.empty());
    return {owner.gnssb, owner.unic};
}

std::vector<Bytes> Handled(Binlog kind, const Handed& handed) {
    // Each kind reaches its own handler only.
    EXPECT_TRUE((kind == Binlog::kGnssb ? handed.unic : handed.gnssb).empty());
    return kind == Binlog::kGnssb ? handed.gnssb : handed.unic;
}

class BinlogParser : public testing::TestWithParam<Binlog> {};

TEST_P(BinlogParser, CutsFramesFedInAnyPieces) {
    const Bytes a = BinlogFrame(GetParam(), 42, Bytes(500, '\x21'));
    const Bytes empty = BinlogFrame(GetParam(), 43, "");
    // The stream opens with a stray sync beginning, has noise between the frames and ends in a
    // sync that never completes. None of these may cost a frame, even when fed byte by byte.
    const Bytes stream = "\xAA\xAA\x44" + a + "noise" + empty + "\xAA\x44";
    for (auto pieces : {std::initializer_list<size_t>{1}, {3, 100}, {4096}}) {
        EXPECT_EQ((std::vector<Bytes>{a, empty}), Handled(GetParam(), Extract(GetParam(), stream, pieces)));
    }
    // The sizes are 28 + 4 and 24 + 4 bytes, the header of each kind plus its CRC.
    EXPECT_EQ(GetParam() == Binlog::kGnssb ? 32u : 28u, empty.size()) << "header and CRC only";
}

TEST_P(BinlogParser, MessageLengthIsLimitedTo0x3E00) {
    // 0x3E00 is 15872 bytes of body, the last length accepted; one byte more and the frame is
    // dropped although it is otherwise well formed.
    const Bytes longest = BinlogFrame(GetParam(), 1, Bytes(0x3E00, '\x33'));
    EXPECT_EQ(std::vector<Bytes>{longest}, Handled(GetParam(), Extract(GetParam(), longest, {1000})));

    const Bytes tooLong = BinlogFrame(GetParam(), 1, Bytes(0x3E01, '\x33'));
    EXPECT_TRUE(Handled(GetParam(), Extract(GetParam(), tooLong)).empty());
}

TEST_P(BinlogParser, FrameFailingItsCrcIsRescannedForAnInnerFrame) {
    const Bytes inner = BinlogFrame(GetParam(), 7, "inner body");
    Bytes outer = BinlogFrame(GetParam(), 8, "xx" + inner + "yy");
    // Flipping a bit in the last CRC byte lets the outer frame fail only once it is complete. The
    // extractor must then go back over bytes it has already taken in to find the inner one.
    outer.back() ^= 0x40;
    const Bytes after = BinlogFrame(GetParam(), 9, "after");
    for (auto pieces : {std::initializer_list<size_t>{1}, {4096}}) {
        EXPECT_EQ((std::vector<Bytes>{inner, after}), Handled(GetParam(), Extract(GetParam(), outer + after, pieces)));
    }
    // A length field over the limit fails at once and the frame inside is found.
    const Bytes bogus = BinlogFrame(GetParam(), 8, "", 0x3E01).substr(0, GetParam() == Binlog::kGnssb ? 28 : 24);
    // Only the header with the false length is sent. Were that length believed, the inner frame
    // would be swallowed as body.
    EXPECT_EQ(std::vector<Bytes>{inner}, Handled(GetParam(), Extract(GetParam(), bogus + inner, {1})));
}

TEST_P(BinlogParser, IgnoresTheOtherKind) {
    const Binlog other = GetParam() == Binlog::kGnssb ? Binlog::kUnic : Binlog::kGnssb;
    EXPECT_TRUE(Handled(GetParam(), Extract(GetParam(), BinlogFrame(other, 1, "body"))).empty());
}

// The generator puts the kind's name into each test's name, so a failure shows which extractor it
// concerns.
INSTANTIATE_TEST_SUITE_P(Kinds, BinlogParser, testing::Values(Binlog::kGnssb, Binlog::kUnic),
                         [](const auto& info) { return std::string(iobase_test::SyncName(info.param)); });

TEST(CGnssbParser, NeedsTheHeaderLengthByte) {
    Bytes frame = BinlogFrame(Binlog::kGnssb, 1, "body");
    // 0x1D is 29, one more than the 28 bytes of this kind's header.
    frame[3] = 0x1D;
    EXPECT_TRUE(Extract(Binlog::kGnssb, frame).gnssb.empty());
}

TEST(CUnicParser, TakesAnyIdleTimeInTheFourthByte) {
    Bytes frame = BinlogFrame(Binlog::kUnic, 1, "body");
    frame[3] = 77;
    // The CRC covers the changed byte, so the old four bytes are cut off and a new one is computed
    // over the rest and appended, low byte first.
    frame = frame.substr(0, frame.size() - 4);
    iobase_test::AppendLe(frame, CUtil::Crc32(iobase_test::U8(frame), iobase_test::Len(frame)), 4);
    EXPECT_EQ(std::vector<Bytes>{frame}, Extract(Binlog::kUnic, frame).unic);
}

}  // namespace
