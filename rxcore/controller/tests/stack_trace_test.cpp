// The call-stack dumps, captured from standard output.
#include "controller/stack_trace.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <sstream>
#include <string>
#include <vector>

#include "testkit/output_capture.h"
#include "testkit/temp_dir.h"

namespace {

// The dump taken `depth` calls further down.
template <typename Dump>
[[gnu::noinline]] void Deep(int depth, Dump dump) {
    // Counts down to zero, so a depth of 40 puts 41 frames of this function beneath the dump,
    // while a depth of 0 puts only one there.
    if (depth == 0) {
        dump();
    } else {
        Deep(depth - 1, dump);
    }
    asm volatile("");  // no tail call: every level keeps its frame
}

// A symbolised frame: "<object>(<symbol>+<offset>) [<address>]".
bool IsFrame(const std::string& line) { return line.find("(") != std::string::npos && line.ends_with("]"); }

TEST(StackTrace, PrintsTheInnermostSixteenFramesOneALine) {
    // The shallow pass may print fewer lines than the limit. The deep pass has more frames than
    // the limit, so its line count must equal it exactly.
    for (const int depth : {0, 40}) {
        testkit::OutputCapture output(STDOUT_FILENO);
        Deep(depth, rxentry::print_stacktrace1);
        const std::vector<std::string> lines = testkit::SplitLines(output.Take());
        ASSERT_GE(lines.size(), 3U) << depth;
        EXPECT_LE(lines.size(), static_cast<size_t>(rxentry::kStackTraceFrames));
        if (depth > 0) {
            EXPECT_EQ(static_cast<size_t>(rxentry::kStackTraceFrames), lines.size()) << "deeper stacks are cut";
        }
        for (const std::string& line : lines) {
            EXPECT_TRUE(IsFrame(line)) << line;
            // The level mark is what tells the two dump functions apart here: the printing one
            // must leave it out, the logging one must put it on each line.
            EXPECT_EQ(std::string::npos, line.find("[E]")) << "printed, not logged: " << line;
        }
    }
}

TEST(StackTrace, LogsTheSameFramesAtErrorLevel) {
    testkit::OutputCapture output(STDOUT_FILENO);
    Deep(40, rxentry::print_stacktrace);
    const std::vector<std::string> lines = testkit::SplitLines(output.Take());
    ASSERT_EQ(static_cast<size_t>(rxentry::kStackTraceFrames), lines.size());
    for (const std::string& line : lines) {
        EXPECT_NE(std::string::npos, line.find("[E]")) << line;
        EXPECT_TRUE(IsFrame(line)) << line;
    }
}

void ExpectDefaultAction(int signal) {
    // The keyword struct is needed because a function of the same name hides the type. A null new
    // action makes the call a pure query.
    struct sigaction action {};
    ASSERT_EQ(0, sigaction(signal, nullptr, &action));
    EXPECT_EQ(SIG_DFL, action.sa_handler);
}

TEST(StackTrace, DumpOnASignalRestoresItsDefaultAction) {
    ASSERT_NE(SIG_ERR, std::signal(SIGUSR1, rxentry::dump_backtrace));
    testkit::OutputCapture output(STDOUT_FILENO);
    // raise returns only after the handler has run in this thread, so the whole dump is written
    // before the output is taken.
    ASSERT_EQ(0, raise(SIGUSR1));
    const std::vector<std::string> lines = testkit::SplitLines(output.Take());
    // Stops the test on too little output, since front() on an empty vector would be undefined.
    ASSERT_GE(lines.size(), 3U);
    EXPECT_NE(std::string::npos, lines.front().find("[E]"));
    EXPECT_TRUE(lines.front().ends_with("dump_backtrace on signal:" + std::to_string(SIGUSR1))) << lines.front();
    // The first line is the heading that names the signal, so it is not counted as a frame.
    EXPECT_LE(lines.size() - 1, static_cast<size_t>(rxentry::kStackTraceFrames));
    for (size_t frame = 1; frame < lines.size(); ++frame) {
        EXPECT_TRUE(IsFrame(lines[frame])) << lines[frame];
    }
    ExpectDefaultAction(SIGUSR1);
    // The statement runs in a child process, so the fatal signal does not end the test program
    // itself.
    EXPECT_EXIT(raise(SIGUSR1), ::testing::KilledBySignal(SIGUSR1), "") << "a second one ends the process";
}

}  // namespace
