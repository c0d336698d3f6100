// The logged-in field book relays a rover's corrections between its command
// lines to rxcore in the sandbox, as an app relaying a caster from a phone
// does: frames damaged on their way cost the lines behind them nothing, and
// a frame whose pieces a pause tore apart reaches the board whole. What the
// simulated board received and the answers the field book got tell.

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "relayed_frames_sandbox.h"

using namespace std::chrono_literals;

namespace {

using commands_test::Framed;
using commands_test::MarkedStream;
using testkit::FieldBookClient;

constexpr int kMarker = 1084;

class RelayedFrames : public commands_test::RelayedFramesSandbox {};

// Frames each followed by CR LF and a line, a fifth of them with their
// length damaged (claiming a few bytes to hundreds more than they have):
// every line is served, none refused, and every whole frame reaches the
// board.
TEST_F(RelayedFrames, WithAFifthOfTheirLengthsDamagedEveryLineIsServedAndEveryWholeFrameReachesTheBoard) {
    const auto book = RoverBook();
    ASSERT_TRUE(book);
    std::mt19937 random(5);
    std::vector<std::string> whole;
    std::vector<std::string> expected;
    std::string relayed;
    for (size_t i = 0; i < 60; ++i) {
        std::string frame = MarkedStream::Marker(kMarker, i);
        if (i % 5 == 2) {
            const int length = ((static_cast<uint8_t>(frame[1]) & 3) << 8 | static_cast<uint8_t>(frame[2])) + 1 +
                               static_cast<int>(random() % 300);
            frame[1] = static_cast<char>((frame[1] & ~3) | ((length >> 8) & 3));
            frame[2] = static_cast<char>(length);
        } else {
            whole.push_back(frame);
        }
        const std::string line = "disk d" + std::to_string(i);
        relayed += frame + Framed(line);
        expected.push_back("<disk-d" + std::to_string(i) + " NG");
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

}  // namespace
