// The watchdog program with its real waits: it turns into a daemon below
// this test process (a child subreaper), starts stub programs in a sandbox
// root and is stopped with them, each by pid, when the test ends.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "taskkit/pid_file.h"
#include "testkit/child_process.h"
#include "testkit/process_tree.h"
#include "testkit/temp_dir.h"
#include "testkit/wait_until.h"
#include "watchdog.h"

namespace {

using namespace std::chrono_literals;
using sysguard::kMainProgram;
using sysguard::kWebApplication;

// A stub of a watched program: writes its pid as the real ones do (under an
// exclusive lock), notes its start, then sleeps.
std::string StubScript(const sysguard::WatchedProgram& program) {
    return std::string("#!/bin/sh\n") + "pidfile=\"$RX_SYSROOT" + program.pidFile + "\"\n" +
           "exec 9>>\"$pidfile\"\n"
           "flock -x 9\n"
           "printf '%d\\n' $$ > \"$pidfile\"\n"
           "flock -u 9\n"
           "exec 9>&-\n"
           "echo \"" +
           program.startName + " $$\" >> \"$RX_SYSROOT/starts\"\n" + "exec sleep 600\n";
}

// True while the process waits for a shared flock (a blocked request in
// /proc/locks: "N: -> FLOCK ADVISORY READ <pid> ...").
bool WaitsForSharedLock(pid_t pid) {
    std::ifstream locks("/proc/locks");
    for (std::string line; std::getline(locks, line);) {
        std::istringstream fields(line);
        std::string number, arrow, kind, advisory, access, owner;
        fields >> number >> arrow >> kind >> advisory >> access >> owner;
        if (arrow == "->" && kind == "FLOCK" && access == "READ" && owner == std::to_string(pid)) {
            return true;
        }
    }
    return false;
}

// A pid that no process has any more.
pid_t DeadPid() {
    testkit::ChildProcess child({"true"});
    child.Wait();
    return child.pid();
}

class SysguardProgram : public ::testing::Test {
protected:
    SysguardProgram() {
        testkit::BecomeChildSubreaper();
        std::filesystem::create_directories(root.at("/var/run"));
        WriteExecutable(kMainProgram.executable, "#!/bin/sh\n");
        WriteExecutable(kMainProgram.startScript, StubScript(kMainProgram));
        WriteExecutable(kWebApplication.executable, StubScript(kWebApplication));
    }
    // Each daemon by its pid as well: one that is no longer below this
    // process must not outlive the test either.
    ~SysguardProgram() override {
        for (const pid_t daemon : daemons) {
            kill(daemon, SIGKILL);
        }
        testkit::KillDescendants();
    }

    void WriteExecutable(const char* systemPath, const std::string& content) {
        testkit::WriteFile(root.at(systemPath), content);
        std::filesystem::permissions(root.at(systemPath), std::filesystem::perms::owner_all);
    }

    // Starts the watchdog and waits until it has turned into a daemon; the
    // daemon's pid.
    pid_t StartWatchdog(const std::vector<std::string>& arguments) {
        std::vector<std::string> argv{SYSGUARD_PROGRAM};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        testkit::ChildProcess launcher(argv);
        EXPECT_EQ(0, launcher.Wait());
        EXPECT_EQ("run in watchdog\n", launcher.output());
        const auto children = testkit::ChildrenOf(getpid());
        EXPECT_EQ(1u, children.size());
        daemons.insert(daemons.end(), children.begin(), children.end());
        return children.empty() ? -1 : children.front();
    }

    std::string Log() const { return testkit::ReadFile(root.at(sysguard::kLogFile)); }
    std::string Starts() const { return testkit::ReadFile(root / "starts"); }
    bool LogHas(const std::string& line) const { return Log().find(line) != std::string::npos; }
    static std::string NotAliveLine(const sysguard::WatchedProgram& program, pid_t pid) {
        return std::string(program.owner) + " with pid " + std::to_string(pid) + " not alive, restart...\r\n";
    }

    // Waits until the program's pid file names a live process other than
    // `previous`; that pid, or 0 when the time ran out.
    pid_t WaitForRunning(const sysguard::WatchedProgram& program, pid_t previous = 0,
                         std::chrono::milliseconds timeout = 10s) {
        pid_t pid = 0;
        testkit::WaitUntil(
            [&] {
                pid = aht::ReadPidFile(root.at(program.pidFile));
                return pid != previous && aht::ProcessExists(pid);
            },
            timeout);
        return pid != previous && aht::ProcessExists(pid) ? pid : 0;
    }

    testkit::SysRoot root;
    std::vector<pid_t> daemons;
};

TEST_F(SysguardProgram, StartsBothAndRestartsAKilledOneWithinAbout8Seconds) {
    const pid_t dead = DeadPid();
    testkit::WriteFile(root.at(kMainProgram.pidFile), std::to_string(dead) + "\n");
    testkit::WriteFile(root.at(kWebApplication.pidFile), "0\n");
    StartWatchdog({});

    const pid_t first = WaitForRunning(kMainProgram);
    ASSERT_NE(0, first);
    ASSERT_NE(0, WaitForRunning(kWebApplication));
    EXPECT_TRUE(LogHas(NotAliveLine(kMainProgram, dead))) << Log();
    EXPECT_TRUE(LogHas("start fork rxcore")) << Log();
    EXPECT_TRUE(LogHas("start fork webpanel")) << Log();
    EXPECT_FALSE(LogHas("webhostd with pid")) << Log();
    EXPECT_TRUE(std::filesystem::exists(root.at(sysguard::kLogDir)));

    ASSERT_EQ(0, kill(first, SIGKILL));
    const auto killed = std::chrono::steady_clock::now();
    const pid_t second = WaitForRunning(kMainProgram, first, 15s);
    ASSERT_NE(0, second);
    // One loop is 7 s; the generous bound leaves room for a loaded machine.
    EXPECT_LT(std::chrono::steady_clock::now() - killed, 10s);
    EXPECT_TRUE(LogHas(NotAliveLine(kMainProgram, first))) << Log();
}

// With only the web application watched, its pid file holds no pid, a text
// or a dead process: it is started, with the "not alive" line only for the
// dead process; the main program is never started.
class SysguardWebOnly : public SysguardProgram, public ::testing::WithParamInterface<std::string> {};

TEST_P(SysguardWebOnly, StartsOnlyTheWebApplication) {
    const pid_t dead = DeadPid();
    const std::string content = GetParam() == "dead" ? std::to_string(dead) + "\n" : GetParam() + "\n";
    testkit::WriteFile(root.at(kWebApplication.pidFile), content);
    StartWatchdog({"webpanel"});
    ASSERT_NE(0, WaitForRunning(kWebApplication));
    EXPECT_EQ(GetParam() == "dead", LogHas(NotAliveLine(kWebApplication, dead))) << Log();
    EXPECT_FALSE(LogHas("rxcore with pid")) << Log();
    // Checked first when watched: by now it would have been started.
    EXPECT_FALSE(LogHas("start fork rxcore")) << Log();
    EXPECT_EQ(std::string::npos, Starts().find("rxcore"));
}

INSTANTIATE_TEST_SUITE_P(PidFiles, SysguardWebOnly, ::testing::Values("0", "text", "dead"),
                         [](const auto& info) { return info.param == "0" ? std::string("zero") : info.param; });

TEST_F(SysguardProgram, AHeldExclusiveLockDelaysTheReadWithoutARestart) {
    const pid_t daemon = StartWatchdog({"rxcore"});
    const pid_t stub = WaitForRunning(kMainProgram);
    ASSERT_NE(0, stub);

    // The owner rewrites its pid file: locked, emptied, then written again.
    const int owner = open(root.at(kMainProgram.pidFile).c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(owner, 0);
    ASSERT_EQ(0, flock(owner, LOCK_EX));
    ASSERT_EQ(0, ftruncate(owner, 0));
    EXPECT_TRUE(testkit::WaitUntil([&] { return WaitsForSharedLock(daemon); }, 10s))
        << testkit::ReadFile("/proc/locks");
    const std::string pid = std::to_string(stub) + "\n";
    ASSERT_EQ(static_cast<ssize_t>(pid.size()), pwrite(owner, pid.data(), pid.size(), 0));
    flock(owner, LOCK_UN);
    close(owner);

    // A loop later still the first stub, started once.
    std::this_thread::sleep_for(4500ms);
    EXPECT_EQ(stub, aht::ReadPidFile(root.at(kMainProgram.pidFile)));
    EXPECT_EQ("rxcore " + std::to_string(stub) + "\n", Starts());
}

TEST_F(SysguardProgram, WithoutItsExecutableNothingIsStarted) {
    std::filesystem::remove(root.at(kMainProgram.executable));
    StartWatchdog({});
    // The web application is checked after the main program, in the same loop.
    ASSERT_NE(0, WaitForRunning(kWebApplication));
    EXPECT_FALSE(LogHas("start fork rxcore")) << Log();
    EXPECT_EQ(std::string::npos, Starts().find("rxcore"));
}

}  // namespace
