/*
 * Feeds byte streams to CNmeaParser in pieces of various sizes and compares the sentences that a
 * RecordingParser receives from it. Accepted sentences arrive from their first character through
 * the checksum, without CR LF, however the stream was cut. Malformed ones are dropped without an
 * error, and the parser must pick up again at the next start character.
 */
#include "iobase/nmea_parser.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "frame_builders.h"

namespace {

using iobase_test::Bytes;
using iobase_test::FeedInPieces;
using iobase_test::NmeaSentence;
using iobase_test::RecordingParser;

std::vector<Bytes> Extract(const Bytes& stream, std::initializer_list<size_t> pieces = {4096}) {
    RecordingParser owner;
    CNmeaParser extractor(&owner);
    FeedInPieces(extractor, stream, pieces);
    return owner.nmea;
}

TEST(CNmeaParser, HandsOnCheckedSentencesWithoutLineEnd) {
    // The checksum is written out here, so this sentence does not depend on the NmeaSentence
    // builder.
    const Bytes gga = "$GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,*47";
    const Bytes reply = NmeaSentence('#', "BESTPOSA,COM1,0;SOL_COMPUTED");
    const Bytes ack = NmeaSentence('<', "OK,x", true);
    const Bytes stream = "noise" + gga + "\r\n" + reply + "\r\n" + ack + "\r\n";
    for (auto pieces : {std::initializer_list<size_t>{1}, {30}, {4096}}) {
        EXPECT_EQ((std::vector<Bytes>{gga, reply, ack}), Extract(stream, pieces));
    }
}

TEST(CNmeaParser, RefusesMalformedSentences) {
    const Bytes good = NmeaSentence('$', "GPRMC,1");
    Bytes badSum = good;
    // Swaps the last digit for another valid hex digit, so that only the value of the checksum is
    // wrong.
    badSum.back() = badSum.back() == '0' ? '1' : '0';
    // An empty list means nothing is handed on. "$GPRMC,1*" is nine characters, so substr(0, 9)
    // keeps the star and "G0" takes the place of the checksum.
    const struct {
        const char* what;
        Bytes stream;
        std::vector<Bytes> handed;
    } cases[] = {
        {"lower-case address", NmeaSentence('$', "gprmc,1"), {}},
        {"one-letter address", NmeaSentence('$', "G,1"), {}},
        {"nine-letter address", NmeaSentence('$', "ABCDEFGHI,1"), {}},
        {"eight-letter address", NmeaSentence('$', "ABCDEFGH,1"), {NmeaSentence('$', "ABCDEFGH,1")}},
        {"wrong checksum", badSum, {}},
        {"non-hex checksum", NmeaSentence('$', "GPRMC,1").substr(0, 9) + "G0", {}},
        {"control byte in the body", NmeaSentence('$', "GPRMC,a\tb"), {}},
        {"a dollar restarts", "$GPGG" + good, {good}},
        {"a dollar in the checksum restarts", good.substr(0, good.size() - 1) + good, {good}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.handed, Extract(c.stream, {1})) << c.what;
    }
}

TEST(CNmeaParser, SentencesReachAtMost480CharactersBeforeTheStar) {
    const Bytes longest = NmeaSentence('$', "GPTXT," + Bytes(472, 'a'));  // "*" is character 480
    ASSERT_EQ(480u, longest.find('*') + 1);
    // One more 'a' moves the star to character 481. The longest valid sentence follows directly,
    // so the parser must also recover from the overlong one.
    const Bytes tooLong = NmeaSentence('$', "GPTXT," + Bytes(473, 'a'));
    EXPECT_EQ((std::vector<Bytes>{longest}), Extract(tooLong + longest));
}

}  // namespace
