/*
 * Feeds hand-made byte streams through CCmrParser and compares the packets its owner receives with
 * the expected ones. Each Extract call builds a new parser and recorder, so no half-read packet
 * carries over from one case to the next. The streams are cut into pieces of several sizes, since
 * the result must not depend on where a read ends.
 */
#include "iobase/cmr_parser.h"

#include <gtest/gtest.h>

#include <vector>

#include "frame_builders.h"

namespace {

using iobase_test::Bytes;
using iobase_test::CmrPacket;
using iobase_test::FeedInPieces;
using iobase_test::RecordingParser;

std::vector<Bytes> Extract(const Bytes& stream, std::initializer_list<size_t> pieces = {4096}) {
    RecordingParser owner;
    CCmrParser extractor(&owner);
    FeedInPieces(extractor, stream, pieces);
    return owner.cmr;
}

// What the extractor hands on: the packet without checksum and ETX.
Bytes Handed(const Bytes& packet) { return packet.substr(0, packet.size() - 2); }

TEST(CCmrParser, HandsOnPacketsWithoutChecksumAndEtx) {
    const Bytes obs = CmrPacket(0x93, Bytes(200, '\x7E'));
    const Bytes ref = CmrPacket(0x94, "");
    // The data is nothing but STX bytes, as many as a one-byte length can announce, so a parser
    // that restarted on an STX inside the data would lose this packet.
    const Bytes longest = CmrPacket(0x93, Bytes(255, '\x02'));
    const Bytes stream = "xx" + obs + ref + "\x03" + longest;
    for (auto pieces : {std::initializer_list<size_t>{1}, {2, 9}, {4096}}) {
        EXPECT_EQ((std::vector<Bytes>{Handed(obs), Handed(ref), Handed(longest)}), Extract(stream, pieces));
    }
    // Without data, STX, status, type and length are left.
    EXPECT_EQ(4u, Handed(ref).size());
}

TEST(CCmrParser, FramingRules) {
    const Bytes good = CmrPacket(0x93, "data");
    Bytes badSum = good;
    badSum[badSum.size() - 2] ^= 1;
    Bytes noEtx = good;
    noEtx.back() = '\x04';
    const struct {
        const char* what;
        Bytes stream;
        std::vector<Bytes> handed;
    } cases[] = {
        {"status 0x01", CmrPacket(0x93, "data", 0x01), {}},
        {"type 0x95", CmrPacket(0x95, "data"), {}},
        {"bad checksum", badSum, {}},
        {"no ETX even with a good checksum", noEtx, {}},
        {"repeated STX before the status", "\x02\x02" + good, {Handed(good)}},
        {"STX in place of the type is skipped", Bytes("\x02\x00\x02", 3) + good.substr(2), {Handed(good)}},
        {"the byte after a missing ETX is not a new start", noEtx + good, {Handed(good)}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.handed, Extract(c.stream, {1})) << c.what;
    }
}

}  // namespace
