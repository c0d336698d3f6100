/*
 * Tests the dump writer, which puts a head before each record and leaves opening, writing and
 * closing the file to a worker thread. The result of dumpData says only whether a record was
 * taken; whether it reaches the file is decided later on the worker, by whether a file is open at
 * that point in the queue. Tests therefore drain the worker before they look at the file. The
 * usual order is to register the worker, open, dump and close, and several tests step out of it on
 * purpose.
 */
#include "devutil/phg_log.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <future>
#include <thread>

#include "dump_test_util.h"
#include "testkit/output_capture.h"
#include "testkit/temp_dir.h"

using testkit::OutputCapture;
using testkit::TempDir;

namespace {

const std::string kByte(1, '\x01');

// Member order matters: the log is destroyed first, while the worker and then the directory still
// exist, so a close queued by its destructor has a thread to run on.
struct PhgLogTest : ::testing::Test {
    std::string File(const char* name) const { return (dir / name).string(); }

    TempDir dir;
    std::shared_ptr<aht::thread_task> worker = MakeDumpWorker();
    CPhgLog log;
};

TEST_F(PhgLogTest, RefusesEmptyRecordsAndWorksOnlyWithAWorker) {
    EXPECT_EQ(-1, log.dumpData("x", 1, PHG_DUMP_RESET)) << "no worker yet";
    log.registerThread(worker);
    EXPECT_EQ(-1, log.dumpData("x", 0, PHG_DUMP_RESET));
    EXPECT_EQ(-1, log.dumpData("x", 1, 0));
    EXPECT_EQ(-1, log.dumpData(nullptr, 1, PHG_DUMP_RESET));
    EXPECT_EQ(0, log.dumpData("x", 1, PHG_DUMP_RESET)) << "taken, and dropped on the worker: no file is open";
    log.unregisterThread();
    EXPECT_EQ(-1, log.dumpData("x", 1, PHG_DUMP_RESET));
}

TEST_F(PhgLogTest, RecordsReachTheFileInQueuingOrder) {
    log.registerThread(worker);
    OutputCapture out(STDOUT_FILENO);
    log.openDump(dir.path().string(), "dump.bin");
    EXPECT_EQ(0, log.dumpData(kByte.data(), 1, PHG_DUMP_RESET));
    EXPECT_EQ(0, log.dumpData("abcd", 4, PHG_DUMP_VISUAL_ODOMETER));
    log.closeDump();
    EXPECT_EQ(0, log.dumpData("late", 4, PHG_DUMP_IMU)) << "dropped: the file is closed by then";
    Drain(*worker);
    const std::string console = out.Take();
    // A record is its 16-byte head plus the payload with no padding: 16 + 1 = 17 and 16 + 4 = 20.
    EXPECT_EQ(17u + 20u, std::filesystem::file_size(File("dump.bin"))) << "a one-byte record takes 17 bytes";
    EXPECT_EQ((std::vector<DumpRecord>{{PHG_DUMP_RESET, kByte}, {PHG_DUMP_VISUAL_ODOMETER, "abcd"}}),
              ReadDump(File("dump.bin")));
    EXPECT_NE(std::string::npos, console.find("] open fusion log file: " + File("dump.bin") + "\n\n")) << console;
    EXPECT_NE(std::string::npos, console.find("] close fusion log file\n\n")) << console;
}

TEST_F(PhgLogTest, RecordingOffStopsDumpsAndOpensButNotTheClose) {
    log.registerThread(worker);
    log.openDump(dir.path().string(), "first.bin");
    log.dumpData("a", 1, PHG_DUMP_MEASURE_STAT);
    // The flag is tested when a call is made, so "b" and the second open are refused at once,
    // while the close still goes through and finishes the first file.
    log.setDumpFlag(false);
    EXPECT_EQ(-1, log.dumpData("b", 1, PHG_DUMP_MEASURE_STAT));
    log.closeDump();
    log.openDump(dir.path().string(), "second.bin");
    Drain(*worker);
    EXPECT_FALSE(std::filesystem::exists(File("second.bin")));
    log.setDumpFlag(true);
    // Recording is on again, but the file was closed earlier in the queue, so "c" does not reach
    // it.
    log.dumpData("c", 1, PHG_DUMP_MEASURE_STAT);
    Drain(*worker);
    EXPECT_EQ((std::vector<DumpRecord>{{PHG_DUMP_MEASURE_STAT, "a"}}), ReadDump(File("first.bin")));
}

TEST_F(PhgLogTest, ASecondOpenKeepsWritingTheFirstFile) {
    log.registerThread(worker);
    log.openDump(dir.path().string(), "first.bin");
    // Ignored while a file is open: the second file is not created, and the record that follows
    // goes to the first.
    log.openDump(dir.path().string(), "second.bin");
    log.dumpData("a", 1, PHG_DUMP_MEASURE_STAT);
    log.closeDump();
    Drain(*worker);
    EXPECT_FALSE(std::filesystem::exists(File("second.bin")));
    EXPECT_EQ((std::vector<DumpRecord>{{PHG_DUMP_MEASURE_STAT, "a"}}), ReadDump(File("first.bin")));
}

TEST_F(PhgLogTest, WorkerGoneOrStopping) {
    {
        CPhgLog writer;
        writer.registerThread(worker);
        writer.openDump(dir.path().string(), "dump.bin");
        writer.dumpData("a", 1, PHG_DUMP_MEASURE_STAT);
        worker->stop();
        EXPECT_EQ(0, writer.dumpData("b", 1, PHG_DUMP_MEASURE_STAT)) << "taken and dropped while stopping";
        worker->destroy();
        // Drops the test's reference to the worker. The -1 that follows shows that the writer
        // notices the worker is gone and does not keep it alive itself.
        worker.reset();
        EXPECT_EQ(-1, writer.dumpData("c", 1, PHG_DUMP_MEASURE_STAT));
    }  // no worker left to close the file: it closes with the writer
    EXPECT_EQ((std::vector<DumpRecord>{{PHG_DUMP_MEASURE_STAT, "a"}}), ReadDump(File("dump.bin")));
}

TEST_F(PhgLogTest, QueuedWorkOutlivesTheWriter) {
    std::promise<void> release;
    // Holds the worker until the promise is fulfilled, so the open, the record and the close are
    // still waiting in the queue when the writer is destroyed. The shared future keeps the lambda
    // copyable.
    worker->submit([held = release.get_future().share()] { held.wait(); });
    {
        CPhgLog writer;
        writer.registerThread(worker);
        writer.openDump(dir.path().string(), "dump.bin");
        writer.dumpData("a", 1, PHG_DUMP_MEASURE_STAT);
    }  // its destructor queues the close
    // Only now do the queued steps run, with the writer already gone, so they may not depend on
    // it.
    release.set_value();
    Drain(*worker);
    EXPECT_EQ((std::vector<DumpRecord>{{PHG_DUMP_MEASURE_STAT, "a"}}), ReadDump(File("dump.bin")));
}

// The thread that starts a run registers the worker while others dump.
TEST_F(PhgLogTest, TheWorkerIsRegisteredWhileOthersDump) {
    std::atomic<bool> registered{false};
    std::thread starter([&] {
        for (int i = 0; i < 200; ++i) {
            log.unregisterThread();
            log.registerThread(worker);
        }
        // Set after the last registration, so once the loop below ends the worker is registered
        // and the final dump must be taken.
        registered = true;
    });
    while (!registered) {
        // The result is ignored because both answers are right here, depending on whether the
        // worker is registered at that instant.
        log.dumpData("x", 1, PHG_DUMP_IMU);
    }
    starter.join();
    EXPECT_EQ(0, log.dumpData("x", 1, PHG_DUMP_IMU));
    Drain(*worker);
}

TEST(PhgLogHead, BuildLogHead) {
    LogKvn_tag head;
    // Fills the head with a non-zero pattern, so a byte that buildLogHead failed to set would show
    // up in the comparison, the four zero bytes included.
    std::memset(&head, 0xEE, sizeof head);
    CPhgLog::buildLogHead("123456789", 9, PHG_DUMP_GNSS, head);
    // The explicit size keeps the embedded zero bytes in the string. The length 9 and the CRC
    // 0x2DFD2D88 are stored low byte first.
    EXPECT_EQ(std::string("\xD4\xD2\xD3\x15\0\0\0\0\x09\0\0\0\x88\x2D\xFD\x2D", 16), BytesOf(head));
    // A null pointer with length 0 is accepted here and gives a CRC of 0, whereas dumpData refuses
    // such a record.
    CPhgLog::buildLogHead(nullptr, 0, PHG_DUMP_RESET, head);
    EXPECT_EQ(0u, head.crc);
}

}  // namespace
