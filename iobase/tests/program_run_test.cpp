/*
 * Runs real programs through rx::RunProgram, which waits and returns the exit status, and
 * rx::StartDetached, which returns a pid and an exec error. The tests check that arguments arrive
 * unsplit and unexpanded, how failures are reported, and that a detached program is no child of
 * this process.
 */
#include "iobase/program_run.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <string>

#include "testkit/temp_dir.h"
#include "testkit/wait_until.h"

namespace {

TEST(ProgramRunTest, EveryElementIsOneArgumentAndNoShellReadsIt) {
    testkit::TempDir dir;
    const std::string odd = (dir / "a b;touch injected").string();
    std::string output;
    // printf repeats its format for each remaining argument, giving one bracket pair apiece. A
    // shell would have split the path and expanded "$HOME" and "*".
    EXPECT_EQ(0, rx::RunProgram({"printf", "[%s]", odd, "$HOME", "*"}, &output));
    EXPECT_EQ("[" + odd + "][$HOME][*]", output);
    EXPECT_FALSE(std::filesystem::exists(dir / "injected"));
}

TEST(ProgramRunTest, TheExitStatusComesBackAndAMissingProgramGivesMinusOne) {
    EXPECT_EQ(3, rx::RunProgram({"sh", "-c", "exit 3"}));
    // Death by a signal gives -1, the same as a missing program or an empty argument list.
    EXPECT_EQ(-1, rx::RunProgram({"sh", "-c", "kill -TERM $$"}));
    EXPECT_EQ(-1, rx::RunProgram({"no-such-program-here"}));
    EXPECT_EQ(-1, rx::RunProgram({}));
}

// No child of this process is left, running or ended.
bool NoChildLeft() { return waitpid(-1, nullptr, WNOHANG) < 0 && errno == ECHILD; }

TEST(ProgramRunTest, ADetachedProgramRunsInItsOwnSessionAndIsNoChildOfOurs) {
    testkit::TempDir dir;
    // The script writes to a .tmp name and then renames it, so once report exists it is complete.
    const auto report = dir / "report";
    // The script's pid and its session id (field 6 of its stat line).
    const std::string script =
        "read -r pid comm state ppid pgrp sid rest < /proc/$$/stat; "
        "echo \"$$ $sid $1\" > " +
        report.string() + ".tmp; mv " + report.string() + ".tmp " + report.string();
    // With -c, the argument after the script becomes $0 and the next one $1, so "one argument" is
    // what the script echoes.
    const rx::DetachedStart start = rx::StartDetached({"/bin/sh", "-c", script, "sh", "one argument"});
    ASSERT_GT(start.pid, 0);
    EXPECT_EQ(0, start.execError);
    ASSERT_TRUE(testkit::WaitUntil([&] { return std::filesystem::exists(report); }));
    std::ifstream in(report);
    long pid = 0;
    long session = 0;
    std::string argument;
    in >> pid >> session;
    // Skips the blank and takes the rest of the line, since the argument itself contains a space.
    std::getline(in >> std::ws, argument);
    EXPECT_EQ(start.pid, pid);
    EXPECT_EQ(pid, session) << "a session of its own";
    EXPECT_EQ("one argument", argument);
    EXPECT_TRUE(NoChildLeft());
    // SIGCHLD was left alone: system() still gets its child's status.
    const int status = std::system("exit 3");
    // If SIGCHLD were ignored, system() could not collect the status and would return -1, which
    // fails this assertion.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(3, WEXITSTATUS(status));
}

TEST(ProgramRunTest, ADetachedStartThatCannotExecSaysWhyAndLeavesNoChild) {
    const rx::DetachedStart start = rx::StartDetached({"/no/such/program", "x"});
    // The pid is positive even though exec failed, so callers must look at execError to learn
    // whether the program runs.
    EXPECT_GT(start.pid, 0);
    EXPECT_EQ(ENOENT, start.execError);
    EXPECT_TRUE(testkit::WaitUntil([] { return NoChildLeft(); }));
    EXPECT_EQ(-1, rx::StartDetached({}).pid);
    EXPECT_EQ(ENOENT, rx::StartDetached({"sh", "-c", "true"}).execError) << "no PATH search";
}

}  // namespace
