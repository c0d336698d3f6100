// The logged-in field book relays a rover's corrections between its command
// lines to rxcore in the sandbox, as an app relaying a caster from a phone
// does: no byte within a frame's claimed length runs as a line, a frame
// damaged on its way costs the lines past its claim nothing, a frame whose
// pieces a pause tore apart reaches the board whole, the app's line inside
// the pause too, and a beacon's null messages are frames like any other.
// What the simulated board received, the answers the field book got and
// what rxcore stored and logged tell.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <iostream>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "relayed_frames_sandbox.h"
#include "testkit/rtcm2_writer.h"
#include "testkit/rtcm3_msm_frame.h"

using namespace std::chrono_literals;

namespace {

using commands_test::Framed;
using commands_test::MarkedStream;
using testkit::FieldBookClient;

constexpr int kMarker = 1084;

class RelayedFrames : public commands_test::RelayedFramesSandbox {};

// The frame with its length field raised by `extra`: it claims that many
// bytes beyond its own, and its CRC fails.
std::string ClaimingMore(std::string frame, size_t extra) {
    const size_t length = ((static_cast<uint8_t>(frame[1]) & 3U) << 8 | static_cast<uint8_t>(frame[2])) + extra;
    frame[1] = static_cast<char>((frame[1] & ~3) | ((length >> 8) & 3));
    frame[2] = static_cast<char>(length);
    return frame;
}

// Frames each followed by CR LF and a line, a fifth of them with their
// length damaged (claiming a few bytes to hundreds more than they have):
// a line whose text begins within a damaged frame's claimed bytes is
// refused under its own name, never run; a whole frame within a claim ends
// it (its check shows the claim false), and every line past each claimed
// end is served; every whole frame reaches the board.
TEST_F(RelayedFrames, WithAFifthOfTheirLengthsDamagedTheLinesPastEachClaimAreServedAndEveryWholeFrameReachesTheBoard) {
    const auto book = RoverBook();
    ASSERT_TRUE(book);
    std::mt19937 random(5);
    std::vector<std::string> whole;
    std::vector<std::string> expected;
    std::string relayed;
    size_t claimedEnd = 0;  // where the last damaged frame's claim ends
    for (size_t i = 0; i < 60; ++i) {
        std::string frame = MarkedStream::Marker(kMarker, i);
        if (i % 5 == 2) {
            const size_t extra = 1 + random() % 300;
            claimedEnd = relayed.size() + frame.size() + extra;
            frame = ClaimingMore(frame, extra);
        } else {
            claimedEnd = std::min(claimedEnd, relayed.size());
            whole.push_back(frame);
        }
        const std::string line = "disk d" + std::to_string(i);
        relayed += frame + Framed(line);
        const size_t textAt = relayed.size() - line.size() - 2;
        expected.push_back("<disk-d" + std::to_string(i) + (textAt < claimedEnd ? " NG Damaged frame." : " NG"));
    }
    ASSERT_TRUE(book->Send(relayed));
    EXPECT_EQ(expected, Acks(*book, expected.size()));
    EXPECT_TRUE(ReachedTheBoard(whole)) << intake.Size() << " bytes reached the board";
}

// A frame in two writes 1.5 s apart, as a retransmission on a phone's
// cellular link leaves it, then a line: the frame reaches the board whole
// and the line is served.
TEST_F(RelayedFrames, AFrameInTwoWritesApartReachesTheBoard) {
    const auto book = RoverBook();
    ASSERT_TRUE(book);
    const std::string frame = MarkedStream::Marker(kMarker, 1);
    const size_t half = frame.size() / 2;
    ASSERT_TRUE(book->Send(Framed("disk first") + frame.substr(0, half)));
    std::this_thread::sleep_for(1500ms);
    ASSERT_TRUE(book->Send(frame.substr(half) + Framed("disk second")));
    EXPECT_EQ(std::vector<std::string>({"<disk-first NG", "<disk-second NG"}), Acks(*book, 2));
    EXPECT_TRUE(ReachedTheBoard({frame})) << intake.Size() << " bytes reached the board";
}

// A frame torn by a pause with the app's line between its pieces, as an app
// that polls while its NTRIP stream stalls mid-frame writes it: the line
// (a save) after the link went quiet, or right behind the first piece with
// the quiet behind it; the frame torn inside its first bytes or its middle.
// The frame reaches the board whole (the line's bytes are no part of it),
// the save is refused under its own name and stores nothing, and the app's
// line behind the frame's rest is served.
TEST_F(RelayedFrames, ALineWrittenInsideATornFramesPauseIsRefusedAndTheFrameReachesTheBoard) {
    const auto book = RoverBook();
    ASSERT_TRUE(book);
    constexpr auto kQuiet = 700ms;  // past the link's 0.4 s quiet
    constexpr auto kLineBeforeTheRest = 200ms;
    std::vector<std::string> frames;
    std::vector<std::string> expected;
    std::vector<std::string> answers;
    for (const bool quietFirst : {true, false}) {
        for (const size_t tornAt : {10U, 100U}) {
            const std::string round = std::to_string(frames.size());
            const std::string frame = testkit::Rtcm3MsmFrame(kMarker, 2000.0 + static_cast<double>(frames.size()), 200);
            frames.push_back(frame);
            const std::string save = Framed("debugcmd config INJP" + round + "=1");
            ASSERT_TRUE(book->Send(frame.substr(0, tornAt)));
            if (quietFirst) {
                std::this_thread::sleep_for(kQuiet);  // the stream's stall, not a wait for a state
                ASSERT_TRUE(book->Send(save));
                std::this_thread::sleep_for(kLineBeforeTheRest);
            } else {
                ASSERT_TRUE(book->Send(save));
                std::this_thread::sleep_for(kQuiet);
            }
            ASSERT_TRUE(book->Send(frame.substr(tornAt) + Framed("disk p" + round)));
            TakeArrived(*book, answers);
            expected.insert(expected.end(), {"<debugcmd-config NG Damaged frame.", "<disk-p" + round + " NG"});
        }
    }
    EXPECT_EQ(expected, AcksThrough(*book, expected.back(), answers));
    const auto stored = FieldBookSandbox::Settings();
    for (size_t round = 0; round < frames.size(); ++round) {
        EXPECT_FALSE(stored.contains("INJP" + std::to_string(round))) << "the save of round " << round << " ran";
    }
    EXPECT_EQ(0U, MissedByTheBoard(frames)) << "torn frames the board did not receive, of " << frames.size();
}

// A beacon's RTCM 2 stream relayed by the app: a message with data words,
// then a header-only null message (type 6, a beacon's filler) with the
// app's line right behind it, round after round. Every message reaches the
// board, the null ones too, and every line is served.
TEST_F(RelayedFrames, ABeaconsNullFramesReachTheBoardAndTheLineRightBehindOneIsServed) {
    const auto book = RoverBook();
    ASSERT_TRUE(book);
    testkit::Rtcm2Writer beacon;
    std::vector<std::string> messages;
    std::vector<std::string> expected;
    std::vector<std::string> answers;
    for (uint32_t round = 0; round < 12; ++round) {
        const uint32_t zCount = 100 + round;
        const std::string data =
            beacon.Words(testkit::Rtcm2Message(9, {0x1A2B3C + round, 0x445566, 0x778899}, 0x123, zCount));
        const std::string null = beacon.Words(testkit::Rtcm2Message(6, {}, 0x123, zCount));
        messages.insert(messages.end(), {data, null});
        ASSERT_TRUE(book->Send(data + null + Framed("disk b" + std::to_string(round))));
        TakeArrived(*book, answers);
        expected.push_back("<disk-b" + std::to_string(round) + " NG");
    }
    EXPECT_EQ(expected, AcksThrough(*book, expected.back(), answers));
    EXPECT_EQ(0U, MissedByTheBoard(messages)) << "messages the board did not receive, of " << messages.size()
                                              << " (every second one a null message)";
}

class RelayedFramesOnEachLink : public commands_test::RelayedFramesSandbox,
                                public testing::WithParamInterface<commands_test::BookLink> {};

// Behind a frame whose length was damaged to claim up to each byte of the
// app's next line, `note abcgnssrst` (the claim ending right before `gnssrst`
// among them), and a little past it: nothing of the line's text runs as a
// line of its own, so no board reset; the line is answered under `note` at
// most, and the app's line behind it is served.
TEST_P(RelayedFramesOnEachLink, ACommandWordInsideTheAppsTextNeverRunsWhateverADamagedLengthClaims) {
    const auto book = RoverBook(GetParam());
    ASSERT_TRUE(book);
    const std::string note = Framed("note abcgnssrst");
    size_t misanswered = 0;
    for (size_t extra = 1; extra <= note.size() + 2; ++extra) {
        const std::string last = "<disk-g" + std::to_string(extra) + " NG";
        const std::string frame = ClaimingMore(MarkedStream::Marker(kMarker, 500 + extra), extra);
        ASSERT_TRUE(book->Send(frame + note + Framed("disk g" + std::to_string(extra))));
        const std::vector<std::string> acks = AcksThrough(*book, last);
        const bool noteAtMost = acks.size() == 1 || (acks.size() == 2 && acks[0].starts_with("<note-abcgnssrst "));
        misanswered += acks.back() == last && noteAtMost ? 0 : 1;
        EXPECT_TRUE(acks.back() == last && noteAtMost)
            << "claiming " << extra << " bytes more: " << testing::PrintToString(acks);
    }
    EXPECT_EQ(0U, LoggedSinceLogin("[ACK]: <gnssrst OK")) << "board resets";
    EXPECT_EQ(0U, LoggedSinceLogin("Device Mode Set to")) << "mode switches";
    std::cout << misanswered << " of " << note.size() + 2 << " claims answered otherwise, "
              << LoggedSinceLogin("[ACK]: <gnssrst OK") << " board resets\n";
}

INSTANTIATE_TEST_SUITE_P(Sandbox, RelayedFramesOnEachLink,
                         testing::Values(commands_test::BookLink::kWifi, commands_test::BookLink::kSerial),
                         commands_test::BookLinkName);

}  // namespace
