#pragma once

// rxcore in a fresh sandbox root, inside its own user and network
// namespaces: a test fixture. The test target defines RXCORE_PATH and
// RXSANDBOX_PATH (the programs rxcore and rxsandbox).

#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "controller/process_entry.h"
#include "testkit/peer_runner.h"
#include "testkit/process_tree.h"
#include "testkit/sandbox_required.h"
#include "testkit/sandbox_root.h"
#include "testkit/sandbox_run.h"
#include "testkit/sanitized_build.h"
#include "testkit/temp_dir.h"
#include "testkit/wait_until.h"

namespace controller_test {

class SandboxedRxcore : public ::testing::Test {
protected:
    void SetUp() override {
        std::string why;
        if (!testkit::NamespacesAvailable(why)) {
            return testkit::SandboxRefused(why);
        }
        testkit::BuildSandboxRoot(root.path(), identity);
    }

    // Whether SetUp stopped: the sandbox refused or a step failed. A derived
    // fixture's SetUp then returns at once.
    bool SetUpStopped() const { return IsSkipped() || HasFatalFailure(); }

    // The program run by the launcher in fresh namespaces of its own.
    virtual std::vector<std::string> Command(const std::vector<std::string>& program, bool withNetwork = true) const {
        return testkit::SandboxCommand(RXSANDBOX_PATH, root.path(), program, withNetwork);
    }
    std::unique_ptr<testkit::PeerProgram> StartRxcore(const std::string& name) {
        return std::make_unique<testkit::PeerProgram>(Command({RXCORE_PATH}), output / (name + ".txt"));
    }

    std::filesystem::path PidFile() const { return root.at(rxentry::kPidFile); }
    // Empty while no regular file is there (a FIFO would hold the read).
    std::string PidText() const {
        return std::filesystem::is_regular_file(PidFile()) ? testkit::ReadFile(PidFile()) : std::string();
    }
    long Pid() const { return std::atol(PidText().c_str()); }

    // The pid file names the rxcore the launcher started.
    pid_t WaitForInstance(const testkit::PeerProgram& launcher,
                          std::chrono::seconds timeout = std::chrono::seconds(60)) const {
        pid_t pid = 0;
        testkit::WaitUntil(
            [&] {
                pid = static_cast<pid_t>(Pid());
                return pid > 0 && testkit::ParentOf(pid) == launcher.pid();
            },
            timeout);
        return pid;
    }

    // Whether the process has ended: gone, or dead and yet to be reaped.
    static bool Ended(pid_t pid) {
        const char state = testkit::ProcessState(pid);
        return state == 0 || state == 'Z' || state == 'X';
    }

    // How long rxcore may take to end after SIGTERM: a sanitizer build's
    // exit (its threads joined, the leak check) is slow on a loaded machine.
    static constexpr std::chrono::seconds kStopDeadline{60};

    // How soon a build without sanitizers ends after SIGTERM: the
    // supervision step notices the signal within a second, the threads are
    // stopped and joined, and the devices' own stop may take about two
    // seconds more; with room for a loaded machine.
    static constexpr std::chrono::seconds kPlainStopBound{5};

    // How long the launcher may take to stop the simulated peers once
    // rxcore has ended: each peer's sanitizers check it at its exit, slowly
    // on busy cores. It bounds a fault of the test's own programs.
    static constexpr std::chrono::seconds kLauncherEndDeadline{180};

    // Sends rxcore SIGTERM; true once rxcore has ended.
    static bool SignalledToEnd(pid_t pid, testkit::PeerProgram& launcher) {
        kill(pid, SIGTERM);
        return testkit::WaitUntil([&] { return Ended(pid) || !launcher.Running(); }, kStopDeadline);
    }

    // The launcher's exit status, rxcore's, once it has stopped the peers.
    static int StatusOnceEnded(testkit::PeerProgram& launcher) {
        testkit::WaitUntil([&] { return !launcher.Running(); }, kLauncherEndDeadline);
        return launcher.Stop();
    }

    // rxcore's threads as the kernel shows them: each one's name and what it
    // waits in, to tell what holds a stop.
    static std::string Threads(pid_t pid) {
        const std::filesystem::path tasks = "/proc/" + std::to_string(pid) + "/task";
        std::string threads;
        std::error_code gone;
        for (std::filesystem::directory_iterator task(tasks, gone), end; !gone && task != end; task.increment(gone)) {
            const std::optional<std::string> waitsIn = testkit::ReadProcFile(task->path() / "wchan");
            threads += testkit::TaskName(task->path()).value_or("(gone)") + " (" + waitsIn.value_or("") + ") ";
        }
        return threads;
    }

    // Sends rxcore SIGTERM and expects it to end: within kPlainStopBound
    // where the build is not sanitized, else within kStopDeadline.
    static void ExpectEndsSoonAfterSigterm(pid_t pid, testkit::PeerProgram& launcher) {
        const auto signalled = std::chrono::steady_clock::now();
        EXPECT_TRUE(SignalledToEnd(pid, launcher)) << "rxcore ends after SIGTERM; its threads: " << Threads(pid);
        const auto took = std::chrono::steady_clock::now() - signalled;
        if (!testkit::kSanitizedBuild) {
            EXPECT_LT(took, kPlainStopBound)
                << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
        }
    }

    // Ends rxcore with SIGTERM; the launcher's exit status.
    static int Terminate(pid_t pid, testkit::PeerProgram& launcher) {
        EXPECT_TRUE(SignalledToEnd(pid, launcher)) << "rxcore ends after SIGTERM; its threads: " << Threads(pid);
        return StatusOnceEnded(launcher);
    }

    std::vector<std::string> Journal() const { return testkit::ReadSandboxJournal(root.path()); }

    // The main log of the run, in the run's debug directory; empty while
    // there is none.
    std::string RxcoreLog() const {
        std::error_code missing;
        for (const auto& run : std::filesystem::directory_iterator(root.at("/oem/debug"), missing)) {
            if (std::filesystem::exists(run.path() / "LOG" / "rxcore.log")) {
                return testkit::ReadFile(run.path() / "LOG" / "rxcore.log");
            }
        }
        return {};
    }

    // Waits until the main log holds the text.
    bool WaitForLog(const std::string& text) const {
        return testkit::WaitUntil([&] { return RxcoreLog().find(text) != std::string::npos; },
                                  std::chrono::seconds(20));
    }

    // Waits until the main log tells that rxcore's start-up work-mode switch
    // is done. A field book logged in before then is sent the switch's
    // device report, whose "<devinfo OK" a test would take for the answer to
    // its own first command.
    bool ModeSwitchedAtStart() const {
        return testkit::WaitUntil([&] { return ModeSwitchLogged(); }, std::chrono::seconds(60));
    }
    // Whether the main log tells that the start-up work-mode switch is done.
    bool ModeSwitchLogged() const {
        static constexpr const char* kModeSetLines[] = {"Set Base Mode", "Set Rover Mode", "Set Single Mode",
                                                        "Set Idle Mode"};
        const std::string log = RxcoreLog();
        return std::ranges::any_of(kModeSetLines,
                                   [&](const char* line) { return log.find(line) != std::string::npos; });
    }

    // The unit the root is built for; a fixture may pick another before SetUp.
    testkit::SandboxIdentity identity;
    testkit::SysRoot root;
    testkit::TempDir output;
};

}  // namespace controller_test
