/*
 * Checks where a line goes when its name is empty or not registered, how the console shows it, and
 * that long messages arrive whole through log. The tests catch standard output or read a log file
 * in a temporary folder, and match the head of a line with kLineHead because its time and thread
 * id vary.
 */
#include <gtest/gtest.h>

#include "log_test_util.h"
#include "testkit/output_capture.h"
#include "testkit/temp_dir.h"

using testkit::OutputCapture;

namespace {

TEST(LogCall, UnregisteredNameGoesToTheConsoleWithoutLevelFilter) {
    OutputCapture out(STDOUT_FILENO);
    // Trace is the lowest level, so a line shown here shows that nothing is filtered.
    logger_helper::log("NOBODY", Here(), logger_helper::OUT_TRACE, "trace %s", "shown");
    // With an empty location the console leaves the brackets out; a file logger writes "[:,]"
    // instead.
    logger_helper::logBuffer("", {}, logger_helper::OUT_CRITICAL, "bare");
    auto lines = Lines(out.Take());
    ASSERT_EQ(2u, lines.size());
    EXPECT_TRUE(std::regex_match(lines[0], std::regex(kLineHead + R"(\[T\] \[source\.cpp:88,Func\] trace shown)")))
        << lines[0];
    EXPECT_TRUE(std::regex_match(lines[1], std::regex(kLineHead + R"(\[C\] bare)"))) << lines[1];
}

TEST(LogCall, ConsoleLineReducesAPathWithoutSlashToItself) {
    OutputCapture out(STDOUT_FILENO);
    logger_helper::LogConsole({"plain.cpp", 7, "Fn"}, logger_helper::OUT_ERROR, "x");
    std::string text = out.Take();
    EXPECT_NE(std::string::npos, text.find("> [E] [plain.cpp:7,Fn] x\n")) << text;
}

TEST(LogCall, EmptyNameGoesToTheConsoleEvenWithLoggersRegistered) {
    testkit::TempDir dir;
    logger_helper handle("");
    // A registered logger must not pick up lines sent under the empty name.
    logger_helper other("REG");
    ASSERT_EQ(1, other.Init((dir / "f.log").c_str(), 1 << 20, 1, 0, logger_helper::OUT_FILE, 0));
    OutputCapture out(STDOUT_FILENO);
    logger_helper::log("", Here(), logger_helper::OUT_DEBUG, "console");
    EXPECT_NE(std::string::npos, out.Take().find("[D] [source.cpp:88,Func] console"));
}

TEST(LogCall, MessagesBeyondTheStackBufferArriveWhole) {
    // With its closing null, a text of 511 characters takes 512 bytes and one of 512 takes 513, so
    // the first two lengths lie on either side of that size. The final E shows that the very end
    // arrived.
    for (size_t length : {511u, 512u, 5000u}) {
        std::string text(length - 1, 'x');
        text += 'E';
        OutputCapture out(STDOUT_FILENO);
        logger_helper::log("NOBODY", {}, logger_helper::OUT_INFO, "%s", text.c_str());
        auto lines = Lines(out.Take());
        ASSERT_EQ(1u, lines.size());
        EXPECT_TRUE(lines[0].ends_with("] " + text)) << length;
    }
}

TEST(LogCall, LongMessageReachesAFileLoggerWhole) {
    testkit::TempDir dir;
    logger_helper handle("LONG");
    ASSERT_EQ(1, handle.Init((dir / "l.log").c_str(), 1 << 20, 1, 0, logger_helper::OUT_FILE, 0));
    std::string text(3000, 'y');
    text += "END";
    logger_helper::log("LONG", Here(), logger_helper::OUT_INFO, "%s", text.c_str());
    // UnInit comes before the read so that nothing is still waiting in a buffer.
    handle.UnInit();
    EXPECT_NE(std::string::npos, testkit::ReadFile(dir / "l.log").find(text + "\n"));
}

TEST(LogCall, ConsoleFormFormatsWithoutLocationAndCutsAt511) {
    OutputCapture out(STDOUT_FILENO);
    std::string text(600, 'z');
    logger_helper::LogConsole(logger_helper::OUT_WARN, "%s", text.c_str());
    auto lines = Lines(out.Take());
    ASSERT_EQ(1u, lines.size());
    // regex_match covers the whole line: of 600 characters exactly 511 are left, with no mark for
    // the cut.
    EXPECT_TRUE(std::regex_match(lines[0], std::regex(kLineHead + R"(\[W\] z{511})")));
}

}  // namespace
