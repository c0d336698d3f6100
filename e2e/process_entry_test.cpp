// Scenario 1: the process entry and exit of rxcore as the system sees it.

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <system_error>

#include "e2e_sandbox.h"
#include "testkit/process_tree.h"
#include "testkit/run_program.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace e2e {
namespace {

std::set<std::string> ThreadNames(pid_t pid) {
    std::set<std::string> names;
    std::error_code gone;
    const fs::path tasks = "/proc/" + std::to_string(pid) + "/task";
    for (fs::directory_iterator task(tasks, gone), end; !gone && task != end; task.increment(gone)) {
        if (const std::optional<std::string> name = testkit::TaskName(task->path())) {
            names.insert(*name);
        }
    }
    return names;
}

using E2eProcessEntry = E2eSandbox;

TEST_F(E2eProcessEntry, PidFileSecondInstanceSignalsAndPowerActions) {
    // A stale pid file (a pid no process holds) is taken over.
    const pid_t dead = fork();
    if (dead == 0) {
        _exit(0);
    }
    waitpid(dead, nullptr, 0);
    testkit::WriteFile(PidFile(), std::to_string(dead) + "\n");

    const pid_t pid = Start("first");
    ASSERT_GT(pid, 0) << testkit::ReadFile(output / "first.txt");
    EXPECT_EQ(std::to_string(pid) + "\n", PidText());
    struct stat info {};
    ASSERT_EQ(0, stat(PidFile().c_str(), &info));
    EXPECT_EQ(0600U, info.st_mode & 0777U);
    // The worker threads carry their names; the command thread comes last.
    std::set<std::string> threads;
    EXPECT_TRUE(testkit::WaitUntil(
        [&] {
            threads = ThreadNames(pid);
            return threads.contains("CmdProc");
        },
        20s))
        << testing::PrintToString(threads);
    EXPECT_TRUE(std::ranges::any_of(threads, [](const std::string& name) { return name.starts_with("MsgProc"); }))
        << testing::PrintToString(threads);

    // SIGPIPE is harmless; the second instance then finds the first alive.
    kill(pid, SIGPIPE);
    EXPECT_EQ(0, testkit::RunProgram(Command({RXCORE_PATH}), output / "second.txt"));
    EXPECT_NE(std::string::npos, testkit::ReadFile(output / "second.txt").find("Instance already exists, exit..."));
    EXPECT_TRUE(launcher->Running()) << "SIGPIPE stopped rxcore";
    EXPECT_EQ(std::to_string(pid) + "\n", PidText());

    // SIGTERM: ends soon (where the build is not sanitized; a sanitized
    // one under load only within a deadline), the pid file gone, no power
    // action.
    ExpectEndsSoonAfterSigterm(pid, *launcher);
    EXPECT_EQ(0, launcher->Stop());
    EXPECT_FALSE(fs::exists(PidFile()));
    EXPECT_TRUE(Actions().empty()) << testing::PrintToString(Journal());

    // `shutdown` powers off, `shutdown reboot` reboots, each after the
    // watchdog and the web application are stopped.
    struct PowerCase {
        const char* line;
        const char* action;
    };
    for (const PowerCase c : {PowerCase{"shutdown", "poweroff"}, PowerCase{"shutdown reboot", "reboot"}}) {
        SCOPED_TRACE(c.line);
        testkit::WriteFile(testkit::SandboxJournal(root.path()), "");
        ASSERT_GT(Start(c.action), 0) << testkit::ReadFile(output / (std::string(c.action) + ".txt"));
        const auto client = LoggedIn();
        ASSERT_TRUE(client) << RxcoreLog();
        client->SendCommand(c.line);
        EXPECT_TRUE(testkit::WaitUntil([&] { return !launcher->Running(); }, 30s));
        EXPECT_EQ(0, launcher->Stop());
        EXPECT_EQ((std::vector<std::string>{"killall sysguard webpanel", c.action}), Actions());
        EXPECT_FALSE(fs::exists(PidFile()));
    }
}

}  // namespace
}  // namespace e2e
