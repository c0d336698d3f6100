/*
 * Checks the CCommFile helpers on real files: creating directories, measuring, listing, opening,
 * copying and deleting. Sizes are counted in allocated blocks rather than lengths, so the tests
 * that add them up build their files with MakeAllocatedFile and ask AllocatedSize for directories
 * and links. Later tests put links, concurrent swaps and tight resource limits in the way and
 * check that nothing outside the tree changes. Those limits are set with setrlimit and hold for
 * the whole process, not just for the test that sets them.
 */
#include "taskkit/comm_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "taskkit/gcc12_string_warnings.h"
#include "testkit/file_attack.h"
#include "testkit/output_capture.h"
#include "testkit/temp_dir.h"

namespace fs = std::filesystem;
using testkit::ReadFile;
using testkit::TempDir;
using testkit::WriteFile;

namespace {

// A multiple of the usual file-system block sizes, so that allocation adds no rounding to the
// expected sums.
constexpr off_t kMiB = 1 << 20;

// A file whose blocks are really allocated (not sparse), so its allocated
// size is its length.
void MakeAllocatedFile(const fs::path& file, off_t length) {
    const int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    // A failed ASSERT leaves just this helper; the calling test carries on with the failure
    // recorded.
    ASSERT_LE(0, fd) << file;
    // posix_fallocate returns the error number itself instead of setting errno, hence the
    // comparison with 0.
    EXPECT_EQ(0, posix_fallocate(fd, 0, length));
    close(fd);
}

uint64_t AllocatedSize(const fs::path& path) {
    struct stat st {};
    // lstat measures a link itself, which is what the expected totals need for links inside a
    // tree.
    EXPECT_EQ(0, lstat(path.c_str(), &st)) << path;
    return CCommFile::GetFileSize(st);
}

std::vector<std::string> Names(const std::vector<CFileStat>& entries) {
    std::vector<std::string> names;
    for (const CFileStat& entry : entries) {
        names.push_back(entry.name);
    }
    // Directories are read in no fixed order, so names are sorted before they are compared.
    std::sort(names.begin(), names.end());
    return names;
}

// GoogleTest builds a new fixture object for each test, so no test sees the files of another.
class CommFileTest : public ::testing::Test {
protected:
    TempDir dir;
};

RX_GCC12_STRING_WARNINGS_OFF
TEST_F(CommFileTest, CreateDirMakesEveryLevelAndAcceptsAnExistingDirectory) {
    // The blanks around the path and the slash after it must not become part of a name: plain a/b
    // is expected on disk, while the log message still quotes the argument as given.
    const std::string path = " " + (dir / "a/b").string() + "/ ";
    testkit::OutputCapture console(STDOUT_FILENO);
    EXPECT_EQ(0, CCommFile::CreateDir(path.c_str(), true, 0776));
    EXPECT_TRUE(fs::is_directory(dir / "a/b"));
    EXPECT_EQ(0, CCommFile::CreateDir(path.c_str(), true, 0776));
    EXPECT_NE(std::string::npos, console.Take().find("create file :" + path + " succeed"));
}
RX_GCC12_STRING_WARNINGS_ON

TEST_F(CommFileTest, CreateDirFailsWhereNoDirectoryCanBe) {
    WriteFile(dir / "file", "x");
    const struct {
        fs::path path;
        bool parents;
    } cases[] = {
        {dir / "file", true},
        {dir / "file/below", true},
        {dir / "missing/below", false},
    };
    // The cases are a path that is itself a file, a parent that is a file, and a missing parent
    // that the call was not told to create.
    for (const auto& c : cases) {
        EXPECT_EQ(-1, CCommFile::CreateDir(c.path.c_str(), c.parents, 0755)) << c.path;
    }
    // With its default arguments the call has to succeed although neither x nor x/y exists yet.
    EXPECT_EQ(0, CCommFile::CreateDir((dir / "x/y/z").c_str()));
}

TEST_F(CommFileTest, TotalSizeCountsFilesAndDirectoriesWithoutFollowingLinks) {
    EXPECT_EQ(0u, CCommFile::GetTotalSize((dir / "missing").c_str()));
    fs::create_directories(dir / "tree/sub");
    // A directory without entries still counts its own blocks.
    EXPECT_EQ(AllocatedSize(dir / "tree/sub"), CCommFile::GetTotalSize((dir / "tree/sub").c_str()));

    MakeAllocatedFile(dir / "tree/one", kMiB);
    MakeAllocatedFile(dir / "tree/sub/two", 2 * kMiB);
    MakeAllocatedFile(dir / "outside", 4 * kMiB);
    fs::create_symlink(dir / "outside", dir / "tree/link");
    // The directories are measured after they were filled, since adding entries may enlarge them.
    // The two files give 1 + 2 = 3 MiB; the 4 MiB behind the link are left out, so a followed link
    // would show in the total.
    const uint64_t expected = AllocatedSize(dir / "tree") + AllocatedSize(dir / "tree/sub") + 3 * kMiB +
                              AllocatedSize(dir / "tree/link");
    EXPECT_EQ(expected, CCommFile::GetTotalSize((dir / "tree").c_str()));
}

TEST_F(CommFileTest, DeleteFilesStopsOnceBothCountAndSizeAreReached) {
    // Everything but the names is zero here, so the freed amount checked below has to come from
    // the files on disk.
    const std::vector<CFileStat> entries = {{0, {}, 0, "ten"}, {0, {}, 0, "twenty"}, {0, {}, 0, "thirty"}};
    const off_t sizes[] = {10 * kMiB, 20 * kMiB, 30 * kMiB};
    // Deletion goes on until both goals are met. For 25 MiB and a count of 1, the first file meets
    // the count but frees 10 MiB; the second brings it to 30 MiB and ends the run, so two go. With
    // 100 MiB wanted, all three go although they free just 60 MiB.
    const struct {
        unsigned long size;
        int count;
        size_t deleted;
    } cases[] = {
        {25 * kMiB, 1, 2},
        {0, 1, 1},
        {0, 3, 3},
        {100 * kMiB, 1, 3},
    };
    for (const auto& c : cases) {
        for (size_t i = 0; i < entries.size(); ++i) {
            // Each round needs all three files again, as the round before deleted some of them.
            MakeAllocatedFile(dir / entries[i].name, sizes[i]);
        }
        const unsigned long freed = CCommFile::DeleteFiles(dir.path(), entries, c.size, c.count);
        unsigned long expectedFreed = 0;
        for (size_t i = 0; i < entries.size(); ++i) {
            // Entries are deleted in the order given, so the first c.deleted of them must be gone
            // and the rest still there.
            const bool deleted = i < c.deleted;
            EXPECT_EQ(!deleted, fs::exists(dir / entries[i].name)) << c.size << " " << c.count << " " << i;
            expectedFreed += deleted ? sizes[i] : 0;
        }
        EXPECT_EQ(expectedFreed, freed) << c.size << " " << c.count;
    }
}

TEST_F(CommFileTest, DeleteFilesInDirEmptiesTheTreeWithoutFollowingLinks) {
    fs::create_directories(dir / "tree/sub");
    MakeAllocatedFile(dir / "tree/sub/file", kMiB);
    fs::create_directories(dir / "kept");
    MakeAllocatedFile(dir / "kept/precious", kMiB);
    fs::create_directory_symlink(dir / "kept", dir / "tree/link");
    // Neither the tree's own directory, which stays when the flag is false, nor the 1 MiB behind
    // the link belongs to the sum.
    const unsigned long expected = AllocatedSize(dir / "tree/sub") + kMiB + AllocatedSize(dir / "tree/link");

    unsigned long freed = 0;
    EXPECT_EQ(0, CCommFile::DeleteFilesInDir((dir / "tree").c_str(), false, freed));
    EXPECT_EQ(expected, freed);
    EXPECT_TRUE(fs::is_empty(dir / "tree"));
    EXPECT_TRUE(fs::exists(dir / "kept/precious"));

    EXPECT_EQ(0, CCommFile::DeleteFilesInDir((dir / "tree").c_str(), true, freed));
    EXPECT_FALSE(fs::exists(dir / "tree"));
    // A tree that is already gone counts as success, so deleting can be repeated.
    EXPECT_EQ(0, CCommFile::DeleteFilesInDir((dir / "tree").c_str(), true, freed));
}

TEST_F(CommFileTest, FindsTheFirstRegularFileByPrefixOrSuffix) {
    // This name ends in .log as well, yet b.log is the one answer accepted below, so it must not
    // be taken as a match.
    WriteFile(dir / "a.log.log", "");
    WriteFile(dir / "b.log", "");
    fs::create_directory(dir / "c.log");
    WriteFile(dir / "d.txt", "");
    const std::string base = dir.path().string();
    EXPECT_EQ(base + "/b.log", CCommFile::GetFileWithSuffix(base.c_str(), ".log"));
    EXPECT_EQ(base + "/d.txt", CCommFile::GetFileWithPrefix(base.c_str(), "d"));
    // The one name starting with c is a directory, so there is no regular file to report.
    EXPECT_EQ("", CCommFile::GetFileWithPrefix(base.c_str(), "c"));
    EXPECT_EQ("", CCommFile::GetFileWithSuffix((dir / "missing").c_str(), ".log"));
    // A regular file given as the folder, like a missing folder or a null one, yields an empty
    // name instead of an error.
    EXPECT_EQ("", CCommFile::GetFileWithSuffix((dir / "b.log").c_str(), ".log"));
    EXPECT_EQ("", CCommFile::GetFileWithPrefix(nullptr, "b"));
}

TEST_F(CommFileTest, FirstLevelListingsFilterByKindAndPattern) {
    WriteFile(dir / "x.jpg", "");
    WriteFile(dir / "jpgnot.txt", "");
    WriteFile(dir / "y.png", "");
    fs::create_directory(dir / "jpgdir");
    fs::create_directories(dir / "other/inner.jpg");
    // Kinds are bits: 1 selects files, 2 directories and 3 both. The pattern is a regular
    // expression that may match anywhere in the name, so jpg finds jpgnot.txt while jpg$ leaves
    // x.jpg alone. An empty pattern selects nothing, though the call still returns true.
    const struct {
        int kinds;
        const char* pattern;
        std::vector<std::string> names;
    } cases[] = {
        {1, "jpg", {"jpgnot.txt", "x.jpg"}},
        {2, "jpg", {"jpgdir"}},
        {3, "jpg$", {"x.jpg"}},
        {3, "^[xy]\\.", {"x.jpg", "y.png"}},
        {1, "", {}},
    };
    // One vector serves all the calls, which shows that each replaces the earlier result instead
    // of adding to it.
    std::vector<CFileStat> out;
    for (const auto& c : cases) {
        EXPECT_TRUE(CCommFile::GetFirstLevelFilesInDir(dir.path(), c.kinds, c.pattern, out)) << c.pattern;
        EXPECT_EQ(c.names, Names(out)) << c.kinds << " " << c.pattern;
    }

    ASSERT_TRUE(CCommFile::GetFirstAllInfo(dir.path(), out));
    EXPECT_EQ((std::vector<std::string>{"jpgdir", "jpgnot.txt", "other", "x.jpg", "y.png"}), Names(out));
    ASSERT_TRUE(CCommFile::GetFirstDirInfo(dir.path(), out));
    EXPECT_EQ((std::vector<std::string>{"jpgdir", "other"}), Names(out));
    // Both entries are directories, so the check holds whichever comes first.
    EXPECT_TRUE(S_ISDIR(out[0].mode));
    EXPECT_EQ(0u, out[0].size);
    EXPECT_GT(out[0].mtime.tv_sec, 0);

    EXPECT_FALSE(CCommFile::GetFirstAllInfo(dir / "missing", out));
    // The vector still held two directories from the call before; a failure has to empty it.
    EXPECT_TRUE(out.empty());
}

TEST_F(CommFileTest, TraverseListsEveryRegularFileBelowAndAddsTheirSizes) {
    fs::create_directories(dir / "a/b");
    MakeAllocatedFile(dir / "top", kMiB);
    MakeAllocatedFile(dir / "a/mid", kMiB);
    MakeAllocatedFile(dir / "a/b/deep", 2 * kMiB);
    fs::create_symlink(dir / "top", dir / "a/link");
    // The entry and the total of 5 set beforehand must survive: unlike the first-level listings,
    // this call adds to what it is given.
    std::vector<CFileStat> out = {{0, {}, 0, "kept"}};
    unsigned long total = 5;
    CCommFile::TraverseFileDir(dir.path(), out, total);
    EXPECT_EQ((std::vector<std::string>{"deep", "kept", "mid", "top"}), Names(out));
    // The three files make 1 + 1 + 2 = 4 MiB; the directories and the link to top add nothing.
    EXPECT_EQ(5u + 4 * kMiB, total);
}

TEST_F(CommFileTest, DiskFiguresComeFromTheFileSystem) {
    unsigned long long available = 0;
    EXPECT_EQ(0, CCommFile::GetDiskInfo(dir.path().c_str(), &available, nullptr));
    struct statvfs fs {};
    ASSERT_EQ(0, statvfs(dir.path().c_str(), &fs));
    EXPECT_GT(available, 0u);
    // Free space can change between the two calls, so it is held against the size of the file
    // system rather than an exact figure.
    EXPECT_LE(available, static_cast<unsigned long long>(fs.f_blocks) * fs.f_frsize);

    const int usage = CCommFile::GetDiskUsage(dir.path().c_str());
    EXPECT_GE(usage, 0);
    EXPECT_LE(usage, 100);
    EXPECT_EQ(0, CCommFile::GetDiskUsage(nullptr));
    EXPECT_EQ(-1, CCommFile::GetDiskInfo((dir / "missing").c_str(), &available, &available));
}

TEST_F(CommFileTest, OpenFileReportsItsFailure) {
    testkit::OutputCapture console(STDOUT_FILENO);
    EXPECT_EQ(nullptr, CCommFile::OpenFile((dir / "missing/file").c_str(), "r"));
    // The message joins the error number and its text: 2 is ENOENT on Linux.
    EXPECT_NE(std::string::npos, console.Take().find("/missing/file] fail: 2_No such file or directory"));
    FILE* file = CCommFile::OpenFile((dir / "new").c_str(), "w");
    ASSERT_NE(nullptr, file);
    fclose(file);
    // A link left at a path that is written is replaced, not followed.
    fs::create_symlink(dir / "elsewhere", dir / "linked");
    file = CCommFile::OpenFile((dir / "linked").c_str(), "a");
    ASSERT_NE(nullptr, file);
    fclose(file);
    // Opening through the dangling link would have created this file.
    EXPECT_FALSE(fs::exists(dir / "elsewhere"));
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(dir / "linked")));
}

TEST_F(CommFileTest, CopyFileCopiesEveryByte) {
    // Since 7 is odd, i * 7 runs through all 256 byte values, zero included, before it repeats. A
    // copy that stopped at a zero byte or mixed up its chunks would differ.
    std::string content(200000, '\0');
    for (size_t i = 0; i < content.size(); ++i) {
        content[i] = static_cast<char>(i * 7);
    }
    WriteFile(dir / "source", content);
    WriteFile(dir / "target", "older and longer content than nothing");
    EXPECT_TRUE(CCommFile::CopyFile(dir / "source", dir / "target"));
    EXPECT_EQ(content, ReadFile(dir / "target"));
    WriteFile(dir / "empty", "");
    // The target holds 200000 bytes by now, so copying an empty file has to replace them and not
    // merely write nothing.
    EXPECT_TRUE(CCommFile::CopyFile(dir / "empty", dir / "target"));
    EXPECT_EQ("", ReadFile(dir / "target"));
}

TEST_F(CommFileTest, CopyFromAMissingSourceLeavesTheTarget) {
    WriteFile(dir / "target", "keep");
    // The missing source has to be noticed before the target is touched.
    EXPECT_FALSE(CCommFile::CopyFile(dir / "missing", dir / "target"));
    EXPECT_EQ("keep", ReadFile(dir / "target"));
    WriteFile(dir / "source", "x");
    EXPECT_FALSE(CCommFile::CopyFile(dir / "source", dir / "missing/target"));
}

// Neither end of a copy is ever a link followed: a link, a directory or a
// device as source, and a link, a directory or a device as target, are
// refused and leave every file as it was.
TEST_F(CommFileTest, CopyFileFollowsNoLinkAndKeepsTheTargetWhenItRefuses) {
    WriteFile(dir / "source", "new");
    WriteFile(dir / "target", "old");
    WriteFile(dir / "outside", "precious");
    fs::create_symlink(dir / "outside", dir / "source-link");
    fs::create_symlink(dir / "outside", dir / "target-link");
    fs::create_directory(dir / "directory");
    // The first three cases have a source that is refused, the last three a target. Reading
    // /dev/zero would never reach an end, so that case also shows that the kind of file is checked
    // before copying.
    const struct {
        fs::path source;
        fs::path target;
    } refused[] = {
        {dir / "source-link", dir / "target"}, {dir / "directory", dir / "target"}, {"/dev/zero", dir / "target"},
        {dir / "source", dir / "target-link"}, {dir / "source", dir / "directory"}, {dir / "source", "/dev/null"},
    };
    for (const auto& c : refused) {
        EXPECT_FALSE(CCommFile::CopyFile(c.source, c.target)) << c.source << " -> " << c.target;
    }
    EXPECT_EQ("old", ReadFile(dir / "target"));
    EXPECT_EQ("precious", ReadFile(dir / "outside"));
    EXPECT_TRUE(fs::is_symlink(dir / "target-link"));
    // A directory as target is refused, not taken as a folder to copy the file into.
    EXPECT_TRUE(fs::is_empty(dir / "directory"));
}

// The copy is written to a new file and renamed over the target: a link
// planted where a temporary file could be is never written through, and a
// failed copy leaves the old target whole.
TEST_F(CommFileTest, CopyFileReplacesTheTargetWholeOrNotAtAll) {
    WriteFile(dir / "source", std::string(100000, 's'));
    WriteFile(dir / "outside", "precious");
    WriteFile(dir / "target", "old");
    // Names a temporary file might plausibly get; writing through any of these links would change
    // the file outside.
    for (const char* planted : {"target.tmp", "target.XXXXXX", "target.000000"}) {
        fs::create_symlink(dir / "outside", dir / planted);
    }
    ::chmod((dir / "source").c_str(), 0640);
    EXPECT_TRUE(CCommFile::CopyFile(dir / "source", dir / "target"));
    EXPECT_EQ(std::string(100000, 's'), ReadFile(dir / "target"));
    // The new target takes the permissions of the source, 0640, not those of the file it replaces.
    EXPECT_EQ(fs::perms(0640), fs::status(dir / "target").permissions() & fs::perms::mask);
    EXPECT_EQ("precious", ReadFile(dir / "outside"));
    // Six entries are the source, the outside file, the target and the three planted links.
    EXPECT_EQ(6, std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()))
        << "no temporary file left";
}

TEST_F(CommFileTest, FailedWriteLeavesTheOldTargetAndNoPartialCopy) {
    // Both files are written before the limit is set, because the source is four times as large as
    // it allows. The copy thus fails partway, after some data could be written.
    WriteFile(dir / "source", std::string(256 * 1024, 'd'));
    WriteFile(dir / "target", "old");
    // Writes past 64 KiB fail (EFBIG) for the rest of this test's process.
    signal(SIGXFSZ, SIG_IGN);
    // The default action of SIGXFSZ would end the process, so it is ignored above and the write
    // returns an error instead.
    const rlimit limit{64 * 1024, RLIM_INFINITY};
    ASSERT_EQ(0, setrlimit(RLIMIT_FSIZE, &limit));
    EXPECT_FALSE(CCommFile::CopyFile(dir / "source", dir / "target"));
    EXPECT_EQ("old", ReadFile(dir / "target"));
    EXPECT_FALSE(CCommFile::CopyFile(dir / "source", dir / "new"));
    // Just source and target remain: neither the failed new file nor a temporary one is left.
    EXPECT_EQ(2, std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()));
}

// An attacker swaps a directory of the tree and a link to a folder outside
// it (renameat2 RENAME_EXCHANGE) again and again while the tree is measured
// and deleted: the walk never follows the link, nothing outside disappears.
TEST_F(CommFileTest, ADirectorySwappedForALinkMidWalkIsNeverFollowed) {
    testkit::MakeBusyTree(dir / "outside", 5);
    // Taken once before the first trial, so damage done in any trial shows up against the same
    // picture.
    const std::string outside = testkit::TreeSnapshot(dir / "outside");
    long swaps = 0;
    for (int trial = 0; trial < 20; ++trial) {
        const fs::path tree = dir / "tree";
        testkit::MakeBusyTree(tree / "victim");
        fs::create_directory_symlink(dir / "outside", tree / "lure");
        {
            // The inner scope destroys the swapper before the outside folder is compared and the
            // tree removed.
            testkit::PathSwapper swapper(tree / "victim", tree / "lure");
            // The results of both calls are ignored, as the swapping makes totals and success
            // unpredictable; what counts is the outside folder.
            CCommFile::GetTotalSize(tree.c_str());
            unsigned long freed = 0;
            CCommFile::DeleteFilesInDir(tree.c_str(), true, freed);
            swaps += swapper.Swaps();
        }
        ASSERT_EQ(outside, testkit::TreeSnapshot(dir / "outside")) << "trial " << trial;
        // A walk may stop early when a directory moves under it, so leftovers are cleared for the
        // next trial.
        fs::remove_all(tree);
    }
    // If no swap had happened, the trials would have passed without testing anything.
    EXPECT_GT(swaps, 0);
}

// A walk holds a few descriptors whatever the depth: trees deeper than any
// path a system call takes are measured and removed with 64 descriptors.
TEST_F(CommFileTest, DeepTreesAreMeasuredAndRemovedWithFewDescriptors) {
    // The hard limit is lowered too, so without privileges the process cannot raise it again.
    const rlimit limit{64, 64};
    ASSERT_EQ(0, setrlimit(RLIMIT_NOFILE, &limit));
    // Even with one-letter names, 3000 levels need a path of 6000 characters, more than the 4096
    // of PATH_MAX on Linux.
    for (const int depth : {1500, 3000}) {
        testkit::MakeDeepTree(dir / "deep", depth);
        // More than one 512-byte unit per level is demanded, 768000 bytes for 1500 levels, so a
        // walk that gave up near the top would fail here.
        EXPECT_GT(CCommFile::GetTotalSize((dir / "deep").c_str()), static_cast<uint64_t>(depth) * 512) << depth;
        unsigned long freed = 0;
        EXPECT_EQ(0, CCommFile::DeleteFilesInDir((dir / "deep").c_str(), true, freed)) << depth;
        EXPECT_FALSE(fs::exists(dir / "deep")) << depth;
        EXPECT_GT(freed, static_cast<unsigned long>(depth) * 512) << depth;
    }
}

}  // namespace
