// Command sending against the simulated board: framed commands on its
// command line, its answers handed back by the answer router on the
// channel's monitor thread.
#include "gnss/gnss_cmd_sender.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "board_rig.h"
#include "devutil/korvan_msg_helper.h"
#include "gnss/kvs_rsp_parser.h"
#include "gnss/unicore_rsp_parser.h"
#include "taskkit/unique_fd.h"
#include "testkit/clock_shift.h"
#include "testkit/output_capture.h"

namespace gnss_test {
namespace {

using Clock = std::chrono::steady_clock;
using testkit::OutputCapture;

// A retry count of 0 still means one write; the count covers only the repeats.
const CGnssCmd kUnlogall{"\r\nUNLOGALL COM2 \r\n", 0};

// A silent board therefore sees one write more than the number given here.
CGnssCmd WithRetry(int retry) { return {kUnlogall.text, retry}; }

Sim::Script Reply(Sim::Reply reply) {
    Sim::Script script;
    script.reply = reply;
    return script;
}

TEST(CGnssCmdSender, AnAnswerEndsTheWaitWhenItComes) {
    // The default tunables have a 3 s window. The lower bound below shows that the sender waited
    // for the delayed answer, and the upper one that it did not sit out the window.
    BoardRig rig(0, GnssSendTunables{});
    Sim::Script late;
    late.delay = 200ms;
    rig.sim.SetDefaultScript(late);
    const auto start = Clock::now();
    EXPECT_TRUE(rig.sender->SendCommand(&rig.uart, WithRetry(3), false));
    const auto took = Clock::now() - start;
    EXPECT_GE(took, 200ms);
    EXPECT_LT(took, 3s) << "the answer, not the window, ended the wait";
    EXPECT_EQ(1u, rig.Commands().size());
}

TEST(CGnssCmdSender, AnotherCommandsAnswerDoesNotEndTheWait) {
    BoardRig rig(0, GnssSendTunables{});
    Sim::Script other;
    other.answersFor = "UNLOGALL COM1";
    rig.sim.SetDefaultScript(other);
    // The scripted answer names COM1 and must be passed over. This thread sends the matching one
    // 300 ms after the command arrived, so a sender that accepted the first answer would return
    // before the lower bound. A failed assertion in here ends only the thread function, so the
    // join below still returns.
    std::thread board([&] {
        ASSERT_TRUE(rig.sim.WaitForJournal(1));
        std::this_thread::sleep_for(300ms);
        rig.sim.SendAnswer(Sim::MakerAnswer("UNLOGALL COM2", true));
    });
    const auto start = Clock::now();
    EXPECT_TRUE(rig.sender->SendCommand(&rig.uart, WithRetry(2), false));
    const auto took = Clock::now() - start;
    board.join();
    EXPECT_GE(took, 300ms);
    EXPECT_LT(took, 3s);
    EXPECT_EQ(1u, rig.Commands().size());
}

TEST(CGnssCmdSender, ARefusedCommandCountsAsAnswered) {
    BoardRig rig;
    rig.sim.SetDefaultScript(Reply(Sim::Reply::kError));
    OutputCapture out(STDOUT_FILENO);
    // True means that the board answered, not that it accepted the command. With four retries
    // allowed, the single journal entry shows that a refusal is not tried again.
    EXPECT_TRUE(rig.sender->SendCommand(&rig.uart, WithRetry(4), false));
    const std::string console = out.Take();
    EXPECT_EQ(1u, rig.Commands().size());
    EXPECT_EQ(1u, CountOf(console, "LogCmd--->: \r\nUNLOGALL COM2 \r\n")) << console;
    EXPECT_EQ(1u, CountOf(console, "LogResp<---: Input:UNLOGALL COM2\r\n<ERROR\r\n")) << console;
    EXPECT_EQ(1u, CountOf(console, "<----logRsp find")) << console;
}

TEST(CGnssCmdSender, AnAnswerInPiecesIsJoined) {
    BoardRig rig;
    Sim::Script pieces;
    pieces.pieces = 4;
    rig.sim.SetDefaultScript(pieces);
    EXPECT_TRUE(rig.sender->SendCommand(&rig.uart, WithRetry(2), false));
    // If the pieces were not joined, no answer would match, the window would run out and a retry
    // would make this 2.
    EXPECT_EQ(1u, rig.Commands().size());
}

TEST(CGnssCmdSender, UnicoreAnswersAreMatchedToo) {
    BoardRig rig(1, AnsweredTunables(), Sim::Family::kUnicore);
    // The two blanks are what the Unicore packer leaves for a missing port. The answer has to
    // match the command with them in it.
    EXPECT_TRUE(rig.sender->SendCommand(&rig.uart, {"\r\nMODE  ROVER\r\n", 2}, false));
    EXPECT_EQ(1u, rig.Commands().size());
}

// The one run in real time: a silent board costs the whole 3 s window.
TEST(CGnssCmdSender, SilenceWithoutRetryCountsAsSentAfterTheWholeWindow) {
    BoardRig rig(0, GnssSendTunables{});
    rig.sim.SetDefaultScript(Reply(Sim::Reply::kSilent));
    const auto start = Clock::now();
    // With no retries, a command that was written but not answered still returns true, so the
    // result alone cannot tell silence from an answer.
    EXPECT_TRUE(rig.sender->SendCommand(&rig.uart, WithRetry(0), false));
    EXPECT_GE(Clock::now() - start, 3s);
    EXPECT_EQ(1u, rig.Commands().size());
}

TEST(CGnssCmdSender, EveryTryOfASilentBoardIsWrittenAgain) {
    BoardRig rig(0, SilentTunables());
    rig.sim.SetDefaultScript(Reply(Sim::Reply::kSilent));
    OutputCapture out(STDOUT_FILENO);
    EXPECT_TRUE(rig.sender->SendCommand(&rig.uart, WithRetry(3), false));
    const std::string console = out.Take();
    // Three retries after the first write make four identical texts. Only the repeats carry a
    // Retry line, numbered from 1.
    EXPECT_EQ(std::vector<std::string>(4, kUnlogall.text), rig.Commands());
    for (const int n : {1, 2, 3}) {
        EXPECT_EQ(1u, CountOf(console, "Retry[" + std::to_string(n) + "]--->: ")) << console;
    }
}

TEST(CGnssCmdSender, ANegativeRetryCountWritesNothing) {
    BoardRig rig;
    EXPECT_FALSE(rig.sender->SendCommand(&rig.uart, WithRetry(-1), false));
    // Gives a stray write time to reach the simulator; without the pause the empty journal would
    // prove little.
    std::this_thread::sleep_for(50ms);
    EXPECT_TRUE(rig.Commands().empty());
}

TEST(CGnssCmdSender, TheStopFlagEndsWaitsAfterOneWrite) {
    BoardRig rig(0, GnssSendTunables{});
    rig.sim.SetDefaultScript(Reply(Sim::Reply::kSilent));
    // Set before any sending and not cleared by it, so it holds for both calls below. Each still
    // writes once: the command drops its five retries and the version query its second try, which
    // gives the two entries.
    rig.sender->SetSendStop(true);
    const auto start = Clock::now();
    EXPECT_TRUE(rig.sender->SendCommand(&rig.uart, WithRetry(5), false));
    EXPECT_EQ("", rig.sender->GetFwVer(&rig.uart));
    EXPECT_LT(Clock::now() - start, 3s);
    ASSERT_TRUE(rig.sim.WaitForJournal(2));
    EXPECT_EQ(2u, rig.Commands().size());
}

TEST(CGnssCmdSender, StoppingFromAnotherThreadEndsAPendingWait) {
    BoardRig rig(0, GnssSendTunables{});
    rig.sim.SetDefaultScript(Reply(Sim::Reply::kSilent));
    // Waiting for the journal first puts the stop after the write, while the sender is waiting for
    // its answer. Set earlier, it would only repeat the previous case.
    std::thread controller([&] {
        ASSERT_TRUE(rig.sim.WaitForJournal(1));
        rig.sender->SetSendStop(true);
    });
    const auto start = Clock::now();
    EXPECT_TRUE(rig.sender->SendCommand(&rig.uart, WithRetry(10), false));
    controller.join();
    EXPECT_LT(Clock::now() - start, 3s);
    EXPECT_EQ(1u, rig.Commands().size());
}

TEST(CGnssCmdSender, AClosedChannelFailsEveryTryWithAWriteError) {
    BoardRig rig;
    rig.uart.Close();
    OutputCapture out(STDOUT_FILENO);
    EXPECT_FALSE(rig.sender->SendCommand(&rig.uart, WithRetry(2), false));
    EXPECT_EQ("", rig.sender->GetFwVer(&rig.uart));
    const std::string console = out.Take();
    // Three tries from the command, one plus two retries, and two from the version query. Unlike
    // silence, a failed write makes the command return false.
    EXPECT_EQ(3u + 2u, CountOf(console, "write error")) << console;
}

// The command line as a bare channel that counts its reopenings. It stays
// out of the event monitor: a channel the monitor watches can be closed by
// the monitor's close event while another thread reopens it.
class BareLine : public CIoInterface {
public:
    // Opens at once, so the counter already stands at 1 when the constructor returns.
    explicit BareLine(const std::string& path) : path_(path) { Open(); }
    bool IsOpen() override { return static_cast<bool>(fd_); }
    int Open() override {
        ++opens;
        fd_ = aht::UniqueFd(open(path_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC));
        return IsOpen() ? 0 : -1;
    }
    int Close() override {
        ++closes;
        fd_.Close();
        return 0;
    }
    // Nothing is ever read from this line. That suits the test below, where the board stays
    // silent.
    int Read(char*, int) override { return -1; }
    int Write(const char* data, int length) override {
        // Reports the full length or -1, never a partial count.
        return IsOpen() && aht::WriteAll(fd_.get(), data, static_cast<size_t>(length)) ? length : -1;
    }
    int TimedRead(char*, int, unsigned long) override { return 0; }
    int TimedWrite(const char* data, int length, unsigned long) override { return Write(data, length); }
    int Flush(int) override { return 0; }

    int opens = 0;
    int closes = 0;

private:
    std::string path_;
    aht::UniqueFd fd_;
};

TEST(CGnssCmdSender, AChannelIsReopenedAfterTheNinthSilentTryWhenAsked) {
    for (const bool reset : {false, true}) {
        Sim sim;
        sim.SetDefaultScript(Reply(Sim::Reply::kSilent));
        CGnssCmdSenderImp sender(0, SilentTunables());
        BareLine line(sim.commandPath());
        // Drops the constructor's own open, so that only reopenings by the sender are counted.
        line.opens = 0;
        OutputCapture out(STDOUT_FILENO);
        // Ten retries give 11 writes, enough to pass the ninth try and carry on after the
        // reopening. Both rounds must show all 11, so the reset costs no command, and the channel
        // has to be open again at the end.
        EXPECT_TRUE(sender.SendCommand(&line, WithRetry(10), reset));
        const std::string console = out.Take();
        ASSERT_TRUE(sim.WaitForJournal(11));
        EXPECT_EQ(11u, sim.Commands(Sim::Line::kCommand).size());
        EXPECT_EQ(reset ? 1 : 0, line.closes);
        EXPECT_EQ(reset ? 1 : 0, line.opens);
        EXPECT_EQ(reset ? 1u : 0u, CountOf(console, "Reset IO--->: 9")) << console;
        EXPECT_TRUE(line.IsOpen());
    }
}

TEST(CGnssCmdSender, ANullChannelIsRefused) {
    CGnssCmdSenderImp sender(0);
    OutputCapture out(STDOUT_FILENO);
    EXPECT_FALSE(sender.SendCommand(nullptr, kUnlogall, false));
    EXPECT_EQ("", sender.GetFwVer(nullptr));
    // One message per call: the null check comes before the tries, so the version query does not
    // report it twice.
    EXPECT_EQ(2u, CountOf(out.Take(), "fail: io is null"));
}

TEST(CGnssCmdSender, CommandsTravelAsGood998Frames) {
    BoardRig rig;
    ASSERT_TRUE(rig.sender->SendCommand(&rig.uart, kUnlogall, false));
    ASSERT_NE("", rig.sender->GetFwVer(&rig.uart));
    const auto journal = rig.sim.Journal();
    ASSERT_EQ(2u, journal.size());
    for (const auto& entry : journal) {
        EXPECT_EQ(Sim::Line::kCommand, entry.line);
        EXPECT_EQ(Sim::Entry::Kind::kFrame, entry.kind) << "whole, with a good CRC";
        EXPECT_EQ(CGnssCmdSenderImp::kCommandMsgId, entry.msgId);
    }
    // The payload keeps its line ends inside the frame, so the text is compared exactly as the
    // caller gave it.
    EXPECT_EQ(kUnlogall.text, journal[0].bytes);
    EXPECT_EQ("LOG VERSIONA\r\n", journal[1].bytes);
}

TEST(CGnssCmdSender, TheVersionLineIsJoinedFromPiecesWithoutItsLineEnd) {
    BoardRig rig;
    Sim::Script pieces;
    pieces.pieces = 2;
    // The script is keyed by the command without its line end, and the answer arrives in two
    // parts.
    rig.sim.SetScript("LOG VERSIONA", pieces);
    const std::string version = rig.sender->GetFwVer(&rig.uart);
    std::string expected = Sim::VersionLine();
    // The simulator's line ends in two line-end characters, which the sender strips.
    expected.resize(expected.size() - 2);
    EXPECT_EQ(expected, version);
    // Both parsers read the same line but take different builds from it, so each has its own
    // expected constant.
    EXPECT_EQ(Sim::kVersionLineKvsBuild, CKvsRspParser::GetBuildVersion(version));
    EXPECT_EQ(Sim::kVersionLineUnicoreBuild, CUnicoreRspParser::GetBuildVersion(version));
}

TEST(CGnssCmdSender, AVersionQueryTriesTwiceOnASilentBoard) {
    BoardRig rig(0, SilentTunables());
    rig.sim.SetDefaultScript(Reply(Sim::Reply::kSilent));
    EXPECT_EQ("", rig.sender->GetFwVer(&rig.uart));
    // The version query takes no retry count from its caller; its two tries are built in.
    EXPECT_EQ(std::vector<std::string>(2, "LOG VERSIONA\r\n"), rig.Commands());
}

TEST(CGnssCmdSender, ASystemClockStepNeitherEndsNorStretchesTheWindow) {
    for (const long step : {3600L, -3600L}) {
        BoardRig rig(0, GnssSendTunables{std::chrono::milliseconds(400), std::chrono::milliseconds(100)});
        rig.sim.SetDefaultScript(Reply(Sim::Reply::kSilent));
        // The step comes only once the command has arrived, so it falls inside the 400 ms window.
        // A wait on the system clock would end early when that clock jumps an hour ahead, and last
        // an hour longer when it is set back. The two bounds below catch one case each.
        std::thread clock([&] {
            ASSERT_TRUE(rig.sim.WaitForJournal(1));
            testkit::ShiftSystemClock(step);
        });
        const auto start = Clock::now();
        EXPECT_TRUE(rig.sender->SendCommand(&rig.uart, WithRetry(0), false));
        const auto took = Clock::now() - start;
        clock.join();
        // Comes after the join, so the thread cannot shift the clock again, and the next round and
        // later tests start unshifted.
        testkit::ShiftSystemClock(0);
        EXPECT_GE(took, 400ms) << step;
        EXPECT_LT(took, 3s) << step;
    }
}

TEST(CGnssCmdSender, APlainSenderWritesTheTextOnItsOwnChannel) {
    Sim sim;
    auto uart = std::make_shared<CUart>(sim.dataPath());
    ASSERT_EQ(0, uart->Open());
    // This channel has no parser or router, so no answer can come back. The send returns true once
    // the short window has run out, as for any silent board.
    CGnssCmdSender bound(std::make_unique<CKvsRspParser>(), uart, SilentTunables());
    CGnssCmdSender unbound(std::make_unique<CKvsRspParser>(), SilentTunables());
    EXPECT_FALSE(unbound.SendCommand(kUnlogall, false));
    EXPECT_EQ("", unbound.GetFwVer());
    EXPECT_TRUE(bound.SendCommand(kUnlogall, false));
    ASSERT_TRUE(sim.WaitForJournal(1));
    const auto entry = sim.Journal().front();
    EXPECT_EQ(Sim::Line::kData, entry.line);
    EXPECT_EQ(Sim::Entry::Kind::kText, entry.kind);
    // Plain text on the data line, without a frame around it. The simulator journals the line
    // without its line ends, but the trailing blank stays.
    EXPECT_EQ("UNLOGALL COM2 ", entry.bytes);
}

TEST(CGnssCmdSender, WithoutAnAnswerParserAGoodWriteCountsAsSent) {
    Sim sim;
    CUart uart(sim.dataPath());
    ASSERT_EQ(0, uart.Open());
    // Without a parser there is nothing to match an answer against, so the sender neither waits
    // nor repeats. The default 3 s window makes any wait show in the bound below, and three
    // retries would show in the journal.
    CGnssCmdSender sender(nullptr, GnssSendTunables{});
    const auto start = Clock::now();
    EXPECT_TRUE(sender.SendCommand(&uart, WithRetry(3), false));
    EXPECT_LT(Clock::now() - start, 3s);
    ASSERT_TRUE(sim.WaitForJournal(1));
    EXPECT_EQ(1u, sim.Journal().size());
}

}  // namespace
}  // namespace gnss_test
