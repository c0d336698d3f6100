#include "taskkit/file_writer.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <string>

#include "testkit/file_attack.h"
#include "testkit/folder_sync.h"
#include "testkit/output_capture.h"
#include "testkit/temp_dir.h"

namespace {

namespace fs = std::filesystem;

// Writes "new\n" to the path, one way or another; false when it fails.
struct Writer {
    const char* name;
    std::function<bool(const std::string&)> write;
};

bool WriteThrough(const std::string& path, aht::WriteStart start) {
    aht::UniqueFd file = aht::OpenWriteFile(path, start);
    return file && aht::WriteAll(file.get(), "new\n", 4) && file.Close();
}

bool WriteStream(const std::string& path) {
    FILE* stream = aht::OpenWriteStream(path, aht::WriteStart::kEmpty);
    return stream != nullptr && std::fputs("new\n", stream) >= 0 && std::fclose(stream) == 0;
}

const Writer kWriters[] = {
    {"whole file", [](const std::string& path) { return aht::ReplaceFile(path, "new\n", 0640); }},
    {"emptied", [](const std::string& path) { return WriteThrough(path, aht::WriteStart::kEmpty); }},
    {"appended", [](const std::string& path) { return WriteThrough(path, aht::WriteStart::kAppend); }},
    {"stream", WriteStream},
};

// Whatever was left at the path, the file is written in place and nothing
// the trap aims at is created or changed.
TEST(FileWriter, TrapAtThePathIsReplacedNeverWrittenThrough) {
    testkit::TempDir dir;
    const std::string path = dir / "phg_param.yaml";
    for (const Writer& writer : kWriters) {
        for (const testkit::WriteTrap trap : testkit::kEveryWriteTrap) {
            SCOPED_TRACE(std::string(writer.name) + ", " + testkit::NameOf(trap));
            fs::remove_all(dir / "outside");
            testkit::PlantTrap(path, trap, dir / "outside");
            const std::string before = testkit::OutsideSnapshot(dir / "outside");

            EXPECT_TRUE(writer.write(path));

            EXPECT_EQ(before, testkit::OutsideSnapshot(dir / "outside"));
            EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(path)));
            EXPECT_EQ("new\n", testkit::ReadFile(path));
        }
    }
}

TEST(FileWriter, OwnFileIsEmptiedOrAppendedToAndAWholeFileGetsItsMode) {
    testkit::TempDir dir;
    const std::string path = dir / "log";
    testkit::WriteFile(path, "old\n");
    ASSERT_TRUE(WriteThrough(path, aht::WriteStart::kAppend));
    EXPECT_EQ("old\nnew\n", testkit::ReadFile(path));
    ASSERT_TRUE(WriteThrough(path, aht::WriteStart::kEmpty));
    EXPECT_EQ("new\n", testkit::ReadFile(path));

    const mode_t umask = ::umask(0077);
    EXPECT_TRUE(aht::ReplaceFile(path, "whole\n", 0644));
    ::umask(umask);
    struct stat status {};
    ASSERT_EQ(0, ::stat(path.c_str(), &status));
    EXPECT_EQ(0644u, status.st_mode & 0777);
    EXPECT_EQ("whole\n", testkit::ReadFile(path));
    EXPECT_FALSE(fs::exists(dir / "log.tmp"));
}

// Once the new file is renamed over the path, readers and the next start
// see it: a folder sync that fails after that leaves the write landed, and
// it is reported so (and logged).
TEST(FileWriter, AFileRenamedInPlaceHasLandedWhenItsFolderCannotBeSynced) {
    testkit::TempDir dir;
    const std::string path = dir / "rtk.conf";
    testkit::WriteFile(path, "old\n");
    testkit::OutputCapture console(STDOUT_FILENO);
    testkit::FailFolderSyncs(true);
    const bool landed = aht::ReplaceFile(path, "new\n", 0600);
    testkit::FailFolderSyncs(false);
    const std::string logged = console.Take();

    ASSERT_EQ(1, testkit::FailedFolderSyncs()) << "fsync is not interposed";
    EXPECT_TRUE(landed);
    EXPECT_EQ("new\n", testkit::ReadFile(path));
    EXPECT_FALSE(fs::exists(dir / "rtk.conf.tmp"));
    EXPECT_NE(std::string::npos,
              logged.find(path + " is replaced, but its folder could not be synced: Input/output error"))
        << logged;
}

TEST(FileWriter, FolderAtThePathOrAMissingFolderFails) {
    testkit::TempDir dir;
    fs::create_directory(dir / "folder");
    for (const Writer& writer : kWriters) {
        SCOPED_TRACE(writer.name);
        EXPECT_FALSE(writer.write(dir / "folder"));
        EXPECT_TRUE(fs::is_empty(dir / "folder"));
        EXPECT_FALSE(writer.write(dir / "missing" / "file"));
    }
    EXPECT_FALSE(fs::exists(dir / "folder.tmp"));
}

}  // namespace
