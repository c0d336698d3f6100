/*
 * Checks the paths, the log numbering and the logger start of CCameraFileManager against real
 * files. Its functions are called on the class, so the roots they use are shared state: the first
 * test looks up the device paths below a testkit::SysRoot, the others take their folders from the
 * FileManagerTest fixture. The central value is the counter file: GetRtkLogVer returns the number
 * stored there and stores the next one, InitHlog puts that number into the log file's name, and
 * FactoryReset deletes the file. Captured console output shows the messages logged on the way.
 */
#include "files/camera_file_manager.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <functional>
#include <regex>

#include "common/vc_log.h"
#include "file_manager_fixture.h"
#include "testkit/file_attack.h"
#include "testkit/output_capture.h"

namespace {

namespace fs = std::filesystem;
using testkit::OutputCapture;
using vc::CCameraFileManager;

// The counter is four raw bytes in the machine's own byte order, not text: 41 is 29 00 00 00 on a
// little-endian machine. Comparing whole strings also checks the file's length.
std::string CounterBytes(uint32_t value) { return std::string(reinterpret_cast<const char*>(&value), sizeof value); }

// Directory iteration has no defined order, so the names are sorted. Log names start with a
// zero-padded number, which makes alphabetical order the order of the starts and lets a test take
// files[1] as the later one.
std::vector<std::string> LogFiles(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

TEST(FileManagerRoots, DeviceDefaultsLieUnderTheSystemRoot) {
    testkit::SysRoot root;
    fs::create_directories(root.at("/run/media/mmcblk2p4/record"));
    fs::create_directories(root.at("/run/media/mmcblk2p4/debug"));

    // Compared as strings because the doubled slash is part of the expected result: the record
    // root ends in a slash and "/raw" is appended to it. An fs::path comparison would treat both
    // spellings as equal.
    EXPECT_EQ(root.at("/run/media/mmcblk2p4/record/").string() + "/raw", CCameraFileManager::GetRawDirPath());
    EXPECT_TRUE(fs::is_directory(root.at("/run/media/mmcblk2p4/record/raw")));
    EXPECT_EQ(root.at("/run/media/mmcblk2p4/debug").string(), CCameraFileManager::GetLogDirPath());
    EXPECT_EQ(root.at("/opt/korvan/vc_status.txt").string(), CCameraFileManager::GetVcStatusPath());
    EXPECT_TRUE(CCameraFileManager::GetRawDirPath().ends_with("/run/media/mmcblk2p4/record//raw"));
}

TEST_F(FileManagerTest, LayoutUnderTheHostRoots) {
    struct Case {
        std::function<std::string()> get;
        fs::path path;
        // True when the path must be a directory once the getter has run, false when it must not
        // be one, as for the status file and the calibration folder.
        bool created;
    };
    const Case cases[] = {
        {CCameraFileManager::GetLogDirPath, debug, true},
        {CCameraFileManager::GetPhgLogDirPath, debug / "phg_log", true},
        {CCameraFileManager::GetPhgBufferDirPath, debug / "phg_buffer", true},
        {CCameraFileManager::GetKeyFrameDirPath, record / "keyframe_n", true},
        {CCameraFileManager::GetRawDirPath, record / "raw", true},
        {CCameraFileManager::GetVcExportPath, record / "export", true},
        {CCameraFileManager::GetVcStatusPath, app / "vc_status.txt", false},
        {CCameraFileManager::GetCalibMarkDirPath, app / "calib", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.path.string(), c.get());
        EXPECT_EQ(c.created, fs::is_directory(c.path)) << c.path;
    }
}

TEST_F(FileManagerTest, EmptyRootsKeepOrTakeTheEmptyPath) {
    // With both folders deleted first, finding them again after the two setters shows that the
    // setters created them.
    fs::remove_all(record);
    fs::remove_all(debug);
    CCameraFileManager::SetRecordDirPath("");
    CCameraFileManager::SetHlogDirPath("");
    EXPECT_TRUE(fs::is_directory(record)) << "the root in force is created again";
    EXPECT_TRUE(fs::is_directory(debug));
    EXPECT_EQ((record / "raw").string(), CCameraFileManager::GetRawDirPath());

    // The app root does not keep its old value: it becomes empty, and what remains is the appended
    // part with its slash.
    CCameraFileManager::SetAppRootPath("");
    EXPECT_EQ("/vc_status.txt", CCameraFileManager::GetVcStatusPath());
    EXPECT_EQ("/calib", CCameraFileManager::GetCalibMarkDirPath());
}

TEST_F(FileManagerTest, LogCounterFile) {
    struct Case {
        const char* what;
        std::function<void()> prepare;
        int counter;
        std::string stored;
        const char* logged;
    };
    const Case cases[] = {
        {"none", [] {}, 0, CounterBytes(1), nullptr},
        {"2 bytes", [&] { testkit::WriteFile(counter, "ab"); }, 0, CounterBytes(1), "] read rtk log version fail\n"},
        {"41", [&] { testkit::WriteFile(counter, CounterBytes(41)); }, 41, CounterBytes(42), nullptr},
        {"41 and more", [&] { testkit::WriteFile(counter, CounterBytes(41) + "tail"); }, 41, CounterBytes(42), nullptr},
    };
    for (const Case& c : cases) {
        // Each row starts without a counter file, so what the row before stored cannot leak in;
        // removing a file that is not there is no error. A short file (2 of 4 bytes) counts as 0.
        // Of a longer one the first four bytes count and the rewrite drops the rest, so 41 plus
        // "tail" becomes the plain bytes of 42.
        fs::remove(counter);
        c.prepare();
        OutputCapture out(STDOUT_FILENO);
        EXPECT_EQ(c.counter, CCameraFileManager::GetRtkLogVer()) << c.what;
        const std::string log = out.Take();
        EXPECT_EQ(c.stored, testkit::ReadFile(counter)) << c.what;
        if (c.logged != nullptr) {
            EXPECT_NE(std::string::npos, log.find(c.logged)) << c.what << ": " << log;
        }
    }
    fs::remove(counter);
    EXPECT_EQ(0, CCameraFileManager::GetRtkLogVer());
    EXPECT_EQ(1, CCameraFileManager::GetRtkLogVer()) << "the next start";
    EXPECT_EQ(CounterBytes(2), testkit::ReadFile(counter));
}

// Whatever was planted at the counter is no counter: a FIFO held the
// library's start, a link would have had the counter written into another
// file, a link to /dev/zero reads as a number. Each gives 0 and is replaced
// by a new counter file, so the next start gives 1; nothing it aimed at
// changes. (A second name of a file is a counter: below.)
TEST_F(FileManagerTest, WhatWasPlantedAtTheCounterIsReplacedByANewCounter) {
    const auto startsAnew = [&](const char* what) {
        SCOPED_TRACE(what);
        EXPECT_EQ(0, CCameraFileManager::GetRtkLogVer());
        EXPECT_EQ(1, CCameraFileManager::GetRtkLogVer());
        EXPECT_EQ(CounterBytes(2), testkit::OwnFileText(counter));
    };
    const fs::path outside = dir / "outside";
    for (const testkit::WriteTrap trap : testkit::kEveryWriteTrap) {
        if (trap == testkit::WriteTrap::kHardLink) {
            continue;
        }
        fs::remove_all(outside);
        testkit::PlantTrap(counter, trap, outside);
        // Taken after planting, so that whatever the trap itself puts there belongs to the state
        // to be kept.
        const std::string before = testkit::OutsideSnapshot(outside);
        startsAnew(testkit::NameOf(trap));
        EXPECT_EQ(before, testkit::OutsideSnapshot(outside)) << testkit::NameOf(trap);
    }
    // Reading /dev/zero gives four zero bytes, so the first 0 would also come from following the
    // link. The device discards writes, so a followed link would give 0 again; the 1 of the second
    // call shows that a real file took its place.
    testkit::Plant(counter, testkit::Planted::kDevZeroLink);
    startsAnew(testkit::NameOf(testkit::Planted::kDevZeroLink));
}

// A counter file with a second name (a backup that links files) was taken
// for no counter and counting began again at 0. It counts on, in a file of
// its own; the file of the other name keeps its number.
TEST_F(FileManagerTest, ACounterWithASecondNameCountsOn) {
    testkit::WriteFile(counter, CounterBytes(41));
    fs::create_directory(dir / "backup");
    fs::create_hard_link(counter, dir / "backup" / "vc_log_counter.txt");

    // The first call stores 42 and the second 43. Had they been written into the shared file, the
    // backup would show 43 instead of 41.
    EXPECT_EQ(41, CCameraFileManager::GetRtkLogVer());
    EXPECT_EQ(42, CCameraFileManager::GetRtkLogVer());

    EXPECT_EQ(CounterBytes(43), testkit::OwnFileText(counter));
    EXPECT_EQ(CounterBytes(41), testkit::ReadFile(dir / "backup" / "vc_log_counter.txt"));
}

TEST_F(FileManagerTest, AnUnwritableCounterGivesZeroEveryTime) {
    fs::create_directory(counter);  // neither opened nor created
    OutputCapture out(STDOUT_FILENO);
    EXPECT_EQ(0, CCameraFileManager::GetRtkLogVer());
    EXPECT_EQ(0, CCameraFileManager::GetRtkLogVer());
    EXPECT_NE(std::string::npos, out.Take().find("] fopen [vc_log_counter.txt] error: Is a directory\n"));
}

TEST_F(FileManagerTest, FactoryResetRemovesTheCounter) {
    testkit::WriteFile(counter, CounterBytes(7));
    OutputCapture out(STDOUT_FILENO);
    EXPECT_EQ(0, CCameraFileManager::FactoryReset());
    EXPECT_FALSE(fs::exists(counter));
    EXPECT_EQ(-1, CCameraFileManager::FactoryReset());
    // Each of the two calls logs one info line, the failing one too. The output is taken before
    // GetRtkLogVer runs, so its messages are not counted.
    EXPECT_EQ(2u, testkit::CountOf(out.Take(), "[I] [camera_file_manager.cpp:"));
    EXPECT_EQ(0, CCameraFileManager::GetRtkLogVer()) << "numbering starts again";
}

TEST_F(FileManagerTest, EnvironmentLevelsAndPosition) {
    struct Case {
        const char* text;  // null: unset
        int level;
        int phgLevel;
        int position;
        bool warned;
    };
    // The unset row shows the defaults: level 1, phg level 0, position 2. A number may follow
    // spaces and be followed by other text, and neither 7 nor -1 is cut to a range. Text without a
    // number, or a number too large for an int, gives the default levels again but position 0, not
    // 2.
    const Case cases[] = {
        {nullptr, 1, 0, 2, false},  {"3", 3, 3, 3, false},  {"3x", 3, 3, 3, false},         {"7", 7, 7, 7, false},
        {" -1", -1, -1, -1, false}, {"abc", 1, 0, 0, true}, {"99999999999", 1, 0, 0, true},
    };
    for (const Case& c : cases) {
        for (const char* name : {"VC_LOG_LEVEL", "PHG_LOG_LEVEL", "LOG_POSITION"}) {
            c.text != nullptr ? setenv(name, c.text, 1) : unsetenv(name);
        }
        OutputCapture out(STDOUT_FILENO);
        EXPECT_EQ(c.level, CCameraFileManager::GetLogLevel()) << c.text;
        EXPECT_EQ(c.phgLevel, CCameraFileManager::GetPhgLogLevel()) << c.text;
        EXPECT_EQ(c.position, CCameraFileManager::GetLogPos()) << c.text;
        const std::string log = out.Take();
        EXPECT_NE(std::string::npos, log.find("] init_hlog. logLevel: " + std::to_string(c.level) + "\n")) << log;
        EXPECT_NE(std::string::npos, log.find("] init_phglog. logLevel: " + std::to_string(c.phgLevel) + "\n")) << log;
        EXPECT_EQ(c.warned ? 2u : 0u, testkit::CountOf(log, "[W] ")) << log;
    }
}

TEST_F(FileManagerTest, EachStartLogsIntoANewNumberedFile) {
    testkit::WriteFile(counter, CounterBytes(41));
    CCameraFileManager::InitHlog();
    VC_LOGI("first start");
    CCameraFileManager::UnInitHlog();

    const std::vector<std::string> files = LogFiles(debug / "VC");
    ASSERT_EQ(1u, files.size());
    EXPECT_TRUE(std::regex_match(files[0], std::regex(R"(vc_00000041_\d{8}_\d{6}\.log)"))) << files[0];
    const std::string text = testkit::ReadFile(debug / "VC" / files[0]);
    EXPECT_TRUE(std::regex_search(
        text, std::regex(R"(\] Init Hlog\. file: \S+/VC/vc_00000041_\d{8}_\d{6}\.log, logPos:2, logLevel:1\n)")))
        << text;
    EXPECT_TRUE(std::regex_search(text, std::regex(R"(\] Version: 3\.3, build time: \d{8}_\d{6}\n)"))) << text;
    EXPECT_NE(std::string::npos, text.find("] first start\n"));
    EXPECT_EQ(CounterBytes(42), testkit::ReadFile(counter));
}

TEST_F(FileManagerTest, ASecondInitKeepsTheFirstFileUntilUnInit) {
    CCameraFileManager::InitHlog();
    OutputCapture out(STDOUT_FILENO);
    CCameraFileManager::InitHlog();
    EXPECT_NE(std::string::npos, out.Take().find("logger[VC_LOG] already initialized"));
    VC_LOGI("after the second start");
    CCameraFileManager::UnInitHlog();
    EXPECT_EQ(CounterBytes(2), testkit::ReadFile(counter)) << "the counter still advanced";

    std::vector<std::string> files = LogFiles(debug / "VC");
    ASSERT_EQ(1u, files.size());
    EXPECT_TRUE(files[0].starts_with("vc_00000000_")) << files[0];
    EXPECT_NE(std::string::npos, testkit::ReadFile(debug / "VC" / files[0]).find("] after the second start\n"));

    // Numbers 0 and 1 are used up by the two starts above, although only number 0 got a file. The
    // third start therefore takes 2, and the folder goes from vc_00000000 to vc_00000002.
    CCameraFileManager::InitHlog();
    CCameraFileManager::UnInitHlog();
    files = LogFiles(debug / "VC");
    ASSERT_EQ(2u, files.size());
    EXPECT_TRUE(files[1].starts_with("vc_00000002_")) << files[1];
}

}  // namespace
