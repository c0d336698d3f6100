// The logged-in field book relays frames back to back as a steady trickle,
// a few bytes every 20 ms with no pause anywhere, as an app relaying a slow
// caster writes what it reads, to a rover in the sandbox. Each frame
// arrives within 1.6 s of its lead byte, so none is ever cut short for
// being slow: every frame reaches the board, and rxcore's log tells of no
// frame short when its link went quiet.

#include <gtest/gtest.h>

#include <chrono>
#include <iostream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "relayed_frames_sandbox.h"
#include "testkit/rtcm3_msm_frame.h"

using namespace std::chrono_literals;

namespace {

using commands_test::Clock;
using commands_test::Framed;

struct Trickle {
    const char* name;
    size_t bytesPerWrite;  // every 20 ms
};

constexpr Trickle kTrickles[] = {{"FiveKBps", 100}, {"OneKBps", 20}, {"HalfKBps", 10}};
constexpr auto kWriteEvery = 20ms;
constexpr size_t kShortestFrame = 60;
constexpr size_t kLongestFrame = 400;  // 0.8 s at 500 B/s

// A write of the trickle that came this late behind the one before lets the
// link go quiet (0.4 s) for real: the test's own thread stalled.
constexpr auto kStall = 350ms;

// How many frames a run relays: some 10 s of the trickle in the suite,
// RX_TRICKLED_FRAMES by hand (600 in the goal's runs).
size_t FrameCount(const Trickle& trickle) {
    constexpr size_t kSeconds = 10;
    const size_t bytesPerSecond = trickle.bytesPerWrite * (1000ms / kWriteEvery);
    return commands_test::CountAsked("RX_TRICKLED_FRAMES",
                                     kSeconds * bytesPerSecond * 2 / (kShortestFrame + kLongestFrame));
}

class TrickledFrames : public commands_test::RelayedFramesSandbox, public testing::WithParamInterface<Trickle> {};

TEST_P(TrickledFrames, EveryFrameReachesTheBoardAndNoneIsTakenForCutShort) {
    const auto book = RoverBook();
    ASSERT_TRUE(book);
    std::mt19937 random(20);
    std::vector<std::string> frames;
    std::string stream;
    for (size_t i = 0; i < FrameCount(GetParam()); ++i) {
        const size_t size = kShortestFrame + random() % (kLongestFrame - kShortestFrame + 1);
        frames.push_back(testkit::Rtcm3MsmFrame(1084, 3000.0 + static_cast<double>(i), size));
        stream += frames.back();
    }
    const auto began = Clock::now();
    size_t stalls = 0;
    auto last = began;
    auto due = began;
    std::vector<std::string> answersSoFar;  // read as they come, as an app does
    for (size_t at = 0; at < stream.size(); at += GetParam().bytesPerWrite, due += kWriteEvery) {
        std::this_thread::sleep_until(due);
        const auto now = Clock::now();
        stalls += now - last > kStall ? 1 : 0;
        last = now;
        ASSERT_TRUE(book->Send(std::string_view(stream).substr(at, GetParam().bytesPerWrite)));
        TakeArrived(*book, answersSoFar);
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - began).count();
    ASSERT_TRUE(book->Send(Framed("disk end")));
    EXPECT_EQ(std::vector<std::string>{"<disk-end NG"}, AcksThrough(*book, "<disk-end NG", answersSoFar));
    const size_t missed = MissedByTheBoard(frames);
    EXPECT_EQ(0U, missed) << "frames the board did not receive, of " << frames.size();
    const size_t damaged = LoggedSinceLogin("[DAMAGED]");
    EXPECT_LE(damaged, stalls) << "frames taken for cut short, beyond the test's own stalls";
    std::cout << GetParam().name << ": " << frames.size() << " frames, " << stream.size() << " bytes in " << seconds
              << " s; " << missed << " missed by the board, " << damaged << " [DAMAGED] warnings, "
              << LoggedSinceLogin("[TORN]") << " frames read as torn, " << stalls << " stalls of the test's writes\n";
}

INSTANTIATE_TEST_SUITE_P(Sandbox, TrickledFrames, testing::ValuesIn(kTrickles),
                         [](const testing::TestParamInfo<Trickle>& info) { return std::string(info.param.name); });

}  // namespace
