// The lines that what a channel's peer sends causes pass the channel's own
// budget whoever the peer is, each frame's as one: a flood leaves a burst
// and one line that counts the rest, and honest rates are logged whole.

#include "iobase/data_lines.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <numeric>
#include <regex>
#include <string>
#include <vector>

#include "channel_test_util.h"
#include "devutil/korvan_msg_helper.h"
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

// The corrections of the heaviest honest streams, and the board's output,
// for minutes, each frame with its parser's line and a worker's line about
// its message (the write into the board): every line logged, nothing left
// out.
TEST(DataLines, HonestRatesAreLoggedWhole) {
    struct Case {
        const char* what;
        int devt;
        int framesPerEpoch;
        int epochsPerSecond;
        int blockFrames;  // ephemeris frames with the first epoch of every tenth second
        CLineBudget::Limits limits;
    };
    const Case cases[] = {
        {"twelve frames at 1 Hz with a block of 120 ephemeris frames", DEVT_NET, 12, 1, 120, CDataLines::kLimits},
        {"six frames at 5 Hz", DEVT_BLUE, 6, 5, 0, CDataLines::kLimits},
        {"twelve frames at 1 Hz with blocks, over the radio", DEVT_RADIO, 12, 1, 120, CDataLines::kLimits},
        {"the board's logs and corrections, four at 20 Hz", DEVT_GNSS, 4, 20, 0, CDataLines::kBoardLimits},
    };
    constexpr int kSeconds = 300;
    const std::string ephemeris = iobase_test::Rtcm3Frame(iobase_test::Rtcm3Payload(1019, 61));
    for (const Case& c : cases) {
        TestClock clock;
        CKvnsParser parser(c.devt);
        parser.SetDataLines(std::make_shared<CDataLines>("test", c.limits, clock.Source()));
        std::string epoch;
        for (int i = 0; i < c.framesPerEpoch; ++i) {
            epoch += kFrame;
        }
        std::string block;
        for (int i = 0; i < c.blockFrames; ++i) {
            block += ephemeris;
        }
        OutputCapture out(STDOUT_FILENO);
        size_t frames = 0;
        size_t written = 0;
        for (int i = 0; i < kSeconds * c.epochsPerSecond; ++i) {
            clock.now += std::chrono::milliseconds(1000 / c.epochsPerSecond);
            const std::string bytes = i % (10 * c.epochsPerSecond) == 0 ? epoch + block : epoch;
            parser.PutData(bytes.data(), static_cast<int>(bytes.size()));
            while (const auto msg = parser.GetMsg()) {
                ++frames;
                written += msg->LinePasses() ? 1 : 0;
            }
        }
        const std::string console = out.Take();
        EXPECT_EQ(frames, CountOf(console, "<dev-" + std::to_string(c.devt) + ">")) << c.what;
        EXPECT_EQ(frames, written) << c.what;
        EXPECT_EQ(0U, CountOf(console, "left out")) << c.what;
    }
}

// What one frame causes is logged or left out as one: a worker's lines
// about its message, and about a message made from its data, follow the
// decision of the frame's own line; a maker's frame that arrives a byte at
// a time has one line that tells its length. Frames beyond the budget leave
// out all their lines, and the count tells each.
TEST(DataLines, AFramesLinesAreLoggedOrLeftOutAsOne) {
    std::string maker;
    const std::string payload(100, 'p');
    CKorvanMsgHelper::Pack(payload.data(), static_cast<unsigned>(payload.size()), 11, maker);
    TestClock clock;
    CKvnsParser parser(DEVT_BLUE);
    parser.SetDataLines(std::make_shared<CDataLines>("test", CDataLines::kLimits, clock.Source()));
    constexpr size_t kFrames = 400;
    OutputCapture out(STDOUT_FILENO);
    size_t passed = 0;
    for (size_t i = 0; i < kFrames; ++i) {
        for (const char byte : maker) {
            parser.PutData(&byte, 1);
        }
        const auto msg = parser.GetMsg();
        ASSERT_TRUE(msg);
        CMsg derived(0, 0);
        derived.TakeLinesOf(*msg);
        const bool logged = msg->LinePasses();
        EXPECT_EQ(logged, msg->LinePasses()) << "frame " << i;
        EXPECT_EQ(logged, derived.LinePasses()) << "frame " << i;
        passed += logged ? 1 : 0;
    }
    parser.SetDataLines(std::make_shared<CDataLines>("other"));  // the last of the lines lets go
    const std::string console = out.Take();
    EXPECT_EQ(passed, CountOf(console, "[KVSMSG]<dev-12>")) << "the frames whose lines were logged";
    EXPECT_EQ(passed, CountOf(console, "GET BTMSG LEN")) << "one length line each";
    EXPECT_GT(passed, 0U);
    EXPECT_LT(passed, kFrames) << "the budget ran out";
    const std::vector<long> told = LeftOutTold(console, "test");
    // Each frame left out: its two lines, and the three asked for above.
    EXPECT_EQ(static_cast<long>((kFrames - passed) * 5), std::accumulate(told.begin(), told.end(), 0L));
}

// A message's lines are its channel's: none while the channel logs none of
// its own, and within the budget it shares with the parser. A message made
// inside the program has no channel's lines: its lines are whole.
TEST(DataLines, AMessagesLinesAreItsChannels) {
    RecordingRouter router;
    SocketChannel channel("peer", false);
    channel.MsgRouter(&router);
    channel.SetOwnLinesLogged(false);
    channel.Dispatch("raw", 3);
    EXPECT_FALSE(router.Messages().at(0).msg->LinePasses()) << "not logged in";
    channel.SetOwnLinesLogged(true);
    constexpr size_t kMessages = 1000;
    for (size_t i = 0; i < kMessages; ++i) {
        channel.Dispatch("raw", 3);
    }
    size_t passed = 0;
    for (const auto& routed : router.Messages()) {
        passed += routed.msg->LinePasses() ? 1 : 0;
    }
    EXPECT_LT(passed, kMessages) << "the channel's budget runs out";
    EXPECT_GE(passed, CDataLines::kLimits.burst);
    EXPECT_FALSE(channel.DataLines()->Admit()) << "one budget for the channel and its messages";

    const CMsg inside(DEVT_GNSS, 0);
    EXPECT_TRUE(inside.LinePasses());
    EXPECT_EQ(std::string(300, 'x'), inside.PassLine(std::string(300, 'x')).value_or("(left out)"));
}

}  // namespace
