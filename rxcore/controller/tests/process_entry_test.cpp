// The program entry: the command line and the stack limit as functions, and
// rxcore itself in the sandbox (single instance, signals, the power action
// of a run status).

#include "controller/process_entry.h"

#include <gtest/gtest.h>
#include <linux/input-event-codes.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <vector>

#include "controller_test/sandboxed_rxcore.h"
#include "testkit/file_attack.h"
#include "testkit/gpio_watch.h"
#include "testkit/input_event_writer.h"
#include "testkit/peer_runner.h"
#include "testkit/run_program.h"
#include "testkit/sandbox_root.h"
#include "testkit/sandbox_run.h"
#include "testkit/temp_dir.h"
#include "testkit/wait_until.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

struct CommandLine {
    std::vector<const char*> argv;
    bool daemon;
};

TEST(ProcessEntry, TheDaemonFlagIsASingleArgumentBeginningWithDashD) {
    const CommandLine cases[] = {
        {{"rxcore"}, false},       {{"rxcore", "-d"}, true},        {{"rxcore", "-daemon"}, true},
        {{"rxcore", "-x"}, false}, {{"rxcore", "-d", "-d"}, false}, {{"rxcore", "d"}, false},
        {{"rxcore", "-"}, false},
    };
    for (const CommandLine& c : cases) {
        EXPECT_EQ(c.daemon, rxentry::DaemonFlag(static_cast<int>(c.argv.size()), c.argv.data()))
            << c.argv.size() << " arguments, last " << c.argv.back();
    }
}

rlim_t SoftStackLimitAfterRaising(rlim_t soft) {
    rlimit limit{};
    getrlimit(RLIMIT_STACK, &limit);
    limit.rlim_cur = soft;
    if (setrlimit(RLIMIT_STACK, &limit) != 0) {
        ADD_FAILURE() << "cannot set a soft stack limit of " << soft;
    }
    rxentry::RaiseStackLimit();
    getrlimit(RLIMIT_STACK, &limit);
    return limit.rlim_cur;
}

TEST(ProcessEntry, ASmallStackLimitIsRaisedTo32MiB) {
    constexpr rlim_t MiB = 1024 * 1024;
    rlimit limit{};
    getrlimit(RLIMIT_STACK, &limit);
    if (limit.rlim_max != RLIM_INFINITY && limit.rlim_max < 64 * MiB) {
        GTEST_SKIP() << "the hard stack limit is below 64 MiB";
    }
    struct Case {
        rlim_t soft;
        rlim_t after;
    };
    const Case cases[] = {{8 * MiB, 32 * MiB}, {32 * MiB, 32 * MiB}, {64 * MiB, 64 * MiB}, {32 * MiB - 1, 32 * MiB}};
    for (const Case& c : cases) {
        EXPECT_EQ(c.after, SoftStackLimitAfterRaising(c.soft)) << "soft limit " << c.soft;
    }
    const rlim_t hard = getrlimit(RLIMIT_STACK, &limit) == 0 ? limit.rlim_max : 0;
    EXPECT_EQ(limit.rlim_max, hard) << "the hard limit is kept";
}

using controller_test::SandboxedRxcore;

// The journal without the access point's start script: the wireless start
// runs on a worker of its own, whenever that gets to it.
std::vector<std::string> WithoutWifiStart(std::vector<std::string> journal) {
    std::erase(journal, "start_wifi_ap.sh");
    return journal;
}

TEST_F(SandboxedRxcore, ThePidFileHoldsThePidForItsOwnerOnlyAndGoesWithSigterm) {
    auto first = StartRxcore("first");
    const pid_t pid = WaitForInstance(*first);
    ASSERT_GT(pid, 0) << testkit::ReadFile(output / "first.txt");
    EXPECT_EQ(std::to_string(pid) + "\n", PidText());
    struct stat info {};
    ASSERT_EQ(0, stat(PidFile().c_str(), &info));
    EXPECT_EQ(0600U, info.st_mode & 0777U);

    // Once started: a signal that comes during the start is acted on when
    // the start is done.
    ASSERT_TRUE(WaitForLog("initDevices finish!")) << RxcoreLog();
    ExpectEndsSoonAfterSigterm(pid, *first);
    EXPECT_EQ(0, StatusOnceEnded(*first));
    EXPECT_FALSE(fs::exists(PidFile()));
    EXPECT_TRUE(WithoutWifiStart(Journal()).empty()) << "no power action after a signal";
    const std::string log = RxcoreLog();
    EXPECT_NE(std::string::npos, log.find("Recieve signal 15(Terminated), stop running..."));
    EXPECT_NE(std::string::npos, log.find("Run status: 0"));
    EXPECT_NE(std::string::npos, log.find("Application stopped."));
}

TEST_F(SandboxedRxcore, ASecondInstanceExitsAtOnceAndLeavesTheFirstAlone) {
    auto first = StartRxcore("first");
    const pid_t pid = WaitForInstance(*first);
    ASSERT_GT(pid, 0) << testkit::ReadFile(output / "first.txt");

    EXPECT_EQ(0, testkit::RunProgram(Command({RXCORE_PATH}), output / "second.txt"));
    EXPECT_NE(std::string::npos, testkit::ReadFile(output / "second.txt").find("Instance already exists, exit..."));
    EXPECT_EQ(std::to_string(pid) + "\n", PidText());
    EXPECT_TRUE(first->Running());
    EXPECT_EQ(0, Terminate(pid, *first));
}

TEST_F(SandboxedRxcore, APidFileOfNoLiveOtherProcessIsTakenOver) {
    const pid_t dead = fork();
    if (dead == 0) {
        _exit(0);
    }
    waitpid(dead, nullptr, 0);
    for (const std::string& stale : {std::to_string(dead) + "\n", std::string("0\n"), std::string()}) {
        testkit::WriteFile(PidFile(), stale);
        auto launcher = StartRxcore("run");
        const pid_t pid = WaitForInstance(*launcher);
        EXPECT_GT(pid, 0) << "stale content '" << stale << "': " << testkit::ReadFile(output / "run.txt");
        EXPECT_EQ(std::to_string(pid) + "\n", PidText());
        EXPECT_EQ(0, Terminate(pid, *launcher));
    }
}

// Whatever someone with write access to the run folder left at the pid
// file (a link, a FIFO, a second name of a file elsewhere) is replaced by
// rxcore's own pid file; nothing it aims at is created or changed.
TEST_F(SandboxedRxcore, WhatWasLeftAtThePidFileIsReplacedNeverWrittenThrough) {
    const auto run = [&](testkit::WriteTrap trap) {
        SCOPED_TRACE(testkit::NameOf(trap));
        auto launcher = StartRxcore("run");
        const pid_t pid = WaitForInstance(*launcher);
        ASSERT_GT(pid, 0) << testkit::ReadFile(output / "run.txt");
        EXPECT_EQ(std::to_string(pid) + "\n", testkit::OwnFileText(PidFile()));
        EXPECT_EQ(0, Terminate(pid, *launcher));
    };
    EXPECT_EQ(std::vector<std::string>(), testkit::TrapsWrittenThrough(PidFile(), output / "outside", run));
}

// Two starts at the same moment, by one shell in the sandbox: one takes the
// pid file and runs, the other ends at once, at whichever of the two checks
// it meets first.
TEST_F(SandboxedRxcore, OfTwoStartsAtTheSameMomentOneRuns) {
    testkit::PeerProgram shell(Command({"sh", "-c", "\"$0\" & \"$0\" & wait", RXCORE_PATH}), output / "both.txt");
    pid_t pid = 0;
    ASSERT_TRUE(testkit::WaitUntil([&] { return (pid = static_cast<pid_t>(Pid())) > 0 && kill(pid, 0) == 0; }, 20s))
        << testkit::ReadFile(output / "both.txt");
    EXPECT_TRUE(testkit::WaitUntil(
        [&] {
            const std::string said = testkit::ReadFile(output / "both.txt");
            return said.find("Instance already exists, exit...") != std::string::npos ||
                   said.find("Unable to lock instance, exit...") != std::string::npos;
        },
        20s))
        << testkit::ReadFile(output / "both.txt");
    EXPECT_EQ(std::to_string(pid) + "\n", PidText());
    EXPECT_TRUE(shell.Running());
    EXPECT_EQ(0, Terminate(pid, shell));
}

// A FIFO left at the journal beside a database that holds anything held
// the start for ever (SQLite opens a journal it finds to see whether it is
// hot). It is removed like anything else left at a file rxcore writes: the
// start goes on and the database keeps what it held.
TEST_F(SandboxedRxcore, AFifoAtTheDatabasesJournalDoesNotHoldTheStart) {
    const fs::path db = root.at("/data/misc/korvan/korvan.db");
    const fs::path journal = db.string() + "-journal";
    const std::string row = "ntrip|caster.example:2101|base||\n";
    ASSERT_EQ(0, testkit::RunProgram({"sqlite3", db.string(),
                                      "CREATE TABLE NTRIPCFG (TYPE, ADDR, BPWD, RUSER, RPWD);"
                                      "INSERT INTO NTRIPCFG VALUES ('ntrip', 'caster.example:2101', 'base', '', '')"},
                                     output / "sqlite.txt"));
    ASSERT_EQ(0, mkfifo(journal.c_str(), 0600));

    auto launcher = StartRxcore("run");
    const pid_t pid = WaitForInstance(*launcher);
    ASSERT_GT(pid, 0) << testkit::ReadFile(output / "run.txt");
    EXPECT_TRUE(WaitForLog("initHbAdapter finish")) << RxcoreLog();
    EXPECT_EQ(0, Terminate(pid, *launcher));

    ASSERT_FALSE(fs::is_fifo(fs::symlink_status(journal))) << "the shell would wait in it";
    EXPECT_EQ(0, testkit::RunProgram({"sqlite3", db.string(), "SELECT * FROM NTRIPCFG"}, output / "rows.txt"));
    EXPECT_EQ(row, testkit::ReadFile(output / "rows.txt"));
}

TEST_F(SandboxedRxcore, SigpipeDoesNotStopIt) {
    auto launcher = StartRxcore("run");
    const pid_t pid = WaitForInstance(*launcher);
    ASSERT_GT(pid, 0) << testkit::ReadFile(output / "run.txt");
    kill(pid, SIGPIPE);
    std::this_thread::sleep_for(1500ms);
    EXPECT_TRUE(launcher->Running());
    EXPECT_EQ(std::to_string(pid) + "\n", PidText());
    EXPECT_EQ(0, Terminate(pid, *launcher));
}

TEST_F(SandboxedRxcore, APowerOffOrRebootStopsTheWatchdogAndTheWebApplicationFirst) {
    struct Case {
        int runStatus;
        std::vector<std::string> journal;
    };
    const Case cases[] = {
        {1, {"killall sysguard webpanel", "poweroff"}},
        {2, {"killall sysguard webpanel", "reboot"}},
        {4, {}},
        {0, {}},
    };
    for (const Case& c : cases) {
        testkit::WriteFile(testkit::SandboxJournal(root.path()), "");
        EXPECT_EQ(0, testkit::RunProgram(Command({RX_POWER_ACTION_PATH, std::to_string(c.runStatus)}, false),
                                         output / "power.txt"));
        EXPECT_EQ(c.journal, Journal()) << "run status " << c.runStatus;
    }
}

// One real three-second hold of the power key: the application LEDs go off
// at the start, light for the stop and go off again; the watchdog and the
// web application are stopped and the receiver powers off. No board: its
// fix would drive the LEDs too.
TEST_F(SandboxedRxcore, HoldingThePowerKeyPowersOff) {
    fs::create_directories(root.at("/dev"));
    fs::create_symlink("/dev/no-gnss-board", root.at("/dev/ttyHS3"));
    const std::vector<int> appLeds = {441, 484, 487, 488};
    testkit::GpioWatch leds(root, appLeds);
    testkit::InputEventWriter key(root.at("/dev/input/event0"));
    auto launcher = StartRxcore("run");
    const pid_t pid = WaitForInstance(*launcher);
    ASSERT_GT(pid, 0) << testkit::ReadFile(output / "run.txt");
    const auto allLeds = [&](const std::vector<int>& values) {
        return std::all_of(appLeds.begin(), appLeds.end(), [&](int line) { return leds.Values(line) == values; });
    };
    EXPECT_TRUE(testkit::WaitUntil([&] { return allLeds({0}); }, 20s)) << "LEDs 0-3 off at start";

    key.Key(KEY_POWER, 1);
    EXPECT_TRUE(testkit::WaitUntil([&] { return Ended(pid) || !launcher->Running(); }, 30s));
    EXPECT_EQ(0, StatusOnceEnded(*launcher));
    EXPECT_EQ((std::vector<std::string>{"killall sysguard webpanel", "poweroff"}), WithoutWifiStart(Journal()));
    // The supervision step may write a line's value again; what counts is
    // the sequence of changes.
    for (const int line : appLeds) {
        std::vector<int> values = leds.Values(line);
        values.erase(std::unique(values.begin(), values.end()), values.end());
        EXPECT_EQ((std::vector<int>{0, 1, 0}), values) << "line " << line;
    }
    const std::string log = RxcoreLog();
    EXPECT_NE(std::string::npos, log.find("Run status: 1")) << log;
}

TEST_F(SandboxedRxcore, NothingStartsWhenPoweroffIsNotTheStandIn) {
    fs::remove(testkit::SandboxStubDir(root.path()) / "poweroff");
    const fs::path marker = output / "ran";
    EXPECT_EQ(2, testkit::RunProgram(Command({"touch", marker.string()}, false), output / "refused.txt"));
    EXPECT_FALSE(fs::exists(marker));
    EXPECT_NE(std::string::npos, testkit::ReadFile(output / "refused.txt").find("nothing started"));
}

}  // namespace
