/*
 * Checks how traffic is dumped to files, both through a serial channel's LogDump and DumpData and
 * through CLogDump directly. A channel writes on a worker thread, so its tests either wait for the
 * bytes or destroy the channel before reading the file, whereas the CLogDump tests read right
 * after switching off or closing. File names are relative and land in a temporary working
 * directory that the fixture enters and leaves.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "channel_test_util.h"
#include "iobase/log_dump.h"
#include "iobase/uart.h"
#include "testkit/temp_dir.h"

using iobase_test::WaitUntil;
using testkit::ReadFile;
using testkit::WriteFile;

namespace fs = std::filesystem;

namespace {

// Runs the test inside a fresh working directory, where default dump files
// land.
class ChannelDumpTest : public ::testing::Test {
protected:
    ChannelDumpTest() : previous_(fs::current_path()) { fs::current_path(dir_.path()); }
    // The destructor's body runs before the members are destroyed, so the process has left the
    // temporary directory by the time dir_ goes.
    ~ChannelDumpTest() override { fs::current_path(previous_); }

    // A serial channel that is never opened: dumping needs only its name and
    // path.
    static std::unique_ptr<CUart> Channel() {
        auto channel = std::make_unique<CUart>("/dev/ttyHS1");
        channel->SetName("COM2");
        return channel;
    }

    // True while some descriptor of this process refers to the file.
    static bool HeldOpen(const fs::path& file) {
        // The links under /proc hold absolute paths, so a relative name is completed from the
        // current directory, which must still be the test's.
        const fs::path target = fs::absolute(file);
        for (const auto& fd : fs::directory_iterator("/proc/self/fd")) {
            // A descriptor may be closed between listing and reading its link. The error is
            // swallowed, and the empty path returned then matches no file.
            std::error_code ignored;
            if (fs::read_symlink(fd.path(), ignored) == target) {
                return true;
            }
        }
        return false;
    }

    static bool ThreadNamed(const std::string& name) {
        for (const auto& task : fs::directory_iterator("/proc/self/task")) {
            // The kernel ends comm with a newline and keeps at most 15 characters of a thread
            // name; "COM2_dump_0" has 11 and fits.
            if (ReadFile(task.path() / "comm") == name + "\n") {
                return true;
            }
        }
        return false;
    }

    testkit::TempDir dir_;

private:
    fs::path previous_;
};

TEST_F(ChannelDumpTest, EmptyNameDumpsIntoDumpOfTheDeviceBaseNameTruncatingIt) {
    // The older content is longer than the new dump, so any failure to truncate would leave a
    // visible tail.
    WriteFile(dir_ / "DUMP_ttyHS1.bin", "older dump");
    {
        auto channel = Channel();
        channel->LogDump(true, "");
        EXPECT_TRUE(channel->IsDump());
        EXPECT_EQ(0, channel->DumpData("abc", 3));
    }
    EXPECT_EQ("abc", ReadFile("DUMP_ttyHS1.bin"));
}

TEST_F(ChannelDumpTest, BytesLandInOrderAndTheFileIsClosedOnSwitchOff) {
    auto channel = Channel();
    channel->LogDump(true, "a.bin");
    // The name is built from the channel's name COM2, which Channel() sets before the dump is
    // switched on.
    ASSERT_TRUE(WaitUntil([] { return ThreadNamed("COM2_dump_0"); })) << "the channel's own worker";
    for (const char* bytes : {"x", "yz", "w"}) {
        channel->DumpData(bytes, static_cast<int>(std::strlen(bytes)));
    }
    channel->LogDump(false, "");
    EXPECT_FALSE(channel->IsDump());
    // The worker may not even have opened the file yet: wait for the bytes
    // and for the close, which it runs after them.
    EXPECT_TRUE(WaitUntil([] { return ReadFile("a.bin") == "xyzw" && !HeldOpen("a.bin"); })) << ReadFile("a.bin");
}

TEST_F(ChannelDumpTest, SecondSwitchOnGoesOnIntoTheFirstFile) {
    {
        auto channel = Channel();
        channel->LogDump(true, "a.bin");
        channel->DumpData("1", 1);
        // While a dump is running, a further switch-on does not change its file: the new name is
        // ignored and b.bin is never created.
        channel->LogDump(true, "b.bin");
        channel->DumpData("2", 1);
    }
    EXPECT_EQ("12", ReadFile("a.bin"));
    EXPECT_FALSE(fs::exists("b.bin"));
}

TEST_F(ChannelDumpTest, OffAndOnSwitchesToAnotherFile) {
    {
        auto channel = Channel();
        channel->LogDump(true, "c.bin");
        channel->DumpData("first", 5);
        channel->LogDump(false, "");
        // Sent between the two dumps, these bytes must turn up in neither file.
        channel->DumpData("lost", 4);
        channel->LogDump(true, "d.bin");
        channel->DumpData("second", 6);
    }
    EXPECT_EQ("first", ReadFile("c.bin"));
    EXPECT_EQ("second", ReadFile("d.bin"));
}

TEST_F(ChannelDumpTest, NoBytesAreRefusedAndADumpThatIsOffWritesNothing) {
    auto channel = Channel();
    // Bad arguments give -1 even though the dump is off, while good bytes give 0 and are dropped.
    EXPECT_EQ(-1, channel->DumpData("abc", 0));
    EXPECT_EQ(-1, channel->DumpData(nullptr, 3));
    EXPECT_EQ(0, channel->DumpData("abc", 3));
    EXPECT_FALSE(channel->IsDump());
    // Destroying the channel first means that anything it might still write would be there when
    // the directory is checked.
    channel.reset();
    EXPECT_TRUE(fs::is_empty(dir_.path()));
}

TEST_F(ChannelDumpTest, LogDumpSwitchedOnTwiceReopensOnlyTheDefaultFile) {
    struct Case {
        const char* name;  // given at both switch-ons
        const char* file;
        const char* content;
    };
    const Case cases[] = {
        {"", "DUMP_ttyS3.bin", "two"},  // an empty name truncates the default file again
        {"bench.bin", "bench.bin", "onetwo"},
    };
    for (const Case& c : cases) {
        // A fresh object for each case, so the second does not inherit the state or file of the
        // first.
        CLogDump dump("/dev/ttyS3");
        dump.logDump(true, c.name);
        dump.dumpData("one", 3);
        dump.logDump(true, c.name);
        dump.dumpData("two", 3);
        dump.logDump(false, "");
        // Arrives after the switch-off, so it must be missing from both expected contents.
        dump.dumpData("off", 3);
        EXPECT_EQ(c.content, ReadFile(c.file)) << c.name;
    }
}

TEST_F(ChannelDumpTest, LogDumpNamedAfterItsChannelName) {
    CLogDump dump("first");
    // The name set here replaces "first" from the constructor. Backslashes count as separators, so
    // only the last part, iobench, goes into the default file name.
    dump.setIofName("C:\\logs\\iobench");
    dump.logDump(true, "");
    dump.dumpData("x", 1);
    dump.closeDump();
    EXPECT_EQ("x", ReadFile("DUMP_iobench.bin"));
}

}  // namespace
