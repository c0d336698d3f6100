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
#include "testkit/sandbox_required.h"
#include "testkit/small_disk.h"
#include "testkit/temp_dir.h"

namespace {

namespace fs = std::filesystem;

// Writes "new\n" to the path, one way or another; false when it fails.
struct Writer {
    const char* name;
    std::function<bool(const std::string&)> write;
    bool appends = false;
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
    {"appended", [](const std::string& path) { return WriteThrough(path, aht::WriteStart::kAppend); }, true},
    {"stream", WriteStream},
};

// Whatever was left at the path, the file is written in place and nothing
// the trap aims at is created or changed. Appended to, a file with a second
// name keeps what it held.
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
            const bool kept = writer.appends && trap == testkit::WriteTrap::kHardLink;
            EXPECT_EQ(kept ? "outside\nnew\n" : "new\n", testkit::ReadFile(path));
        }
    }
}

// A file with other names (made by hand, or by a backup that links files)
// was removed and made anew, its content gone from the path. What the
// program keeps there stays: appended to, or kept, the file gets a name of
// its own holding its content, with its mode within the one asked for;
// emptied, the name is only freed. The file the other names keep is never
// written.
TEST(FileWriter, AFileWithOtherNamesKeepsItsContentInAFileOfItsOwn) {
    testkit::TempDir dir;
    const std::string path = dir / "korvan.db";
    const fs::path other = dir / "backup" / "korvan.db";
    fs::create_directories(other.parent_path());
    const struct {
        const char* name;
        std::function<aht::UniqueFd()> open;
        const char* after;
    } ways[] = {
        {"appended", [&] { return aht::OpenWriteFile(path, aht::WriteStart::kAppend, 0600); }, "kept\nnew\n"},
        {"kept", [&] { return aht::OpenKeptFile(path, 0600); }, "kept\nnew\n"},
        {"emptied", [&] { return aht::OpenWriteFile(path, aht::WriteStart::kEmpty, 0600); }, "new\n"},
    };
    for (const auto& way : ways) {
        SCOPED_TRACE(way.name);
        fs::remove(path);
        fs::remove(other);
        testkit::WriteFile(path, "kept\n");
        fs::permissions(path, fs::perms(0640));
        fs::create_hard_link(path, other);

        aht::UniqueFd file = way.open();
        ASSERT_TRUE(file);
        EXPECT_TRUE(::lseek(file.get(), 0, SEEK_END) >= 0 && aht::WriteAll(file.get(), "new\n", 4) && file.Close());

        EXPECT_EQ(way.after, testkit::OwnFileText(path));
        EXPECT_EQ(fs::perms(0600), fs::status(path).permissions());
        EXPECT_EQ("kept\n", testkit::ReadFile(other));
        EXPECT_EQ(1u, fs::hard_link_count(other));
        EXPECT_EQ(fs::perms(0640), fs::status(other).permissions());
        EXPECT_FALSE(fs::exists(path + ".tmp"));
    }
}

// A file whose content the program keeps is opened where it is, made when
// missing; anything else at its path is refused and left as it is, since
// it may be the way to where the data went.
TEST(FileWriter, AKeptFileIsNeverTakenFromWhatIsNoRegularFile) {
    testkit::TempDir dir;
    const std::string path = dir / "korvan.db";
    aht::UniqueFd made = aht::OpenKeptFile(path, 0600);
    ASSERT_TRUE(made);
    EXPECT_TRUE(aht::WriteAll(made.get(), "data", 4) && made.Close());
    EXPECT_EQ("data", testkit::ReadFile(path));
    EXPECT_TRUE(aht::OpenKeptFile(path, 0600));
    EXPECT_EQ("data", testkit::ReadFile(path));

    for (const testkit::WriteTrap trap : testkit::kEveryWriteTrap) {
        if (trap == testkit::WriteTrap::kHardLink) {
            continue;  // a regular file: kept above
        }
        SCOPED_TRACE(testkit::NameOf(trap));
        fs::remove_all(dir / "outside");
        testkit::PlantTrap(path, trap, dir / "outside");
        const fs::file_type kind = fs::symlink_status(path).type();
        const std::string before = testkit::OutsideSnapshot(dir / "outside");

        errno = 0;
        EXPECT_FALSE(aht::OpenKeptFile(path, 0600));
        EXPECT_EQ(EINVAL, errno);

        EXPECT_EQ(kind, fs::symlink_status(path).type());
        EXPECT_EQ(before, testkit::OutsideSnapshot(dir / "outside"));
    }
    fs::remove(path);
    fs::create_directory(path);
    errno = 0;
    EXPECT_FALSE(aht::OpenKeptFile(path, 0600));
    EXPECT_EQ(EISDIR, errno);
    EXPECT_TRUE(fs::is_directory(path));
}

// A file with other names that is appended to, or kept, on a disk too full
// for its copy: it is not opened, so nothing is written through the other
// name, and the log says which file and why.
TEST(FileWriter, AFileWhoseCopyFailsIsRefusedWithItsReason) {
    testkit::TempDir dir;
    const testkit::SmallDisk disk(dir / "disk", 64 * 1024);
    if (!disk) {
        return testkit::SandboxRefused(disk.Refusal());
    }
    const std::string path = dir / "disk" / "file";
    const fs::path other = dir / "disk" / "other";
    const std::string held(32 * 1024, 'h');
    testkit::WriteFile(path, held);
    fs::create_hard_link(path, other);
    disk.FillLeaving(8 * 1024);
    const struct {
        const char* how;
        std::function<bool()> open;
    } ways[] = {
        {"appended to", [&] { return WriteThrough(path, aht::WriteStart::kAppend); }},
        {"kept", [&] { return static_cast<bool>(aht::OpenKeptFile(path, 0600)); }},
    };
    for (const auto& way : ways) {
        SCOPED_TRACE(way.how);
        testkit::OutputCapture console(STDOUT_FILENO);
        EXPECT_FALSE(way.open());
        const std::string said = console.Take();
        EXPECT_NE(std::string::npos,
                  said.find(path +
                            " not opened, nothing written through it: it has other names and could not be copied "
                            "into a file of its own: No space left on device"))
            << said;
        EXPECT_EQ(held, testkit::ReadFile(other));
        EXPECT_EQ(2u, fs::hard_link_count(other));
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
