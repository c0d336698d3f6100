/*
 * Tests the benchmark within the test process. The first three tests check plain functions: the
 * parsing of a start line, the timer setting and the time text. The others run a CIobench in a
 * sandbox root with its real timer, replacing the disk probe to choose the usage and shortening
 * the first tick. They set the write size, call startTest and then poll the CSV logs or the write
 * counter, because the work happens on other threads; destroying the object ends the run.
 */
#include "iobench.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "console.h"
#include "iobench_test_util.h"
#include "testkit/output_capture.h"
#include "testkit/temp_dir.h"
#include "testkit/wait_until.h"

namespace {

using namespace std::chrono_literals;
using iobench::CIobench;
using iobench::DiskSpace;
using iobench_test::ReadCsv;

// Lets a test state its size in bytes: dividing by a power of two is exact here, so 1000 /
// kMegabyte comes back as 1000 bytes with nothing lost to truncation.
constexpr double kMegabyte = 1048576.0;

TEST(IobenchInput, StartLines) {
    using Fields = std::vector<std::string>;
    // A missing or empty size means the default, as does a missing interval. 4095.99 MB is
    // 4294956810.24 bytes and just fits 32 bits, while 4096 MB is 2^32 and doesn't; 0.0000001 MB
    // is about a tenth of a byte. The numbers in the invalid rows are never compared.
    const struct {
        Fields fields;
        bool valid;
        std::uint32_t writeSize;
        int intervalMs;
    } cases[] = {
        {{"0"}, true, 4194304, 100},
        {{"0", "1"}, true, 1048576, 100},
        {{"0", "0.5", "50"}, true, 524288, 50},
        {{"0", "", "200"}, true, 4194304, 200},
        {{"0", "0.01", "1500"}, true, 10485, 1500},
        {{"0", "4095.99"}, true, 4294956810u, 100},
        {{"0", "abc"}, false, 0, 0},
        {{"0", "1x"}, false, 0, 0},
        {{"0", "0"}, false, 0, 0},
        {{"0", "-1"}, false, 0, 0},
        {{"0", "0.0000001"}, false, 0, 0},
        {{"0", "4096"}, false, 0, 0},
        {{"0", "nan"}, false, 0, 0},
        {{"0", "inf"}, false, 0, 0},
        {{"0", "1", "0"}, false, 0, 0},
        {{"0", "1", "-5"}, false, 0, 0},
        {{"0", "1", "1.5"}, false, 0, 0},
        {{"0", "1", "x"}, false, 0, 0},
        {{"0", "1", "99999999999"}, false, 0, 0},
    };
    for (const auto& c : cases) {
        const auto name = testing::PrintToString(c.fields);
        const auto request = iobench::ParseStartRequest(c.fields);
        ASSERT_EQ(c.valid, request.has_value()) << name;
        if (request) {
            const std::uint32_t size =
                request->megabytes ? iobench::WriteSizeOf(*request->megabytes) : iobench::kDefaultWriteSize;
            EXPECT_EQ(c.writeSize, size) << name;
            EXPECT_EQ(c.intervalMs, request->intervalMs) << name;
        }
    }
}

TEST(IobenchTimer, FirstExpiryThenEveryInterval) {
    const struct {
        std::chrono::milliseconds interval;
        time_t seconds;
        long nanoseconds;
    } cases[] = {{100ms, 0, 100000000}, {1500ms, 1, 500000000}, {20ms, 0, 20000000}, {2000ms, 2, 0}};
    // Nanoseconds must stay below one second, so 1500 ms has to split into 1 s and 500000000 ns.
    for (const auto& c : cases) {
        const itimerspec spec = iobench::TimerSpec(1000ms, c.interval);
        EXPECT_EQ(1, spec.it_value.tv_sec);
        EXPECT_EQ(0, spec.it_value.tv_nsec);
        EXPECT_EQ(c.seconds, spec.it_interval.tv_sec) << c.interval.count();
        EXPECT_EQ(c.nanoseconds, spec.it_interval.tv_nsec) << c.interval.count();
    }
}

TEST(IobenchTime, LocalTimeWithOrWithoutMilliseconds) {
    const auto now = std::chrono::system_clock::now();
    const std::string withMs = CIobench::transTime(now, true);
    EXPECT_TRUE(std::regex_match(withMs, std::regex(R"(\d{4}-\d\d-\d\d-\d\d-\d\d-\d\d\.\d{3})"))) << withMs;
    EXPECT_EQ(CIobench::transTime(now, false), withMs.substr(0, withMs.size() - 4));
    // Checks the zero padding of the milliseconds. Only the text after the 19 characters of date
    // and time is compared, as the rest depends on the local time zone.
    const auto second = std::chrono::system_clock::from_time_t(0) + 7ms;
    EXPECT_EQ(".007", CIobench::transTime(second, true).substr(19));
}

// A benchmark in a sandbox root that ticks every few milliseconds.
class IobenchRun : public ::testing::Test {
protected:
    iobench::IobenchSettings Settings(int usedPercent) {
        // With 100 blocks in total, the available blocks are 100 minus the percentage: 96 leaves
        // 4. The argument must lie within 0 to 100, or the unsigned subtraction wraps.
        return {10ms, [usedPercent](const std::string&) {
                    return std::optional<DiskSpace>(DiskSpace{100, 100u - usedPercent, 4096});
                }};
    }
    std::filesystem::path LogDir() const { return root.at(iobench::kLogDir); }
    std::filesystem::path DataDir() const { return root.at(iobench::kDataDir); }
    size_t WriteRows() const { return ReadCsv(iobench_test::NewestLog(LogDir(), "WriteLog_")).rows.size(); }

    testkit::SysRoot root;
};

TEST_F(IobenchRun, AFullDiskStopsWritingAfterLoggingThatWrite) {
    testkit::OutputCapture output(STDOUT_FILENO);
    // 96 is just above kFullPercent, so the very first write already finds the disk full.
    CIobench bench(Settings(96));
    bench.setWriteBuffer(1000 / kMegabyte);
    ASSERT_TRUE(bench.startTest(5));
    ASSERT_TRUE(testkit::WaitUntil([&] { return WriteRows() > 0; }));
    // Twenty periods more: nothing further is written.
    std::this_thread::sleep_for(100ms);
    const auto rows = ReadCsv(iobench_test::NewestLog(LogDir(), "WriteLog_")).rows;
    ASSERT_EQ(1u, rows.size());
    EXPECT_EQ("0", rows[0][0]);
    EXPECT_EQ("1000", rows[0][1]);
    EXPECT_EQ("96%", rows[0][3]);
    EXPECT_EQ("16", rows[0][4]);  // 4 blocks of 4 KiB
    // The number is still that of the file just written, whereas a failed write, tested below,
    // leaves it at 1.
    EXPECT_EQ(0u, bench.writeNumber());
    EXPECT_EQ(std::vector<std::string>{"Iobench_0.txt"}, iobench_test::FilesIn(DataDir()));
    const std::string printed = output.Take();
    EXPECT_NE(std::string::npos, printed.find("write full, break\n"));
    EXPECT_NE(std::string::npos, printed.find("timer end\n"));
}

TEST_F(IobenchRun, AShortWriteOrAFailedFlushIsAFailedWrite) {
    // The file size limit cuts the data file; the logs stay below it.
    signal(SIGXFSZ, SIG_IGN);
    rlimit original{};
    getrlimit(RLIMIT_FSIZE, &original);
    // 10000 bytes run into the 4096-byte limit during fwrite. 2000 bytes are taken into the
    // stream's buffer, so the 1024-byte limit shows only at the flush.
    const struct {
        const char* name;
        rlim_t limit;
        int size;
    } cases[] = {
        {"short fwrite", 4096, 10000},
        {"failed fflush (the data fits the stream's buffer)", 1024, 2000},
    };
    for (const auto& c : cases) {
        // Without this the row logged by the previous case would satisfy the wait below at once.
        std::filesystem::remove_all(root.at(iobench::kBenchDir));
        rlimit limited = original;
        // Only the soft limit is lowered; with the hard limit unchanged, the process can raise it
        // again afterwards.
        limited.rlim_cur = c.limit;
        ASSERT_EQ(0, setrlimit(RLIMIT_FSIZE, &limited));
        {
            // The inner block destroys the benchmark before the limit is restored, so none of its
            // writes run without the limit.
            CIobench bench(Settings(50));
            bench.setWriteBuffer(c.size / kMegabyte);
            ASSERT_TRUE(bench.startTest(5));
            ASSERT_TRUE(testkit::WaitUntil([&] { return WriteRows() > 0; })) << c.name;
            // The disk is half empty, yet no further file is written.
            std::this_thread::sleep_for(100ms);
            // The failed write is still logged, which gives the one row.
            EXPECT_EQ(1u, WriteRows()) << c.name;
            EXPECT_EQ(1u, bench.writeNumber()) << c.name;
            EXPECT_EQ(std::vector<std::string>{"Iobench_0.txt"}, iobench_test::FilesIn(DataDir())) << c.name;
        }
        setrlimit(RLIMIT_FSIZE, &original);
    }
}

TEST_F(IobenchRun, DestroyingARunningBenchmarkWaitsForItsWork) {
    // Ticks every millisecond; freeing the object while a tick or a job runs
    // would be caught by the address sanitizer.
    for (int round = 0; round < 10; ++round) {
        // 10 percent used keeps the disk from ever counting as full, so ticks go on until the
        // destructor stops them.
        iobench::IobenchSettings settings = Settings(10);
        settings.firstTick = 1ms;
        auto bench = std::make_unique<CIobench>(settings);
        bench->setWriteBuffer(0.01);
        ASSERT_TRUE(bench->startTest(1));
        ASSERT_TRUE(testkit::WaitUntil([&] { return bench->writeNumber() >= 3; })) << round;
        // Runs the destructor while the timer is still firing; ten rounds let it meet ticks and
        // jobs at different points.
        bench.reset();
    }
}

}  // namespace
