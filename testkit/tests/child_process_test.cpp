#include "testkit/child_process.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>

#include "testkit/process_tree.h"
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
    EXPECT_NE(0, testkit::ProcessState(child.pid()));
}

TEST(ChildProcess, ReportsTheSignalThatEndedIt) {
    testkit::ChildProcess child({"sh", "-c", "kill -TERM $$"});
    EXPECT_EQ(128 + SIGTERM, child.Wait());
}

TEST(ChildProcess, AProgramThatCannotStartIsNotStarted) {
    testkit::ChildProcess child({"/nonexistent/program"});
    EXPECT_FALSE(child.started());
    EXPECT_FALSE(child.Wait(10ms).has_value());
}

TEST(ProcessTree, AnOrphanedGrandchildStaysBelowTheTestUntilKilled) {
    testkit::BecomeChildSubreaper();
    pid_t orphan = 0;
    {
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
    EXPECT_TRUE(testkit::ChildrenOf(getpid()).empty());
}

}  // namespace
