/*
 * Checks the log functions from the outside: text captured from the standard streams, files in a
 * temporary directory, and the series table in dbg_detail::g_state. A typical test sets level,
 * destinations and maximum size with initLog, opens a path with dbgOpen, writes, and compares
 * text, sizes or names. The settings belong to the process and nothing here restores them, so
 * tests that skip initLog run with whatever is in force when they start.
 */
#include "web/dbglog.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "dbg_state.h"
#include "testkit/output_capture.h"
#include "testkit/temp_dir.h"

namespace fs = std::filesystem;
using testkit::OutputCapture;
using testkit::ReadFile;
using testkit::TempDir;

namespace {

// The destinations are bits: kConsole | kFile is 3 and selects both.
constexpr int kConsole = 1;
constexpr int kFile = 2;
// The rolling size is a fifth of the maximum, and dbgUpdFile moves on above a tenth of it, here
// 100 bytes.
constexpr uint64_t kSmallMaximum = 1000;  // files roll at 200 bytes

struct Console {
    std::string out;
    std::string err;
};

// Runs the action with both standard streams redirected. Some tests use it simply to keep the
// module's rolling messages out of the test output.
template <class Action>
Console Capture(Action&& action) {
    OutputCapture out(STDOUT_FILENO);
    OutputCapture err(STDERR_FILENO);
    action();
    std::string errText = err.Take();
    return {out.Take(), errText};
}

// regex_match needs the whole text to fit and `.` does not match a line feed, so this also proves
// that exactly one line was printed. Group 1 is the message.
const std::regex kUntaggedLine(R"(\[\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\.\d{3}\]: (.*)\n)");

// Writes `count` chunks of 100 bytes straight to the log file.
void WriteChunks(int count) {
    // 99 characters and the line feed make the 100 bytes passed below, so two chunks fill a
    // 200-byte file.
    const std::string chunk(99, 'c');
    for (int i = 0; i < count; ++i) {
        dbgWriteFile((chunk + "\n").data(), 100);
    }
}

std::vector<std::string> FilesIn(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) {
        names.push_back(entry.path().filename().string());
    }
    // Directory iteration has no defined order, so the names are sorted to be comparable.
    std::sort(names.begin(), names.end());
    return names;
}

// Names come in the table's own order, unsorted, because several tests check that order.
std::vector<std::string> SeriesTable() {
    std::vector<std::string> names;
    for (uint32_t i = 0; i < dbg_detail::g_state.fileCount; ++i) {
        names.push_back(fs::path(dbg_detail::g_state.files[i].path).filename().string());
    }
    return names;
}

// No initLog comes first, so this holds while the process still has its start-up settings.
TEST(DbgPrint, WithTheDefaultsOneLineGoesToStandardOutputAndNoFileIsWritten) {
    const Console console = Capture([] { dbgPrint(3, nullptr, "webapi init: %d.", 1); });
    std::smatch match;
    ASSERT_TRUE(std::regex_match(console.out, match, kUntaggedLine)) << console.out;
    EXPECT_EQ("webapi init: 1.", match[1].str());
    EXPECT_EQ("", console.err);
    EXPECT_EQ(0, dbgLogSize());
}

// Every row gets a log file of its own, so a line found there can come from no other row.
TEST(DbgPrint, LevelsReachConsoleStreamsAndFileAsTheFiltersSay) {
    struct Row {
        unsigned setLevel;
        int destinations;
        unsigned level;
        bool toStdout;
        bool toStderr;
        bool toFile;
    };
    const Row rows[] = {
        {4, kConsole | kFile, 5, false, false, false},  // 5 above the set level: nowhere
        {5, kConsole | kFile, 5, true, false, true},    // set level 5 opens the file to 5 and 6
        {0, kConsole | kFile, 1, false, true, true},    // 1 always: standard error and file
        {0, kConsole | kFile, 4, false, false, true},   // the file takes 1 to 4 whatever the set level
        {6, kConsole | kFile, 6, true, false, true},   {3, kConsole | kFile, 0, true, false, true},
        {6, kConsole, 3, true, false, false},          {6, kFile, 1, false, false, true},
    };
    TempDir dir;
    int index = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE("row " + std::to_string(index));
        // The index moves on here, so row 0 writes "message 1" to row0.log. The eight rows stay in
        // single digits, which keeps one message from being found inside another.
        const fs::path file = dir / ("row" + std::to_string(index++) + ".log");
        initLog(row.setLevel, row.destinations, 0);
        ASSERT_EQ(0, dbgOpen(file.c_str(), 0));
        const Console console = Capture([&] { dbgPrint(row.level, "T", "message %d", index); });
        // Closing before the file is read keeps the check independent of buffered output.
        dbgClose();
        const std::string message = "message " + std::to_string(index);
        EXPECT_EQ(row.toStdout, console.out.find(message) != std::string::npos) << console.out;
        EXPECT_EQ(row.toStderr, console.err.find(message) != std::string::npos) << console.err;
        EXPECT_EQ(row.toFile, ReadFile(file).find(message) != std::string::npos);
    }
}

TEST(DbgPrint, TaggedLineCarriesTheTagAndTheKernelThreadId) {
    const Console console = Capture([] { dbgPrint(3, "WEB", "hello %s", "there"); });
    std::smatch match;
    ASSERT_TRUE(
        std::regex_match(console.out, match,
                         std::regex(R"(\[\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\.\d{3} WEB\] \[(\d+)\]: hello there\n)")))
        << console.out;
    // The action runs on the test's own thread, so gettid here gives the id that the line must
    // carry.
    EXPECT_EQ(std::to_string(gettid()), match[1].str());
}

TEST(DbgPrint, LinesAreCutAt4095CharactersAndGetALineFeedOnlyWithRoom) {
    // An empty message leaves the prefix and a line feed. The time stamp has a fixed width, so the
    // length measured once holds for later lines: 23 characters of time and "[", "]", ":" and a
    // space make 27.
    const std::string prefix = Capture([] { dbgPrint(3, nullptr, "%s", ""); }).out;
    const size_t prefixLength = prefix.size() - 1;  // without its LF
    struct Row {
        size_t messageLength;
        char last;
        size_t lineLength;
        char lineEnd;
    };
    // With a prefix of 27, a message of 4,067 characters makes 4,094 and gets its line feed as the
    // 4,095th. One of 4,068 fills the line by itself and gets none.
    const Row rows[] = {
        {5000, 'x', 4095, 'x'},                  // cut, no room for LF
        {4094 - prefixLength, 'x', 4095, '\n'},  // 4,094 characters: LF added
        {4095 - prefixLength, 'x', 4095, 'x'},   // 4,095 characters: kept as they are
        {10, '\n', prefixLength + 10, '\n'},     // ends in LF already
    };
    for (const Row& row : rows) {
        SCOPED_TRACE("message of " + std::to_string(row.messageLength));
        std::string message(row.messageLength, 'x');
        // Only the last character varies between rows, which shows whether the line feed came from
        // the message or was added.
        message.back() = row.last;
        const std::string line = Capture([&] { dbgPrint(3, nullptr, "%s", message.c_str()); }).out;
        EXPECT_EQ(row.lineLength, line.size());
        EXPECT_EQ(row.lineEnd, line.back());
    }
}

TEST(DbgSetLevel, AboveSixIsReturnedButNotStored) {
    EXPECT_EQ(3u, dbgSetLevel(3));
    EXPECT_EQ(7u, dbgSetLevel(7));
    // The level is still 3: the 7 came back from the call but did not replace it.
    EXPECT_EQ(3, dbgGetLevel());
}

TEST(DbgMaxSize, ZeroReadsTheMaximum) {
    // This is the maximum before any initLog, 500 times 1,048,576 bytes.
    EXPECT_EQ(524'288'000u, dbgMaxSize(0));
    EXPECT_EQ(4096u, initLog(6, kFile, 4096));
    EXPECT_EQ(4096u, dbgMaxSize(0));
}

TEST(DbgWriteFile, AFullFileWithoutSeriesIsKeptAsBackupAndThePathStartsEmpty) {
    TempDir dir;
    const fs::path log = dir / "watchdog.log";
    initLog(6, kFile, kSmallMaximum);
    ASSERT_EQ(0, dbgOpen(log.c_str(), 1));  // rolling on, but no series entered
    WriteChunks(1);
    EXPECT_EQ(100, dbgLogSize());
    // The second chunk brings the file to 200 bytes, a fifth of 1,000, so it becomes the ".1"
    // backup and the log path starts again at 0.
    const Console console = Capture([] { WriteChunks(1); });
    EXPECT_EQ("curr file size:200\r\nhalf max file size:200\r\n", console.out);
    EXPECT_EQ(200u, fs::file_size(log.string() + ".1"));
    EXPECT_EQ(0u, fs::file_size(log));
    EXPECT_EQ(0, dbgLogSize());

    WriteChunks(1);
    dbgWriteFile("newest\n", 7);
    Capture([] { WriteChunks(1); });
    // The second round writes 100, 7 and 100 bytes. A backup of 207 bytes means that it replaced
    // the earlier one of 200 and was not appended to it.
    EXPECT_EQ(207u, fs::file_size(log.string() + ".1"));
    EXPECT_NE(std::string::npos, ReadFile(log.string() + ".1").find("newest\n"));
    EXPECT_EQ(std::vector<std::string>({"watchdog.log", "watchdog.log.1"}), FilesIn(dir.path()));
}

TEST(DbgWriteFile, ASeriesRollsOnAndDeletesItsOldestFilesOnceTheTotalReachesTheMaximum) {
    TempDir dir;
    const fs::path first = dir / "common_1.log";
    initLog(6, kFile, kSmallMaximum);
    ASSERT_EQ(1, dbgSetFilePath(first.c_str()));
    ASSERT_EQ(0, dbgOpen(first.c_str(), 1));

    // 14 chunks of 100 bytes fill common_1 to common_7 with 200 bytes each and leave common_8
    // empty. Five full files reach the maximum of 1,000, so the oldest go until common_4 to
    // common_7 remain, 800 bytes in all.
    const Console console = Capture([] { WriteChunks(14); });  // seven full files
    EXPECT_EQ(
        std::vector<std::string>({"common_4.log", "common_5.log", "common_6.log", "common_7.log", "common_8.log"}),
        FilesIn(dir.path()));
    EXPECT_EQ(0u, fs::file_size(dir / "common_8.log"));
    // The table must follow the deletions, or it would name files that are gone.
    EXPECT_EQ(SeriesTable(), FilesIn(dir.path()));
    EXPECT_NE(std::string::npos, console.out.find("tmpfile:.log     _7.log       7          4\r\nfile num:7\r\n"))
        << console.out;
}

TEST(DbgUpdFile, TheFileAfter999IsNumberTwo) {
    TempDir dir;
    const fs::path last = dir / "common_999.log";
    initLog(6, kFile, kSmallMaximum);
    // With no series entered there is no file to choose, and the result is null.
    EXPECT_EQ(nullptr, dbgUpdFile());
    dbgSetFilePath(last.c_str());
    EXPECT_EQ(last.string(), dbgUpdFile());  // not above a tenth of the maximum: stays
    // 101 bytes is the smallest size above a tenth of 1,000, so the next call has to choose a new
    // file.
    testkit::WriteFile(last, std::string(101, 'x'));
    std::string chosen;
    const Console console = Capture([&] { chosen = dbgUpdFile(); });
    EXPECT_EQ((dir / "common_2.log").string(), chosen);
    EXPECT_NE(std::string::npos, console.out.find("file num:999\r\n")) << console.out;
    // 999 stays ahead of 2 because the order follows age across the wrap, not the plain number.
    EXPECT_EQ(std::vector<std::string>({"common_999.log", "common_2.log"}), SeriesTable());
}

TEST(DbgSetFilePath, AWrappedSeriesSortsOldestFirst) {
    TempDir dir;
    // Close numbers are ordered, numbers 500 or more apart keep their order.
    for (const char* name : {"common_999.log", "common_998.log", "common_1.log", "common_2.log"}) {
        Capture([&] { dbgSetFilePath((dir / name).c_str()); });
    }
    EXPECT_EQ(std::vector<std::string>({"common_998.log", "common_999.log", "common_1.log", "common_2.log"}),
              SeriesTable());
}

TEST(DbgSetFilePath, AFullTableDeletesItsOldestFile) {
    TempDir dir;
    int count = 0;
    Capture([&] {
        for (int n = 1; n <= 11; ++n) {
            // Just the last return value is kept: the eleventh entry still reports 10, the table's
            // capacity.
            count = dbgSetFilePath((dir / ("common_" + std::to_string(n) + ".log")).c_str());
        }
    });
    EXPECT_EQ(10, count);
    EXPECT_EQ(10, dbgLogFileSize());
    EXPECT_FALSE(fs::exists(dir / "common_1.log"));
    EXPECT_EQ("common_2.log", SeriesTable().front());
    EXPECT_EQ("common_11.log", SeriesTable().back());
}

TEST(DbgSetFilePath, APathWithoutCommonIsDeletedAndOneWithUpdateIgnored) {
    TempDir dir;
    const fs::path plain = dir / "plain_1.log";
    const fs::path update = dir / "common_update_1.log";
    // Both files exist beforehand, so the checks below can tell a deleted file from an ignored
    // one. Both calls return 0, so the result alone does not show the difference.
    testkit::WriteFile(plain, "x");
    testkit::WriteFile(update, "x");
    EXPECT_EQ(0, dbgSetFilePath(plain.c_str()));
    EXPECT_EQ(0, dbgSetFilePath(update.c_str()));
    EXPECT_FALSE(fs::exists(plain));
    EXPECT_TRUE(fs::exists(update));
    EXPECT_EQ(0, dbgLogFileSize());
}

TEST(DbgWriteFile, AClosedLogIsReopenedAndKeepsTheLine) {
    TempDir dir;
    const fs::path log = dir / "reopen.log";
    initLog(6, kFile, 0);
    dbgOpen(log.c_str(), 0);
    dbgPrint(3, nullptr, "one");
    dbgClose();
    // This print finds the log closed and has to reopen it. Finding "one" as well as "two"
    // afterwards shows that reopening appends and does not truncate.
    dbgPrint(3, nullptr, "two");
    // The log is open again at this point, so the text is flushed before the file is read.
    dbgFlush();
    const std::string text = ReadFile(log);
    EXPECT_NE(std::string::npos, text.find("one\n"));
    EXPECT_NE(std::string::npos, text.find("two\n"));
}

TEST(DbgWriteFile, AnUnopenablePathWritesNothingAndLeavesTheConsoleAlone) {
    initLog(6, kConsole | kFile, 0);
    EXPECT_EQ(-1, dbgOpen(nullptr, 0));
    // dbgOpen reports -1 for a null path but 0 for one that cannot be opened. That failure shows
    // in the write, which returns 0 bytes.
    EXPECT_EQ(0, dbgOpen("/nonexistent-dir/x.log", 0));
    EXPECT_EQ(0, dbgWriteFile("abc", 3));
    const Console console = Capture([] { dbgPrint(3, nullptr, "still here"); });
    EXPECT_NE(std::string::npos, console.out.find("still here"));
}

TEST(DbgPrint, LinesFromManyThreadsStayWhole) {
    TempDir dir;
    const fs::path log = dir / "threads.log";
    initLog(6, kFile, 0);
    dbgOpen(log.c_str(), 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        // The thread number is captured by value because the loop changes t while the threads run.
        threads.emplace_back([t] {
            for (int i = 0; i < 100; ++i) {
                dbgPrint(3, nullptr, "thread %d line %03d", t, i);
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    // All writers have been joined, so no line can arrive after the log is closed and reopen it.
    dbgClose();
    std::istringstream lines(ReadFile(log));
    int count = 0;
    for (std::string line; std::getline(lines, line); ++count) {
        // Text from two threads mixed in one line would break the pattern, and a lost or split
        // line would change the total of 4 times 100.
        EXPECT_TRUE(std::regex_match(line + "\n", std::regex(R"(\[[-0-9 :.]{23}\]: thread \d line \d{3}\n)"))) << line;
    }
    EXPECT_EQ(400, count);
}

}  // namespace
