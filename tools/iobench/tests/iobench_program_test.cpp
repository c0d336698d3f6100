// The storage benchmark as a program in a sandbox root, driven through its
// standard input with the real one-second first tick.

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "iobench.h"
#include "iobench_test_util.h"
#include "testkit/child_process.h"
#include "testkit/temp_dir.h"
#include "testkit/wait_until.h"

namespace {

using namespace std::chrono_literals;
using iobench_test::FilesIn;
using iobench_test::NewestLog;
using iobench_test::ReadCsv;

// Every field has a fixed width with leading zeros, so two such times compare as plain text in the
// order of the clock.
const std::regex kTimeField(R"(\d{4}-\d\d-\d\d-\d\d-\d\d-\d\d\.\d{3})");
const std::regex kUsedField(R"(\d{1,3}%)");

class IobenchProgram : public ::testing::Test {
protected:
    std::filesystem::path DataDir() const { return root.at(iobench::kDataDir); }
    std::filesystem::path LogDir() const { return root.at(iobench::kLogDir); }
    // A data folder that doesn't exist yet counts as 0 files, because FilesIn swallows the
    // directory error; tests can therefore poll before the program has made it.
    size_t Files() const { return FilesIn(DataDir(), "Iobench_").size(); }

    // Ends the program with "c"; its exit status.
    int Stop() {
        iobench.Write("c\n");
        // An empty result from Wait becomes -1, so callers that expect 0 fail instead of reading a
        // missing value.
        return iobench.Wait(20s).value_or(-1);
    }

    // Declared before the child process, so the sandbox is set up before the program starts and is
    // taken down only after the child object is gone.
    testkit::SysRoot root;
    testkit::ChildProcess iobench{{IOBENCH_PROGRAM}};
};

// The checks every data line shares: index, length, duration, disk usage,
// the two times and the delay.
void ExpectDataLine(const iobench_test::Row& row, size_t index, const std::string& length) {
    // A failure here leaves only this helper and the calling test goes on, which is why the write
    // loop checks for ten columns itself before it reads row[8].
    ASSERT_GE(row.size(), 8u);
    EXPECT_EQ(std::to_string(index), row[0]);
    EXPECT_EQ(length, row[1]);
    EXPECT_GT(std::stol(row[2]), 0);
    EXPECT_TRUE(std::regex_match(row[3], kUsedField)) << row[3];
    EXPECT_GE(std::stoll(row[4]), 0);
    EXPECT_TRUE(std::regex_match(row[5], kTimeField)) << row[5];
    EXPECT_TRUE(std::regex_match(row[6], kTimeField)) << row[6];
    EXPECT_LE(row[5], row[6]);
    EXPECT_GE(std::stoi(row[7]), 0);
}

TEST_F(IobenchProgram, WritesFilesOnEveryTickAndReadsThemBackInOrder) {
    // 0.01 MB is 10485.76 bytes, truncated to the 10485 expected throughout this test; ticks come
    // every 20 ms.
    ASSERT_TRUE(iobench.Write("0,0.01,20\n"));
    // Reads run on another worker than writes, so the number of files alone wouldn't show that two
    // reads have been logged.
    ASSERT_TRUE(testkit::WaitUntil(
        [&] { return Files() >= 9 && ReadCsv(NewestLog(LogDir(), "ReadLog_")).rows.size() >= 2; }, 20s));
    // The program must have ended before files and logs are compared; while it runs, a file can
    // exist whose row isn't written yet.
    ASSERT_EQ(0, Stop());
    const std::string& output = iobench.output();
    // Each line is searched for on its own, so their order isn't checked. The echo is the raw
    // input followed by each field with a slash after it.
    for (const char* line :
         {"usage: 0,$time internal(ms),$writesize(MB)\n", "eg: 0,4,100\n", "wait for input data...\n",
          "your input is: 0,0.01,20/0/0.01/20/\n", "start test Io\n", "write buffer size = 10485\n", "timer create\n",
          "timer interval = 20 ms\n", "timer start\n", "Iobench stop\n", "timer delete\n"}) {
        EXPECT_NE(std::string::npos, output.find(line)) << line;
    }

    const auto files = FilesIn(DataDir(), "Iobench_");
    // Counts by number instead of walking the sorted names, where Iobench_10 would come before
    // Iobench_2; a gap in the numbering also fails here.
    for (size_t i = 0; i < files.size(); ++i) {
        const std::string content = testkit::ReadFile(DataDir() / ("Iobench_" + std::to_string(i) + ".txt"));
        EXPECT_EQ(std::string(10485, 'A'), content) << i;
    }

    const auto writes = ReadCsv(NewestLog(LogDir(), "WriteLog_"));
    EXPECT_EQ(
        "index,write len(byte),cost(us),disk free persent,disk free(k),enque time,finish time,delay(ms),"
        "queuesize,speed(MB/s)",
        writes.header);
    EXPECT_TRUE(writes.crlf);
    ASSERT_EQ(files.size(), writes.rows.size());
    for (size_t i = 0; i < writes.rows.size(); ++i) {
        const auto& row = writes.rows[i];
        ExpectDataLine(row, i, "10485");
        ASSERT_EQ(10u, row.size());
        EXPECT_GE(std::stoi(row[8]), 0);
        // Bytes to megabytes, divided by microseconds turned into seconds: 10485 bytes in 100 us
        // give about 99.99 MB/s.
        const double speed = 10485 / 1048576.0 / (std::stod(row[2]) / 1e6);
        EXPECT_NEAR(speed, std::stod(row[9]), 1e-6 + speed * 1e-6) << row[9];
    }

    const auto reads = ReadCsv(NewestLog(LogDir(), "ReadLog_"));
    EXPECT_EQ("index,read len(byte),cost(us),disk free persent,disk free(k),enque time,finish time,delay(ms)",
              reads.header);
    EXPECT_TRUE(reads.crlf);
    for (size_t i = 0; i < reads.rows.size(); ++i) {
        ExpectDataLine(reads.rows[i], i, "10485");
        EXPECT_EQ(8u, reads.rows[i].size());
    }
    // A read every third tick, of files already written.
    EXPECT_GE(reads.rows.size(), 2u);
    EXPECT_LE(reads.rows.size(), writes.rows.size());
}

TEST_F(IobenchProgram, ANewTestStartsClean) {
    ASSERT_TRUE(iobench.Write("0,0.01,10\n"));
    // Leaves several files of the first test behind for the second start to remove.
    ASSERT_TRUE(testkit::WaitUntil([&] { return Files() >= 5; }, 20s));
    // The second test ticks once, a second after its start.
    ASSERT_TRUE(iobench.Write("0,0.02,100000\n"));
    // The 100 s interval outlasts the waits below, so no second tick interferes. Including the
    // interval in the text keeps the first test's own "timer start" from matching.
    ASSERT_TRUE(iobench.WaitForOutput("timer interval = 100000 ms\ntimer start\n", 20s));
    const auto first = DataDir() / "Iobench_0.txt";
    // 0.02 MB truncates to 20971 bytes, which tells the new file from the first test's 10485-byte
    // file of the same name. The exists check comes first because file_size throws for a missing
    // file.
    ASSERT_TRUE(testkit::WaitUntil([&] { return std::filesystem::exists(first) && file_size(first) == 20971; }, 20s));
    EXPECT_EQ(std::vector<std::string>{"Iobench_0.txt"}, FilesIn(DataDir()));
    // The log's row follows the file's last byte.
    iobench_test::CsvLog writes;
    ASSERT_TRUE(testkit::WaitUntil(
        [&] {
            writes = ReadCsv(NewestLog(LogDir(), "WriteLog_"));
            return !writes.rows.empty();
        },
        20s));
    ASSERT_EQ(1u, writes.rows.size());
    EXPECT_EQ("20971", writes.rows[0][1]);
    EXPECT_EQ(0, Stop());
}

TEST_F(IobenchProgram, StopsOnCOrAtTheEndOfInput) {
    // Where closeInput is false the input stays open, so only the command can end the program.
    // "hello, world" is no command and splits at the comma with its space kept; there the end of
    // input does it.
    const struct {
        const char* input;
        bool closeInput;
        const char* echo;
    } cases[] = {
        {"c\n", false, "your input is: c/c/\n"},
        {"cancel\n", false, "your input is: cancel/cancel/\n"},
        {"hello, world\n", true, "your input is: hello, world/hello/ world/\n"},
        {"", true, "eg: 0,4,100\n"},
    };
    for (const auto& c : cases) {
        testkit::ChildProcess program({IOBENCH_PROGRAM});
        program.Write(c.input);
        if (c.closeInput) {
            program.CloseInput();
        }
        EXPECT_EQ(0, program.Wait(20s)) << c.input;
        EXPECT_NE(std::string::npos, program.output().find(c.echo)) << c.input;
        EXPECT_TRUE(program.output().ends_with("Iobench stop\n")) << c.input << program.output();
    }
}

TEST_F(IobenchProgram, AnInvalidStartLineStartsNothing) {
    // Both lines go out in one write: the first has a size that is no number, the second an
    // interval of zero. The program has to survive the first to echo the second.
    ASSERT_TRUE(iobench.Write("0,abc\n0,1,0\n"));
    ASSERT_EQ(0, Stop());
    EXPECT_NE(std::string::npos, iobench.output().find("your input is: 0,abc/0/abc/\ninvalid input\n"));
    EXPECT_NE(std::string::npos, iobench.output().find("your input is: 0,1,0/0/1/0/\ninvalid input\n"));
    EXPECT_EQ(std::string::npos, iobench.output().find("start test Io"));
    // A refused line must leave the disk untouched, down to the benchmark's top folder.
    EXPECT_FALSE(std::filesystem::exists(root.at(iobench::kBenchDir)));
}

}  // namespace
