#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <regex>
#include <tuple>

#include "config/disk_manager.h"
#include "logging/logger_helper.h"
#include "storage_fixture.h"
#include "testkit/file_attack.h"

namespace {

using storage_test::StorageTest;
namespace fs = std::filesystem;

class RunDirectory : public StorageTest {
protected:
    std::string Counter() const { return testkit::ReadFile(counterFile); }

    const fs::path counterFile = root.at("/data/misc/korvan/rxcore_log_counter.txt");
    const fs::path fixedPathFile = root.at("/data/misc/korvan/rxcore_log_path.txt");
};

TEST_F(RunDirectory, RunsAreNumberedFromTheCounterFileAndNamedWithTheStartTime) {
    umask(022);
    CDiskManager::Init();

    EXPECT_EQ(1, CDiskManager::GetDebugCounter());
    const std::string& path = CDiskManager::GetDebugPath();
    EXPECT_TRUE(std::regex_match(path, std::regex(At("/oem/debug") + "/1_[0-9]{8}_[0-9]{6}"))) << path;
    EXPECT_TRUE(fs::is_directory(path));
    for (const char* dir : {"/oem/record", "/oem/record/static", "/oem/debug"}) {
        EXPECT_TRUE(fs::is_directory(root.at(dir))) << dir;
        EXPECT_EQ(fs::perms(0755), fs::status(root.at(dir)).permissions()) << dir;
    }
    EXPECT_EQ("1", Counter());

    // The run that created the file and the next one both use 1.
    EXPECT_EQ(1, CDiskManager::ReadDebugCounter());
    EXPECT_EQ("2", Counter());
    EXPECT_EQ(2, CDiskManager::ReadDebugCounter());
    EXPECT_EQ("3", Counter());
}

TEST_F(RunDirectory, ACounterFileWithoutAPositiveNumberCountsAsOne) {
    const std::tuple<const char*, long, const char*> cases[] = {
        {"0", 1, "2"}, {"abc", 1, "2"}, {"", 1, "2"}, {"-5", 1, "2"}, {"7\n", 7, "8"}, {"41", 41, "42"},
    };
    for (const auto& [text, counter, next] : cases) {
        testkit::WriteFile(counterFile, text);
        EXPECT_EQ(counter, CDiskManager::ReadDebugCounter()) << text;
        EXPECT_EQ(next, Counter()) << text;
    }
}

struct FixedPathCase {
    const char* name;
    const char* request;
    const char* directory;
    long counter;
};

// Test listings show the case by its name.
void PrintTo(const FixedPathCase& c, std::ostream* os) { *os << c.name; }

class FixedPath : public RunDirectory, public ::testing::WithParamInterface<FixedPathCase> {};

TEST_P(FixedPath, IsUsedOnceWithTheCounterItsNameBeginsWith) {
    testkit::WriteFile(fixedPathFile, GetParam().request);
    CDiskManager::Init();

    EXPECT_EQ(At(GetParam().directory), CDiskManager::GetDebugPath());
    EXPECT_EQ(GetParam().counter, CDiskManager::GetDebugCounter());
    EXPECT_TRUE(fs::is_regular_file(root.at(std::string(GetParam().directory) + "/LOG/rxcore.log")));
    EXPECT_FALSE(fs::exists(fixedPathFile));
    EXPECT_FALSE(fs::exists(counterFile)) << "a fixed directory takes no counter";
}

INSTANTIATE_TEST_SUITE_P(Storage, FixedPath,
                         ::testing::Values(FixedPathCase{"RunDirectory", "/oem/debug/17_20250101_120000\n\n",
                                                         "/oem/debug/17_20250101_120000", 17},
                                           FixedPathCase{"OutsideTheStorage", "/tmp/dbg", "/tmp/dbg", 0}),
                         [](const auto& info) { return std::string(info.param.name); });

// A requested run directory that climbs with ".." is refused (the run takes
// the next counter), and the request file is not read through a link.
TEST_F(RunDirectory, ARequestedRunDirectoryWithParentStepsOrBehindALinkIsRefused) {
    testkit::WriteFile(fixedPathFile, "/oem/debug/../../etc/7_x\n");
    CDiskManager::Init();
    EXPECT_EQ(1, CDiskManager::GetDebugCounter());
    EXPECT_TRUE(CDiskManager::GetDebugPath().starts_with(At("/oem/debug") + "/1_"));
    EXPECT_FALSE(fs::exists(root.at("/etc/7_x")));
    CDiskManager::UnInit();

    testkit::WriteFile(root.at("/elsewhere/request"), "/oem/debug/9_x");
    fs::create_symlink(root.at("/elsewhere/request"), fixedPathFile);
    EXPECT_EQ("", CDiskManager::ReadDebugLogPath());
    EXPECT_EQ("/oem/debug/9_x", testkit::ReadFile(root.at("/elsewhere/request")));
}

// A FIFO, a link to /dev/zero or a huge file at either control file neither
// holds nor stops the start: such a counter file counts as one that cannot
// be read (the run takes 1), such a request as none.
TEST_F(RunDirectory, WhatWasPlantedAtAControlFileIsNoCounterAndNoRequest) {
    for (const fs::path& file : {counterFile, fixedPathFile}) {
        for (const testkit::Planted what : testkit::kEveryPlanted) {
            const std::string name = file.filename().string() + " " + testkit::NameOf(what);
            testkit::Plant(file, what);
            CDiskManager::Init();
            EXPECT_EQ(1, CDiskManager::GetDebugCounter()) << name;
            EXPECT_TRUE(CDiskManager::GetDebugPath().starts_with(At("/oem/debug") + "/1_")) << name;
            CDiskManager::UnInit();
            fs::remove(counterFile);
            fs::remove(fixedPathFile);
        }
    }
}

// Whatever was left at the counter file (a link, a FIFO, a second name of a
// file elsewhere) gives the run 1 and is replaced by a counter of rxcore's
// own; nothing it aims at changes.
TEST_F(RunDirectory, WhatWasLeftAtTheCounterIsReplacedByANewCounter) {
    EXPECT_EQ(std::vector<std::string>(),
              testkit::TrapsWrittenThrough(counterFile, root / "outside", [&](testkit::WriteTrap trap) {
                  SCOPED_TRACE(testkit::NameOf(trap));
                  CDiskManager::Init();
                  EXPECT_EQ(1, CDiskManager::GetDebugCounter());
                  CDiskManager::UnInit();
                  // 1, or 2 after the text of the file behind a second name
                  // was read as no number.
                  EXPECT_TRUE(std::regex_match(testkit::OwnFileText(counterFile), std::regex("[12]")))
                      << testkit::OwnFileText(counterFile);
              }));
}

// Whatever was left at log.txt in the run directory (a link, a FIFO) is
// replaced by the console log; nothing it aims at changes. A second name of
// a file elsewhere is a log with lines of its own: they stay before the
// console's, in a file of the log's own.
TEST_F(RunDirectory, TheConsoleLogIsNeverWrittenThroughWhatWasLeftThere) {
    CDiskManager::Init();
    const fs::path log = fs::path(CDiskManager::GetDebugPath()) / "log.txt";
    EXPECT_EQ(std::vector<std::string>(),
              testkit::TrapsWrittenThrough(log, root / "outside", [&](testkit::WriteTrap trap) {
                  SCOPED_TRACE(testkit::NameOf(trap));
                  EXPECT_EXIT(
                      {
                          CDiskManager::dup();
                          std::printf("console\n");
                          std::fflush(stdout);
                          _exit(0);  // the child has none of the logger's threads to end
                      },
                      ::testing::ExitedWithCode(0), "");
                  const bool kept = trap == testkit::WriteTrap::kHardLink;
                  EXPECT_EQ(kept ? "outside\nconsole\n" : "console\n", testkit::OwnFileText(log));
              }));
}

TEST(DebugCounter, IsTheNumberThatBeginsTheLastComponent) {
    const std::pair<const char*, long> cases[] = {
        {"", 0},         {"/oem/debug/17_20250101_120000", 17},
        {"/tmp/dbg", 0}, {"42", 42},
        {"/a/9x_1", 9},  {"/oem/debug/abc_12", 0},
        {"/x/-3_1", 0},
    };
    for (const auto& [path, counter] : cases) {
        EXPECT_EQ(counter, CDiskManager::parseCounterOfDebug(path)) << path;
    }
}

TEST(LogSettings, ComeFromTheEnvironment) {
    struct Case {
        const char* value;  // null: unset
        int level;
        int position;
    };
    const Case cases[] = {{nullptr, 1, 2}, {"3", 3, 3}, {"  +4", 4, 4}, {"x", 1, 0}, {"99999999999", 1, 0}};
    for (const Case& c : cases) {
        if (c.value == nullptr) {
            unsetenv("RTK_LOG_LEVEL");
            unsetenv("LOG_POSITION");
        } else {
            setenv("RTK_LOG_LEVEL", c.value, 1);
            setenv("LOG_POSITION", c.value, 1);
        }
        EXPECT_EQ(c.level, CDiskManager::GetLogLevel()) << (c.value ? c.value : "unset");
        EXPECT_EQ(c.position, CDiskManager::GetLogPos()) << (c.value ? c.value : "unset");
    }
    EXPECT_EQ(0, CDiskManager::GetPhgLogLevel());
}

struct MainLogCase {
    const char* name;
    const char* level;  // RTK_LOG_LEVEL, null: unset
    bool infoWritten;
};

// Test listings show the case by its name.
void PrintTo(const MainLogCase& c, std::ostream* os) { *os << c.name; }

class MainLog : public StorageTest, public ::testing::WithParamInterface<MainLogCase> {};

TEST_P(MainLog, IsWrittenUnderLogAtTheEnvironmentsLevel) {
    if (GetParam().level != nullptr) {
        setenv("RTK_LOG_LEVEL", GetParam().level, 1);
    }
    CDiskManager::Init();
    RTK_LOGW("storage test warning");
    CDiskManager::UnInit();

    const fs::path file = fs::path(CDiskManager::GetMainLogPath()) / "rxcore.log";
    EXPECT_EQ(file.parent_path(), fs::path(CDiskManager::GetDebugPath()) / "LOG");
    const std::string log = testkit::ReadFile(file);
    EXPECT_NE(std::string::npos, log.find("storage test warning"));
    const std::string started = "Init RtkHlog. file: " + file.string() + ", logPos:2, logLevel:1";
    EXPECT_EQ(GetParam().infoWritten, log.find(started) != std::string::npos) << log;
    EXPECT_EQ(GetParam().infoWritten, log.find("rxcore version: v1.0.8-alpha.912e1c.20251021") != std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Storage, MainLog,
                         ::testing::Values(MainLogCase{"DefaultLevel", nullptr, true}, MainLogCase{"Warn", "3", false}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
