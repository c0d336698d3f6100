/*
 * Tests for picking the watched programs, starting child processes and running the watchdog's loop
 * step. The start tests launch real children through StartProgram and judge them by exit status or
 * by a file that the child writes into a temporary directory. The loop tests put pid files and
 * executables under a SysRoot and call Step directly. Tests that look at the process's children
 * need the earlier tests to have waited for theirs.
 */
#include "watchdog.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "taskkit/gcc12_string_warnings.h"
#include "testkit/process_tree.h"
#include "testkit/temp_dir.h"
#include "testkit/wait_until.h"

namespace {

using namespace std::chrono_literals;
using sysguard::kMainProgram;
using sysguard::kWebApplication;

// Blocks until the child ends, and reaps it. The -1 for a failed wait or a death by signal cannot
// be mistaken for an exit status, which lies between 0 and 255.
int ExitStatusOf(pid_t pid) {
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) {
        return -1;
    }
    return WEXITSTATUS(status);
}

// The mode is replaced by 0700, so a later failure to execute the file comes from its content and
// not from a missing execute bit.
void WriteExecutable(const std::filesystem::path& path, const std::string& content) {
    testkit::WriteFile(path, content);
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
}

TEST(SysguardArguments, SelectWhatIsWatched) {
    using Programs = std::vector<const sysguard::WatchedProgram*>;
    // The result follows a fixed order, main program first, even for "webpanel rxcore". Names
    // match only as a whole: "rxcore2" and "web" select nothing, and when nothing is selected both
    // programs are watched.
    const struct {
        std::vector<std::string> arguments;
        Programs watched;
    } cases[] = {
        {{}, {&kMainProgram, &kWebApplication}},
        {{"rxcore"}, {&kMainProgram}},
        {{"webpanel"}, {&kWebApplication}},
        {{"webpanel", "rxcore"}, {&kMainProgram, &kWebApplication}},
        {{"-d", "webpanel"}, {&kWebApplication}},
        {{"other"}, {&kMainProgram, &kWebApplication}},
        {{"rxcore2", "web"}, {&kMainProgram, &kWebApplication}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.watched, sysguard::ProgramsToWatch(c.arguments)) << testing::PrintToString(c.arguments);
    }
}

RX_GCC12_STRING_WARNINGS_OFF
TEST(SysguardStart, TheScriptPathIsOneWordForTheShell) {
    testkit::SysRoot root;
    const std::filesystem::path script = root.at(kMainProgram.startScript);
    const auto command = sysguard::StartCommand(kMainProgram);
    // An assertion that ends the test, because the lines below index the vector. Element 0 is the
    // file to execute; the arguments start at element 1 with the child's argv[0].
    ASSERT_EQ(4u, command.size());
    EXPECT_EQ("/bin/sh", command[0]);
    EXPECT_EQ("sh", command[1]);
    EXPECT_EQ("-c", command[2]);
    EXPECT_EQ("'" + script.string() + "'", command[3]);
    // A quote inside the text closes the quoted part, adds an escaped quote and opens a new part,
    // so it's becomes 'it'\''s'. The $(x) and the double quotes stay as they are, since single
    // quotes keep them literal.
    EXPECT_EQ("'it'\\''s; $(x) \"y\"'", sysguard::ShellQuote("it's; $(x) \"y\""));

    const auto web = sysguard::StartCommand(kWebApplication);
    // The web application is executed without a shell, so its path must stay unquoted.
    EXPECT_EQ((std::vector<std::string>{root.at(kWebApplication.executable), "webpanel", "-d"}), web);
}
RX_GCC12_STRING_WARNINGS_ON

TEST(SysguardStart, AScriptUnderAnOddPathRuns) {
    testkit::TempDir dir;
    const std::filesystem::path script = dir / "it's a $(dir)" / "start.sh";
    // The script writes next to its own $0, so the file turns up in the odd directory only if the
    // whole path reached the shell as one word.
    WriteExecutable(script, "#!/bin/sh\necho ran > \"$(dirname \"$0\")/ran\"\n");
    const pid_t child = sysguard::StartProgram({"/bin/sh", "sh", "-c", sysguard::ShellQuote(script.string())});
    ASSERT_GT(child, 0);
    EXPECT_EQ(0, ExitStatusOf(child));
    EXPECT_EQ("ran\n", testkit::ReadFile(script.parent_path() / "ran"));
}

TEST(SysguardStart, AProgramThatCannotBeExecutedEndsWith127) {
    testkit::TempDir dir;
    // The literal is split because a hex escape takes every hex digit that follows: in one piece,
    // the E would become part of \x7f.
    WriteExecutable(dir / "garbage",
                    "\x7f"
                    "ELF but not really");
    for (const std::string& program : {(dir / "garbage").string(), (dir / "missing").string()}) {
        const pid_t child = sysguard::StartProgram({program, "garbage", "-d"});
        // StartProgram still returns a valid pid here; the failure to execute shows only in the
        // child's exit status.
        ASSERT_GT(child, 0);
        EXPECT_EQ(127, ExitStatusOf(child)) << program;
    }
}

RX_GCC12_STRING_WARNINGS_OFF
TEST(SysguardStart, TheChildKeepsOnlyTheStandardDescriptors) {
    testkit::TempDir dir;
    // A descriptor this process opened without close-on-exec, as one that a
    // parent handed down would be.
    constexpr int kInherited = 50;
    const int file = open((dir / "open").c_str(), O_WRONLY | O_CREAT, 0600);
    // dup2 leaves close-on-exec off on the new descriptor, so it would survive into the child
    // unless StartProgram closes it.
    ASSERT_EQ(kInherited, dup2(file, kInherited));
    close(file);
    // $$ is the shell's own pid, so the check looks at the child's descriptors and not at the
    // test's. The shell exits with 0 either way; only the file tells the outcome.
    const std::string check = "if [ -e /proc/$$/fd/" + std::to_string(kInherited) +
                              " ]; then echo leaked; else echo closed; fi > '" + (dir / "result").string() + "'";
    const pid_t child = sysguard::StartProgram({"/bin/sh", "sh", "-c", check});
    ASSERT_GT(child, 0);
    EXPECT_EQ(0, ExitStatusOf(child));
    EXPECT_EQ("closed\n", testkit::ReadFile(dir / "result"));
    close(kInherited);
}
RX_GCC12_STRING_WARNINGS_ON

// Runs steps with the waits recorded instead of slept.
class WatchdogSteps : public ::testing::Test {
protected:
    // The pause function holds a pointer to the fixture, so the watchdog must not outlive the
    // test.
    sysguard::Watchdog MakeWatchdog(std::vector<const sysguard::WatchedProgram*> programs) {
        return sysguard::Watchdog(std::move(programs), {},
                                  [this](std::chrono::milliseconds pause) { pauses.push_back(pause); });
    }

    void WritePidFile(const sysguard::WatchedProgram& program, pid_t pid) {
        testkit::WriteFile(root.at(program.pidFile), std::to_string(pid) + "\n");
    }

    testkit::SysRoot root;
    // Pauses in call order, collected over all steps and watchdogs of one test until cleared.
    std::vector<std::chrono::milliseconds> pauses;
};

TEST_F(WatchdogSteps, ALoopWithBothProgramsAliveWaitsSevenSeconds) {
    // The test's own pid stands in for both programs, as a process certain to be alive.
    WritePidFile(kMainProgram, getpid());
    WritePidFile(kWebApplication, getpid());
    MakeWatchdog({&kMainProgram, &kWebApplication}).Step();
    // Three seconds for each watched program and one for the loop: 3 + 3 + 1 = 7, or 3 + 1 = 4
    // with a single program.
    EXPECT_EQ((std::vector<std::chrono::milliseconds>{3s, 3s, 1s}), pauses);
    EXPECT_TRUE(testkit::ChildrenOf(getpid()).empty());

    pauses.clear();
    MakeWatchdog({&kWebApplication}).Step();
    EXPECT_EQ((std::vector<std::chrono::milliseconds>{3s, 1s}), pauses);
}

TEST_F(WatchdogSteps, EveryFinishedChildIsReapedEachLoop) {
    // Both start and fail at once: the main program's script is missing, and
    // the web application is no program at all.
    WriteExecutable(root.at(kMainProgram.executable), "#!/bin/sh\n");
    WriteExecutable(root.at(kWebApplication.executable), "not a program\n");
    sysguard::Watchdog watchdog({&kMainProgram, &kWebApplication}, {0ms, 0ms});
    // Lists the state letter of each child; Z marks one that has ended but has not been waited
    // for.
    const auto childStates = [] {
        std::vector<char> states;
        for (pid_t child : testkit::ChildrenOf(getpid())) {
            states.push_back(testkit::ProcessState(child));
        }
        return states;
    };
    for (int loop = 0; loop < 5; ++loop) {
        watchdog.Step();
        // Ten failing starts in all; each loop sees the earlier ones ended.
        ASSERT_TRUE(testkit::WaitUntil([&] {
            const auto states = childStates();
            return std::all_of(states.begin(), states.end(), [](char state) { return state == 'Z'; });
        }));
        // One step starts at most two children, so more than two means that a step left earlier
        // ones unreaped. Without reaping, the count would grow to ten by the fifth loop.
        EXPECT_LE(childStates().size(), 2u) << "loop " << loop;
    }
    // No further step follows to collect the last loop's children, so they are reaped here.
    sysguard::ReapFinishedChildren();
    EXPECT_TRUE(childStates().empty());
}

}  // namespace
