// The lines that what a channel's peer sends causes, one for each frame,
// pass the channel's own budget whoever the peer is: a flood leaves a burst
// and one line that counts the rest, and honest rates are logged whole.

#include "iobase/data_lines.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <numeric>
#include <regex>
#include <string>
#include <vector>

#include "channel_test_util.h"
#include "frame_builders.h"
#include "iobase/kvns_parser.h"
#include "iobase/rtk_types.h"
#include "testkit/output_capture.h"
#include "testkit/recording_router.h"

using iobase_test::CountOf;
using iobase_test::SocketChannel;
using testkit::OutputCapture;
using testkit::RecordingRouter;

namespace {

using Clock = CDataLines::Clock;

const std::string kFrame = iobase_test::Rtcm3Frame(iobase_test::Rtcm3Payload(1074, 40));
const std::string kFrameLine = "[RTCM3]<dev-12>";

// The lines that count what was left out of a channel's: the numbers they
// tell.
std::vector<long> LeftOutTold(const std::string& console, const std::string& channel) {
    const std::regex told("Lines of what " + channel + " sent: ([0-9]+) lines left out");
    std::vector<long> counts;
    for (auto line = std::sregex_iterator(console.begin(), console.end(), told); line != std::sregex_iterator();
         ++line) {
        counts.push_back(std::stol((*line)[1]));
    }
    return counts;
}

// A peer logged in sends thousands of frames at once: every frame goes on,
// the channel logs the burst of its budget (and what the budget gained
// back meanwhile), and one line counts the rest once the channel is gone
// (one a second at most while the flood lasts).
TEST(DataLines, AFloodOfFramesLeavesTheBurstAndOneLineThatCountsTheRest) {
    constexpr size_t kFrames = 5000;
    std::string flood;
    for (size_t i = 0; i < kFrames; ++i) {
        flood += kFrame;
    }
    OutputCapture out(STDOUT_FILENO);
    const auto began = Clock::now();
    size_t routed = 0;
    {
        RecordingRouter router;
        SocketChannel channel("FieldBook", false);
        channel.MsgRouter(&router);
        channel.MsgParser(new CKvnsParser(DEVT_BLUE));
        channel.Dispatch(flood.data(), static_cast<int>(flood.size()));
        routed = router.Messages().size();
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - began).count();
    const std::string console = out.Take();
    EXPECT_EQ(kFrames, routed) << "every frame goes on";
    const size_t logged = CountOf(console, kFrameLine);
    const CLineBudget::Limits limits = CDataLines::kLimits;
    EXPECT_GE(logged, limits.burst);
    EXPECT_LE(static_cast<double>(logged), limits.burst + limits.perSecond * seconds + 1);
    const std::vector<long> told = LeftOutTold(console, R"(FieldBook\[7\])");
    EXPECT_EQ(static_cast<long>(kFrames - logged), std::accumulate(told.begin(), told.end(), 0L)) << console;
    EXPECT_GE(1 + seconds, static_cast<double>(told.size())) << "a line counts them, once a second at most";
    EXPECT_EQ(told.size(), CountOf(console, "lines left out"));
}

// Time as the test sets it.
struct TestClock {
    Clock::time_point now = Clock::now();
    CDataLines::Now Source() {
        return [this] { return now; };
    }
};

// Frames a second, as a base or the board sends them, for minutes: every
// frame has its line and nothing is left out.
TEST(DataLines, HonestRatesAreLoggedWhole) {
    struct Case {
        const char* what;
        int devt;
        int framesPerEpoch;
        int epochsPerSecond;
        CLineBudget::Limits limits;
    };
    const Case cases[] = {
        {"a base's corrections over the radio, eight frames at 1 Hz", DEVT_RADIO, 8, 1, CDataLines::kLimits},
        {"a base's corrections over a link, five frames at 3 Hz", DEVT_NET, 5, 3, CDataLines::kLimits},
        {"a field book's corrections, twenty frames at 1 Hz", DEVT_BLUE, 20, 1, CDataLines::kLimits},
        {"the board's logs and corrections, three at 20 Hz", DEVT_GNSS, 3, 20, CDataLines::kBoardLimits},
    };
    constexpr int kSeconds = 300;
    for (const Case& c : cases) {
        TestClock clock;
        CKvnsParser parser(c.devt);
        parser.SetDataLines(std::make_shared<CDataLines>("test", c.limits, clock.Source()));
        std::string epoch;
        for (int i = 0; i < c.framesPerEpoch; ++i) {
            epoch += kFrame;
        }
        OutputCapture out(STDOUT_FILENO);
        for (int i = 0; i < kSeconds * c.epochsPerSecond; ++i) {
            clock.now += std::chrono::milliseconds(1000 / c.epochsPerSecond);
            parser.PutData(epoch.data(), static_cast<int>(epoch.size()));
            while (parser.GetMsg()) {
            }
        }
        const std::string console = out.Take();
        EXPECT_EQ(static_cast<size_t>(kSeconds * c.epochsPerSecond * c.framesPerEpoch),
                  CountOf(console, "<dev-" + std::to_string(c.devt) + ">"))
            << c.what;
        EXPECT_EQ(0U, CountOf(console, "left out")) << c.what;
    }
}

// A worker's line about a message counts against the channel the message
// came from: none while the channel logs none of its own, and within the
// budget it shares with the parser. A message made inside the program has
// no channel's lines: its lines are whole.
TEST(DataLines, AMessagesLinesAreItsChannels) {
    RecordingRouter router;
    SocketChannel channel("peer", false);
    channel.MsgRouter(&router);
    channel.Dispatch("raw", 3);
    const std::shared_ptr<CMsg> routed = router.Messages().at(0).msg;
    channel.SetOwnLinesLogged(false);
    EXPECT_FALSE(routed->LinePasses()) << "not logged in";
    channel.SetOwnLinesLogged(true);
    size_t passed = 0;
    while (passed < 10000 && routed->LinePasses()) {
        ++passed;
    }
    EXPECT_LT(passed, 10000U) << "the channel's budget runs out";
    EXPECT_GE(passed, CDataLines::kLimits.burst);
    EXPECT_FALSE(channel.DataLines()->Admit()) << "one budget for the channel and its messages";

    const CMsg inside(DEVT_GNSS, 0);
    EXPECT_TRUE(inside.LinePasses());
    EXPECT_EQ(std::string(300, 'x'), inside.PassLine(std::string(300, 'x')).value_or("(left out)"));
}

}  // namespace
