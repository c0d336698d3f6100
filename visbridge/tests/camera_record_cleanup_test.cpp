/*
 * Checks how the file manager frees disk space in the record folder. Each test builds files with
 * set modification times, measures their allocated size while they still exist, runs one kind of
 * cleanup and compares the bytes reported and what is left. Raw logs go file by file and projects
 * go as whole folders, both oldest first.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "file_manager_fixture.h"

namespace {

namespace fs = std::filesystem;
using testkit::WriteFile;
using vc::CCameraFileManager;

// Allocated bytes, as the cleanup counts them.
size_t Allocated(const fs::path& path) {
    struct stat st {};
    EXPECT_EQ(0, lstat(path.c_str(), &st)) << path;
    // st_blocks counts units of 512 bytes whatever the filesystem's block size, so the result can
    // exceed the file's length.
    return static_cast<size_t>(st.st_blocks) * 512;
}

class RecordCleanup : public FileManagerTest {
protected:
    // Three raw image logs, named against their age: c oldest, a newest.
    void ThreeRawLogs() {
        for (const auto& [name, modified] :
             {std::pair{"a.bag", 3000}, std::pair{"b.bag", 2000}, std::pair{"c.bag", 1000}}) {
            WriteFile(raw / name, std::string(20000, 'r'));
            SetModified(raw / name, modified);
        }
    }
    // Two projects: p2 older than p1.
    void TwoProjects() {
        for (const auto& [name, modified] : {std::pair{"p1", 5000}, std::pair{"p2", 4000}}) {
            WriteFile(projects / name / "0001.jpg", std::string(10000, 'j'));
            WriteFile(projects / name / "proj.inf", "info");
            // Set after both files are written, because creating them changes the folder's own
            // modification time.
            SetModified(projects / name, modified);
        }
    }

    const fs::path raw = record / "raw";
    const fs::path projects = record / "keyframe_n";
};

TEST_F(RecordCleanup, RawLogsGoOldestFirstUntilEnoughIsFreed) {
    ThreeRawLogs();
    const size_t oldest = Allocated(raw / "c.bag");
    const size_t second = Allocated(raw / "b.bag");
    // One byte more than c.bag holds, so b.bag must go too. If each took 20480 bytes, a request
    // for 20481 would free 40960.
    EXPECT_EQ(oldest + second, CCameraFileManager::DelRawFiles(oldest + 1));
    EXPECT_FALSE(fs::exists(raw / "c.bag"));
    EXPECT_FALSE(fs::exists(raw / "b.bag"));
    EXPECT_TRUE(fs::exists(raw / "a.bag"));
}

TEST_F(RecordCleanup, RawLogsOfZeroBytesEmptyTheFolder) {
    ThreeRawLogs();
    const size_t all = Allocated(raw / "a.bag") + Allocated(raw / "b.bag") + Allocated(raw / "c.bag");
    // Zero means everything for raw logs, whereas for projects it removes nothing.
    EXPECT_EQ(all, CCameraFileManager::DelRawFiles(0));
    EXPECT_TRUE(fs::is_directory(raw));
    EXPECT_TRUE(fs::is_empty(raw));
}

TEST_F(RecordCleanup, MoreThanThereIsRemovesEverything) {
    ThreeRawLogs();
    // The count is a size_t because shifting a plain int by 40 would be undefined.
    CCameraFileManager::DelRawFiles(size_t{1} << 40);
    EXPECT_TRUE(fs::is_empty(raw));
}

TEST_F(RecordCleanup, ProjectsGoWholeOldestFirst) {
    TwoProjects();
    // The folder's own blocks count as well as those of its files, so all three are added up.
    const size_t oldest =
        Allocated(projects / "p2" / "0001.jpg") + Allocated(projects / "p2" / "proj.inf") + Allocated(projects / "p2");
    EXPECT_EQ(0u, CCameraFileManager::DelKeyframeFiles(0));
    EXPECT_TRUE(fs::exists(projects / "p2"));
    // A single byte is enough to remove the whole of p2, since a project is not split.
    EXPECT_EQ(oldest, CCameraFileManager::DelKeyframeFiles(1));
    EXPECT_FALSE(fs::exists(projects / "p2"));
    EXPECT_TRUE(fs::exists(projects / "p1" / "0001.jpg"));
}

TEST_F(RecordCleanup, NoProjectsFreeNothing) {
    EXPECT_EQ(0u, CCameraFileManager::DelKeyframeFiles(1000));
    EXPECT_TRUE(fs::is_directory(projects)) << "the project folder is made on the way";
}

TEST_F(RecordCleanup, TheOldKeyframeFolderGoesWithItsContent) {
    WriteFile(record / "keyframe" / "old" / "1.jpg", "x");
    TwoProjects();
    CCameraFileManager::DelOldKeyframeDir();
    EXPECT_FALSE(fs::exists(record / "keyframe"));
    EXPECT_TRUE(fs::exists(projects / "p1"));
}

}  // namespace
