/*
 * Tests the kit's process helpers against real processes and threads: the streams and exit status
 * of a child, the process tree as /proc shows it, processor time per thread name, and the
 * recognition of sanitizer reports. Several tests depend on order, because a process must be seen
 * alive, then ended and waited for, before its absence can be asserted. The sleeping children run
 * for 30 seconds, far longer than the 50 ms waits, so they do not end by themselves during those.
 */
#include "testkit/child_process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <iostream>
#include <optional>
#include <string>
#include <thread>

#include "testkit/process_tree.h"
#include "testkit/sanitizer_report.h"
#include "testkit/thread_cpu.h"
#include "testkit/wait_until.h"

namespace {

using namespace std::chrono_literals;

TEST(ChildProcess, TalksThroughItsStandardStreams) {
    testkit::ChildProcess child(
        {"sh", "-c", "while read line; do echo \"got $line\"; echo \"err $line\" >&2; done; exit 3"});
    ASSERT_TRUE(child.started());
    ASSERT_TRUE(child.Write("one\n"));
    EXPECT_TRUE(child.WaitForOutput("got one\n"));
    ASSERT_TRUE(child.Write("two\n"));
    // End of input makes read fail, which ends the shell's loop and leads to exit 3. The second
    // line was written before that and must still be echoed.
    child.CloseInput();
    EXPECT_EQ(3, child.Wait());
    EXPECT_EQ("got one\ngot two\n", child.output());
    EXPECT_EQ("err one\nerr two\n", child.errors());
    EXPECT_FALSE(child.Write("three\n"));
}

TEST(ChildProcess, WaitsEndAtTheirDeadline) {
    testkit::ChildProcess child({"sleep", "30"});
    ASSERT_TRUE(child.started());
    EXPECT_FALSE(child.WaitForOutput("never", 50ms));
    EXPECT_FALSE(child.Wait(50ms).has_value());
    // A wait that timed out must leave the child running.
    EXPECT_NE(0, testkit::ProcessState(child.pid()));
}

TEST(ChildProcess, ReportsTheSignalThatEndedIt) {
    testkit::ChildProcess child({"sh", "-c", "kill -TERM $$"});
    // Follows the shell's convention: SIGTERM is 15, so the expected status is 143.
    EXPECT_EQ(128 + SIGTERM, child.Wait());
}

TEST(ChildProcess, AProgramThatCannotStartIsNotStarted) {
    testkit::ChildProcess child({"/nonexistent/program"});
    EXPECT_FALSE(child.started());
    EXPECT_FALSE(child.Wait(10ms).has_value());
}

TEST(ProcessTree, AnOrphanedGrandchildStaysBelowTheTestUntilKilled) {
    // As a subreaper this process becomes the parent of orphaned descendants; otherwise the sleep
    // would move to another ancestor and ChildrenOf(getpid()) would not list it.
    testkit::BecomeChildSubreaper();
    pid_t orphan = 0;
    {
        // The background sleep drops the shell's streams, so it does not hold the output pipe
        // open, and its pid is the only thing printed.
        testkit::ChildProcess child({"sh", "-c", "sleep 30 >/dev/null 2>&1 & echo $!"});
        ASSERT_EQ(0, child.Wait());
        orphan = std::stoi(child.output());
    }
    ASSERT_TRUE(testkit::WaitUntil([&] {
        const auto children = testkit::ChildrenOf(getpid());
        return std::find(children.begin(), children.end(), orphan) != children.end();
    }));
    EXPECT_TRUE(testkit::KillDescendants());
    EXPECT_EQ(0, testkit::ProcessState(orphan));
    // Looks at every child of the test process, so one left over from an earlier test would fail
    // here.
    EXPECT_TRUE(testkit::ChildrenOf(getpid()).empty());
}

// What /proc tells of a process while it runs, and nothing once it has
// gone, also when it went between the open of its file and the read.
TEST(ProcessTree, AProcessIsNoneOnceItHasGoneEvenBetweenTheOpenOfItsFileAndTheRead) {
    testkit::ChildProcess child({"sleep", "30"});
    ASSERT_TRUE(child.started());
    const std::string stat = "/proc/" + std::to_string(child.pid()) + "/stat";
    // Until exec has happened the new process still carries the name of the one that forked it, so
    // the name is awaited first.
    ASSERT_TRUE(
        testkit::WaitUntil([&] { return testkit::TaskName("/proc/" + std::to_string(child.pid())) == "sleep"; }));
    EXPECT_EQ(getpid(), testkit::ParentOf(child.pid()));
    EXPECT_NE(0, testkit::ProcessState(child.pid()));
    const auto fields = testkit::StatFields(stat);
    ASSERT_TRUE(fields);
    EXPECT_EQ(std::to_string(getpid()), fields->at(1));

    // Opened while the process lives, so that the later read meets a valid descriptor whose
    // process has gone.
    const int opened = ::open(stat.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(opened, 0);
    kill(child.pid(), SIGKILL);
    // The wait has to precede the checks: a killed process that nobody has waited for keeps its
    // /proc entry as a zombie.
    ASSERT_TRUE(child.Wait().has_value());
    EXPECT_EQ(std::nullopt, testkit::ReadProcFile(opened)) << "ended after the open";
    ::close(opened);
    EXPECT_EQ(std::nullopt, testkit::ReadProcFile(stat));
    EXPECT_EQ(std::nullopt, testkit::StatFields(stat));
    EXPECT_EQ(std::nullopt, testkit::TaskName("/proc/" + std::to_string(child.pid())));
    EXPECT_EQ(0, testkit::ParentOf(child.pid()));
    EXPECT_EQ(0, testkit::ProcessState(child.pid()));
}

// Threads that come and go while their processor time is read: one that
// ends at any step of the read is none, never an error.
TEST(ThreadCpu, AThreadThatEndsWhileItIsReadIsNone) {
    std::atomic<bool> stop{false};
    std::atomic<long> started{0};
    std::thread churn([&] {
        while (!stop) {
            // Each thread is joined before the next begins, so at most one "Brief" exists at a
            // time and the reads keep meeting threads that start or end.
            std::thread([&] {
                pthread_setname_np(pthread_self(), "Brief");
                ++started;
            }).join();
        }
    });
    long reads = 0;
    for (const auto end = std::chrono::steady_clock::now() + 1s; std::chrono::steady_clock::now() < end; ++reads) {
        EXPECT_NO_THROW(testkit::ThreadCpuSeconds(getpid(), "Brief"));
    }
    stop = true;
    churn.join();
    // Without a thread started, the reads above would have raced with nothing.
    EXPECT_GT(started, 0);
    // Holds only after the join, when no thread of that name can appear again.
    EXPECT_EQ(std::nullopt, testkit::ThreadCpuSeconds(getpid(), "Brief")) << "all have ended";
    EXPECT_TRUE(testkit::ThreadCpuSeconds(getpid(), "testkit_tests")) << "the main thread";
    std::cout << reads << " reads beside " << started << " threads\n";
}

// LeakSanitizer's notes of threads it could not stop at a process's exit
// alone are no report; with anything else the file holds one.
TEST(SanitizerReport, NotesOfThreadsLeakSanitizerCouldNotStopAloneAreNone) {
    const std::string note = "==rxsandbox==15737==Unable to get registers from thread 14690.\n";
    EXPECT_FALSE(testkit::HoldsSanitizerReport(note));
    // The note counts with and without the program name in its prefix, also when both forms stand
    // in one file.
    EXPECT_FALSE(testkit::HoldsSanitizerReport(note + "==15737==Unable to get registers from thread 14691.\n"));
    EXPECT_TRUE(testkit::HoldsSanitizerReport(note + "==15737==ERROR: LeakSanitizer: detected memory leaks\n"));
    EXPECT_TRUE(testkit::HoldsSanitizerReport("a.cpp:3:5: runtime error: signed integer overflow\n"));
}

}  // namespace
