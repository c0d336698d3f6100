// Scenario 11: the watchdog keeps rxcore running. sysguard starts it
// through the root's start script, which runs the built rxcore; a killed
// rxcore is started again, takes over the pid file its predecessor left,
// and a field book logs in again.

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <memory>

#include "e2e_sandbox.h"
#include "taskkit/pid_file.h"
#include "testkit/process_tree.h"
#include "testkit/pty_pair.h"
#include "testkit/run_program.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace e2e {
namespace {

constexpr char kExecutable[] = "/data/misc/korvan/rxcore";
constexpr char kStartScript[] = "/data/misc/korvan/start_rxcore.sh";
constexpr char kWatchdogLog[] = "/data/misc/korvan/log/watchdog.log";

std::string CommandName(pid_t pid) { return testkit::TaskName("/proc/" + std::to_string(pid)).value_or(""); }

class E2eWatchdog : public E2eSandbox {
protected:
    void SetUp() override {
        E2eSandbox::SetUp();
        if (SetUpStopped()) {
            return;
        }
        // The serial lines stay with the test: the launcher that would
        // hold them ends as soon as the watchdog turns into a daemon.
        for (const char* port : {"/dev/ttyHS5", "/dev/ttyMSM0"}) {
            lines.push_back(std::make_unique<testkit::PtyPair>());
            fs::create_symlink(lines.back()->slavePath(), root.at(port));
        }
        fs::create_symlink(RXCORE_PATH, root.at(kExecutable));
        testkit::WriteFile(root.at(kStartScript), std::string("#!/bin/sh\nexec '") + RXCORE_PATH + "'\n");
        fs::permissions(root.at(kStartScript), fs::perms::owner_all);
    }

    void TearDown() override {
        // Each by its pid: the watchdog first, so that it starts nothing
        // more, then rxcore; the test, the namespace's first process, reaps
        // what was left to it.
        for (const pid_t pid : {watchdog, Running()}) {
            if (pid > 0) {
                kill(pid, SIGKILL);
                testkit::WaitUntil([&] { return Ended(pid); }, 20s);
            }
        }
        E2eSandbox::TearDown();
    }

    // True once the process is gone; the test reaps it when it was left
    // to it.
    static bool Ended(pid_t pid) {
        while (waitpid(-1, nullptr, WNOHANG) > 0) {
        }
        return testkit::ProcessState(pid) == 0;
    }

    // Starts the watchdog by the launcher, which ends once it has turned
    // into a daemon; the daemon's pid (the test is the namespace's first
    // process, which adopts it).
    pid_t StartWatchdog() {
        const int status = testkit::RunProgram(Command({SYSGUARD_PATH, "rxcore"}), output / "sysguard.txt");
        EXPECT_EQ(0, status) << testkit::ReadFile(output / "sysguard.txt");
        for (const pid_t child : testkit::ChildrenOf(getpid())) {
            if (CommandName(child) == "sysguard") {
                return child;
            }
        }
        return 0;
    }

    // The rxcore the pid file names while it runs, else 0.
    pid_t Running() const {
        const pid_t pid = aht::ReadPidFile(PidFile());
        return pid > 0 && CommandName(pid) == "rxcore" && testkit::ProcessState(pid) != 'Z' ? pid : 0;
    }

    // Waits until an rxcore other than `previous` runs; its pid, or 0.
    pid_t WaitForRxcore(pid_t previous, std::chrono::seconds timeout) const {
        pid_t pid = 0;
        testkit::WaitUntil(
            [&] {
                pid = Running();
                return pid > 0 && pid != previous;
            },
            timeout);
        return pid != previous ? pid : 0;
    }

    std::vector<std::unique_ptr<testkit::PtyPair>> lines;
    pid_t watchdog = 0;
};

TEST_F(E2eWatchdog, AKilledRxcoreIsStartedAgainAndTheFieldBookLogsInAgain) {
    watchdog = StartWatchdog();
    ASSERT_GT(watchdog, 0) << testkit::ReadFile(output / "sysguard.txt");
    const pid_t first = WaitForRxcore(0, kStartDeadline);
    ASSERT_GT(first, 0) << testkit::ReadFile(root.at(kWatchdogLog));
    ASSERT_TRUE(LoggedIn()) << RxcoreLog();

    ASSERT_EQ(0, kill(first, SIGKILL));
    const auto killed = std::chrono::steady_clock::now();
    const pid_t second = WaitForRxcore(first, 60s);
    ASSERT_GT(second, 0) << testkit::ReadFile(root.at(kWatchdogLog));
    // One check every 4 s; the bound leaves room for a loaded machine.
    const auto took = std::chrono::steady_clock::now() - killed;
    EXPECT_LT(took, 20s) << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
    // The stale pid file, naming the killed rxcore, is taken over.
    EXPECT_EQ(std::to_string(second) + "\n", PidText());
    EXPECT_NE(std::string::npos,
              testkit::ReadFile(root.at(kWatchdogLog)).find("rxcore with pid " + std::to_string(first) + " not alive"))
        << testkit::ReadFile(root.at(kWatchdogLog));
    EXPECT_TRUE(LoggedIn()) << "the field book logs in to the new rxcore";

    ASSERT_EQ(0, kill(watchdog, SIGTERM));
    EXPECT_TRUE(testkit::WaitUntil([&] { return Ended(watchdog); }, 20s));
    watchdog = 0;
    ASSERT_EQ(0, kill(second, SIGTERM));
    EXPECT_TRUE(testkit::WaitUntil([&] { return Ended(second); }, 20s));
    EXPECT_FALSE(fs::exists(PidFile()));
}

}  // namespace
}  // namespace e2e
