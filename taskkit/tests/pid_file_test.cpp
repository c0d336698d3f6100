/*
 * Checks that reading a pid file gives the number it begins with, or zero when it holds none, and
 * that only running processes count as existing. Reading takes a path and is expected to wait for
 * whoever holds the file locked, so a reader never sees a half-written file. Each test that needs
 * a file makes it in its own temporary directory.
 */
#include "taskkit/pid_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <string>

#include "testkit/temp_dir.h"

namespace {

using namespace std::chrono_literals;

TEST(PidFile, ReadsTheNumberAtTheStart) {
    testkit::TempDir dir;
    const std::string path = dir / "app.pid";
    const struct {
        const char* content;
        pid_t pid;
    } cases[] = {
        {"4242\n", 4242}, {"17", 17}, {"0\n", 0}, {"", 0}, {"abc\n", 0}, {"-5\n", -5}, {" 12\n", 12},
    };
    for (const auto& c : cases) {
        testkit::WriteFile(path, c.content);
        EXPECT_EQ(c.pid, aht::ReadPidFile(path)) << '"' << c.content << '"';
    }
    EXPECT_EQ(0, aht::ReadPidFile(dir / "missing.pid"));
    EXPECT_EQ(0, aht::ReadPidFile(dir.path()));
}

TEST(PidFile, WaitsWhileTheOwnerHoldsItsExclusiveLock) {
    testkit::TempDir dir;
    const std::string path = dir / "app.pid";
    testkit::WriteFile(path, "");
    const int owner = open(path.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(owner, 0);
    // An flock belongs to the open file description, so the reader's separate open conflicts with
    // this one even inside the same process.
    ASSERT_EQ(0, flock(owner, LOCK_EX));
    auto read = std::async(std::launch::async, [&] { return aht::ReadPidFile(path); });
    // The empty file must not be read while the owner is still writing.
    EXPECT_EQ(std::future_status::timeout, read.wait_for(200ms));
    ASSERT_EQ(6, write(owner, "31337\n", 6));
    flock(owner, LOCK_UN);
    close(owner);
    EXPECT_EQ(31337, read.get());
}

TEST(PidFile, OnlyLiveProcessesExist) {
    EXPECT_TRUE(aht::ProcessExists(getpid()));
    EXPECT_FALSE(aht::ProcessExists(0));
    EXPECT_FALSE(aht::ProcessExists(-1));
    const pid_t child = fork();
    if (child == 0) {
        _exit(0);
    }
    ASSERT_GT(child, 0);
    // An exited child keeps its pid as a zombie until it is reaped, so the wait must come before
    // the check.
    ASSERT_EQ(child, waitpid(child, nullptr, 0));
    EXPECT_FALSE(aht::ProcessExists(child));
}

}  // namespace
