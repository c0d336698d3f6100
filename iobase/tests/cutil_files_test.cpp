/*
 * Checks the file functions of CUtil on real files in temporary directories: path names, sizes,
 * searches by age or name, copying, deleting trees, syncing recordings and packing logs. Most
 * tests build a small tree, make one call and then compare the tree and the result. Ages are set
 * through explicit modification times, so no test has to wait. The later tests check that links
 * never lead a deletion or a copy out of its folder, and that very deep trees can be removed.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <ctime>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "iobase/cutil.h"
#include "taskkit/gcc12_string_warnings.h"
#include "testkit/file_attack.h"
#include "testkit/output_capture.h"
#include "testkit/temp_dir.h"

namespace fs = std::filesystem;
using testkit::ReadFile;
using testkit::SysRoot;
using testkit::TempDir;
using testkit::WriteFile;

namespace {

// Seconds since the epoch, and a file with that modification time.
void WriteFileAt(const fs::path& file, const std::string& content, time_t seconds) {
    WriteFile(file, content);
    // Set after the write, which would otherwise stamp the file with the current time. The first
    // entry is the access time, the second the modification time.
    const timespec times[2] = {{seconds, 0}, {seconds, 0}};
    ASSERT_EQ(0, utimensat(AT_FDCWD, file.c_str(), times, 0)) << file;
}

time_t MTimeOf(const fs::path& file) {
    struct stat st {};
    EXPECT_EQ(0, stat(file.c_str(), &st)) << file;
    return st.st_mtim.tv_sec;
}

// Every regular file under dir, relative to it.
std::set<std::string> FilesUnder(const fs::path& dir) {
    std::set<std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(dir)) {
        // This test follows links, so a link to a regular file would be listed too. Links to
        // directories are not entered, and empty directories leave no trace in the result.
        if (entry.is_regular_file()) {
            files.insert(fs::relative(entry.path(), dir).string());
        }
    }
    return files;
}

// Output of a program run with an argument vector.
std::string RunAndRead(const std::string& command) {
    std::string output;
    // The command goes through the shell, so a caller has to quote any path in it. If it cannot be
    // started the result is an empty string.
    FILE* pipe = popen(command.c_str(), "r");
    char buffer[256];
    while (pipe != nullptr && fgets(buffer, sizeof buffer, pipe) != nullptr) {
        output += buffer;
    }
    if (pipe != nullptr) {
        pclose(pipe);
    }
    return output;
}

class CUtilFilesTest : public ::testing::Test {
protected:
    TempDir dir;
    // Taken once per test, so the ages of its files are measured from the same moment.
    const time_t now = time(nullptr);
};

TEST(CUtilFiles, PathNames) {
    const struct {
        std::string path;
        std::string dir;
        std::string name;
        std::string base;
    } cases[] = {
        {"/a/b/archive.tar.gz", "/a/b", "archive.tar.gz", "archive.tar"},
        {"/a/b/README", "/a/b", "README", "README"},
        {"C:\\logs\\gnss.kvn", "C:\\logs", "gnss.kvn", "gnss"},
        {"mixed/dir\\file.txt", "mixed/dir", "file.txt", "file"},
        {"file.txt", ".", "file.txt", "file"},
        {"/etc", "", "etc", "etc"},
        {"/a/.profile", "/a", ".profile", ""},
        {"dir/", "dir", "", ""},
        {"", ".", "", ""},
    };
    // Slash and backslash both separate, and the last one of either kind decides. A path without
    // one lies in ".", but /etc gives an empty directory. The base name loses just its last
    // suffix, so archive.tar.gz becomes archive.tar and .profile becomes empty.
    for (const auto& c : cases) {
        EXPECT_EQ(c.dir, CUtil::GetFilePath(c.path)) << c.path;
        EXPECT_EQ(c.name, CUtil::GetFileName(c.path)) << c.path;
        EXPECT_EQ(c.base, CUtil::GetFileBaseName(c.path)) << c.path;
    }
}

TEST(CUtilFiles, CurrentDirectory) {
    char expected[4096];
    ASSERT_NE(nullptr, getcwd(expected, sizeof expected));
    EXPECT_EQ(expected, CUtil::GetCurDir());
}

TEST(CUtilFiles, TimeTagShapes) {
    EXPECT_EQ("", CUtil::GetTimeTag(false, false, "-"));
    EXPECT_EQ(8u, CUtil::GetTimeTag(true, false, "-").size());
    EXPECT_EQ(6u, CUtil::GetTimeTag(false, true, "-").size());
    const std::string both = CUtil::GetTimeTag(true, true, "-");
    // 8 digits of date, the separator at index 8 and 6 digits of time.
    ASSERT_EQ(15u, both.size());
    EXPECT_EQ('-', both[8]);
}

TEST(CUtilFiles, UsbDiskIsTheFirstMountByLetterThenPartition) {
    SysRoot root;
    EXPECT_EQ("", CUtil::GetUsbDiskPath());
    fs::create_directories(root.at("/run/media/sdz1"));
    fs::create_directories(root.at("/run/media/sda33"));
    EXPECT_EQ("", CUtil::GetUsbDiskPath()) << "sdz and partitions above 32 are never looked at";
    fs::create_directories(root.at("/run/media/sdc1"));
    fs::create_directories(root.at("/run/media/sdb32"));
    // The letter counts before the partition: sdb32 wins over sdc1, although its partition number
    // is the higher one.
    EXPECT_EQ(root.at("/run/media/sdb32").string(), CUtil::GetUsbDiskPath());
}

RX_GCC12_STRING_WARNINGS_OFF
TEST_F(CUtilFilesTest, CreateDirTrimsAndAcceptsAnExistingDirectory) {
    // The spaces around the path and the slash at its end must be trimmed, or a directory with a
    // different name would be made.
    const std::string path = " " + (dir / "data/x").string() + "/ ";
    EXPECT_EQ(0, CUtil::CreateDir(path.c_str(), true, 0776));
    EXPECT_TRUE(fs::is_directory(dir / "data/x"));
    EXPECT_EQ(0, CUtil::CreateDir(path.c_str(), true, 0776));
    // With false as second argument missing parents are not created, so this fails where the call
    // above made both data and x.
    EXPECT_EQ(-1, CUtil::CreateDir((dir / "missing/y").c_str(), false, 0776));
    EXPECT_EQ(-1, CUtil::CreateDir(nullptr, true, 0776));
}
RX_GCC12_STRING_WARNINGS_ON

TEST_F(CUtilFilesTest, SizesAndDiskSpace) {
    WriteFile(dir / "ten.bin", "0123456789");
    EXPECT_EQ(10, CUtil::GetFileSize((dir / "ten.bin").c_str()));
    // A missing file gives 0 just like an empty one, so the size does not tell whether a file
    // exists.
    EXPECT_EQ(0, CUtil::GetFileSize((dir / "missing").c_str()));
    // A lower bound only, so the test does not depend on whether directories or whole blocks are
    // counted as well.
    EXPECT_LE(10u, CUtil::GetTotalSize(dir.path().c_str()));
    EXPECT_EQ(0u, CUtil::GetTotalSize((dir / "missing").c_str()));

    unsigned long long avail = 0;
    unsigned long long total = 0;
    EXPECT_EQ(0, CUtil::GetDiskInfo(dir.path().c_str(), &avail, &total));
    EXPECT_LT(0u, total);
    EXPECT_LE(avail, total);
    EXPECT_EQ(-1, CUtil::GetDiskInfo(nullptr, &avail, &total));
    const int usage = CUtil::GetDiskUsage(dir.path().c_str());
    EXPECT_TRUE(usage >= 0 && usage <= 100) << usage;
    EXPECT_EQ(0, CUtil::GetDiskUsage((dir / "missing").c_str()));
}

TEST_F(CUtilFilesTest, OldestAndNewestFileOfATree) {
    WriteFileAt(dir / "logs/old.log", "o", now - 300);
    WriteFileAt(dir / "logs/deep/mid.log", "m", now - 200);
    WriteFileAt(dir / "logs/deep/new.log", "n", now - 100);
    // Points back to its own ancestor, so a search that followed it would go round in circles.
    fs::create_symlink(dir / "logs", dir / "logs/deep/loop");  // never followed
    const std::string logs = (dir / "logs").string();
    EXPECT_EQ(logs + "/old.log", std::string(CUtil::GetFileOldest(logs.c_str(), true)));
    EXPECT_EQ(logs + "/deep/new.log", std::string(CUtil::GetFileNewest(logs.c_str(), true)));

    // Without reset the search goes on from the last pick; ties keep the
    // oldest's first and take the newest's last.
    WriteFileAt(dir / "tie/a", "a", now - 300);
    // This file is exactly as old as old.log, so the earlier pick stays. The search for the newest
    // in between has not disturbed that pick: the two searches remember their results separately.
    EXPECT_EQ(logs + "/old.log", std::string(CUtil::GetFileOldest((dir / "tie/a").c_str(), false)));
    WriteFileAt(dir / "tie/b", "b", now - 100);
    // As new as new.log, and here the later file wins the tie. The path may name a single file
    // instead of a directory.
    EXPECT_EQ((dir / "tie/b").string(), std::string(CUtil::GetFileNewest((dir / "tie/b").c_str(), false)));

    fs::create_directories(dir / "empty");
    // An empty directory gives an empty string but a missing one a null pointer, so a caller has
    // to check for null before making a string of the result.
    EXPECT_EQ("", std::string(CUtil::GetFileNewest((dir / "empty").c_str(), true)));
    EXPECT_EQ(nullptr, CUtil::GetFileOldest((dir / "missing").c_str(), true));
    EXPECT_EQ(nullptr, CUtil::GetFileOldest(nullptr, true));
}

TEST_F(CUtilFilesTest, FileBySuffixOrPrefix) {
    WriteFile(dir / "imu.bin.bin", "x");
    WriteFile(dir / "imu_fw.bin", "x");
    fs::create_directories(dir / "sub.bin");
    // The directory sub.bin must not be returned, nor imu.bin.bin, in which the suffix occurs a
    // first time before the end. That leaves one answer, whatever order the directory is listed
    // in.
    EXPECT_EQ((dir / "imu_fw.bin").string(), CUtil::GetFileWithSuffix(dir.path().c_str(), ".bin"));
    EXPECT_EQ((dir / "imu_fw.bin").string(), CUtil::GetFileWithPrefix(dir.path().c_str(), "imu_"));
    EXPECT_EQ("", CUtil::GetFileWithSuffix((dir / "missing").c_str(), ".bin"));
    EXPECT_EQ("", CUtil::GetFileWithPrefix(dir.path().c_str(), nullptr));
}

TEST_F(CUtilFilesTest, CopyFileToANewFileOrIntoADirectoryKeepsTheTimes) {
    WriteFileAt(dir / "src/raw.kvn", "0123456789", now - 1000);
    const std::string src = (dir / "src/raw.kvn").string();
    fs::create_directories(dir / "usb");

    EXPECT_EQ(10, CUtil::CopyFile(src.c_str(), (dir / "usb/copy.kvn").c_str()));
    EXPECT_EQ("0123456789", ReadFile(dir / "usb/copy.kvn"));
    // Copies keep the modification time of their source, so searches by age treat them like the
    // original.
    EXPECT_EQ(now - 1000, MTimeOf(dir / "usb/copy.kvn"));

    // With a directory as target the copy takes the name of the source.
    EXPECT_EQ(10, CUtil::CopyFile(src.c_str(), (dir / "usb").c_str()));
    EXPECT_EQ("0123456789", ReadFile(dir / "usb/raw.kvn"));

    // 5 bytes against 10: the sizes differ, so the existing target is replaced.
    WriteFile(dir / "usb/other.kvn", "short");
    EXPECT_EQ(10, CUtil::CopyFile(src.c_str(), (dir / "usb/other.kvn").c_str()));
    EXPECT_EQ("0123456789", ReadFile(dir / "usb/other.kvn"));
}

TEST_F(CUtilFilesTest, CopyFileSkipsATargetOfTheSameSize) {
    WriteFile(dir / "a.kvn", "0123456789");
    WriteFile(dir / "b.kvn", "abcdefghij");
    // The full size is returned although nothing was written, so a positive result means that a
    // target of that size is there, not that its content matches.
    EXPECT_EQ(10, CUtil::CopyFile((dir / "a.kvn").c_str(), (dir / "b.kvn").c_str()));
    EXPECT_EQ("abcdefghij", ReadFile(dir / "b.kvn")) << "files are compared by size only";
}

TEST_F(CUtilFilesTest, CopyFileRefusals) {
    WriteFile(dir / "empty.kvn", "");
    WriteFile(dir / "a.kvn", "data");
    const struct {
        fs::path src;
        fs::path dst;
    } cases[] = {
        {dir / "empty.kvn", dir / "out1"},
        {dir / "missing", dir / "out2"},
        {dir.path(), dir / "out3"},
        {dir / "a.kvn", dir / "no/such/dir/out4"},
        {dir / "a.kvn", "/dev/null"},
    };
    // Refused are an empty source, a missing one, a directory as source, a target whose folder
    // does not exist and a target that is not a regular file. The result is 0 in each case, and no
    // new target may be left behind. /dev/null is exempt from that check because it exists anyway.
    for (const auto& c : cases) {
        EXPECT_EQ(0, CUtil::CopyFile(c.src.c_str(), c.dst.c_str())) << c.src << " -> " << c.dst;
        EXPECT_FALSE(fs::exists(c.dst) && c.dst != "/dev/null") << c.dst;
    }
    EXPECT_EQ(0, CUtil::CopyFile(nullptr, (dir / "out5").c_str()));
}

TEST_F(CUtilFilesTest, CopyFileThatCannotBeWrittenRemovesThePartialTarget) {
    // Has to be written before the limit is lowered, since the limit holds for the test's own
    // writes as well.
    WriteFile(dir / "big.kvn", std::string(64 * 1024, 'x'));
    // The file-size limit makes the write fail part way (EFBIG instead of
    // the signal).
    signal(SIGXFSZ, SIG_IGN);
    // 4096 of the 65536 bytes fit, so the copy has already created and partly filled its target
    // when the write fails.
    const rlimit limit{4096, 4096};
    ASSERT_EQ(0, setrlimit(RLIMIT_FSIZE, &limit));
    EXPECT_EQ(0, CUtil::CopyFile((dir / "big.kvn").c_str(), (dir / "copy.kvn").c_str()));
    EXPECT_FALSE(fs::exists(dir / "copy.kvn"));
}

TEST_F(CUtilFilesTest, DeleteFileModes) {
    // Modes 0 (all), 1 (older than the days), 2 (newest), 3 (oldest) and an
    // unknown one (nothing but empty directories).
    const struct {
        int mode;
        int days;
        std::set<std::string> left;
        bool topLeft;
    } cases[] = {
        {0, 0, {}, false},
        {1, 2, {"t/new", "t/sub/day"}, true},
        {1, 0, {}, false},  // even a file a few seconds ahead goes
        {2, 0, {"t/old", "t/sub/day"}, true},
        {3, 0, {"t/new", "t/sub/day"}, true},
        {7, 0, {"t/new", "t/old", "t/sub/day"}, true},
    };
    for (const auto& c : cases) {
        // Each case deletes from its tree, so each gets a new one.
        TempDir root;
        WriteFileAt(root / "t/new", "n", now + 5);  // ahead of the clock by less than a day
        WriteFileAt(root / "t/old", "o", now - 3 * 86400);
        // One day and a minute old. With a limit of 2 days this file stays while the 3-day-old one
        // goes; with a limit of 0 both go.
        WriteFileAt(root / "t/sub/day", "d", now - 86400 - 60);
        fs::create_directories(root / "t/empty");
        EXPECT_EQ(0, CUtil::DeleteFile((root / "t").c_str(), c.mode, c.days)) << c.mode;
        // When nothing is left in the tree, its top directory is removed as well.
        EXPECT_EQ(c.topLeft, fs::exists(root / "t")) << c.mode;
        if (c.topLeft) {
            EXPECT_EQ(c.left, FilesUnder(root.path())) << "mode " << c.mode << " days " << c.days;
            // Modes 2 and 3 take a single file and leave empty directories alone. The other modes
            // clear them away, even the unknown mode 7 that deletes no file.
            EXPECT_EQ(c.mode >= 2 && c.mode <= 3, fs::exists(root / "t/empty")) << c.mode;
        }
    }
}

TEST_F(CUtilFilesTest, DeleteFileOfASingleFileAndOfNothing) {
    WriteFile(dir / "one", "1");
    // For a path that names a file the mode makes no difference to a tree: the file itself is the
    // newest there is.
    EXPECT_EQ(0, CUtil::DeleteFile((dir / "one").c_str(), 2, 0));
    EXPECT_FALSE(fs::exists(dir / "one"));
    // Deleting what is not there counts as success. Only the null path is an error.
    EXPECT_EQ(0, CUtil::DeleteFile((dir / "missing").c_str(), 0, 0));
    EXPECT_EQ(-1, CUtil::DeleteFile(nullptr, 0, 0));
}

TEST_F(CUtilFilesTest, DeleteFileLeavesWhatALinkPointsAt) {
    WriteFile(dir / "keep/precious", "p");
    WriteFile(dir / "t/file", "f");
    fs::create_directory_symlink(dir / "keep", dir / "t/link");
    // The link goes together with the tree, but its target must be neither entered nor emptied.
    EXPECT_EQ(0, CUtil::DeleteFile((dir / "t").c_str(), 0, 0));
    EXPECT_FALSE(fs::exists(dir / "t"));
    EXPECT_TRUE(fs::exists(dir / "keep/precious"));
}

TEST_F(CUtilFilesTest, SyncKvnFileCopiesNewestFirstUntilTheLimit) {
    const std::vector<std::string> oldestFirst = {"R_boot1_part2.kvn", "R_boot1_part3.kvn", "R_boot1_part9.kvn",
                                                  "R_boot2_part1.kvn"};
    for (const std::string& name : oldestFirst) {
        WriteFile(dir / "src" / name, std::string(100, 'k'));
    }
    // Neither of these two ends in .kvn, so they must not show up in any of the results below.
    WriteFile(dir / "src/R_boot3.kvn.bak", std::string(100, 'k'));
    WriteFile(dir / "src/notes.txt", "x");
    const std::string src = (dir / "src").string();
    const struct {
        unsigned int maxBytes;
        std::set<std::string> copied;
    } cases[] = {
        {0, {"R_boot2_part1.kvn"}},
        {150, {"R_boot2_part1.kvn", "R_boot1_part9.kvn"}},
        {250, {"R_boot2_part1.kvn", "R_boot1_part9.kvn", "R_boot1_part3.kvn"}},
        {100000, {"R_boot2_part1.kvn", "R_boot1_part9.kvn", "R_boot1_part3.kvn", "R_boot1_part2.kvn"}},
    };
    // Recordings are ranked by boot number and then by part number, highest first. Copying stops
    // once the total has reached the limit, so the file that crosses it is still copied: with 150
    // the first 100 bytes are too few, the second file makes 200 and ends the run. A limit of 0
    // therefore still brings one file.
    for (const auto& c : cases) {
        TempDir usb;
        EXPECT_EQ(0, CUtil::SyncKvnFile(src.c_str(), usb.path().c_str(), c.maxBytes));
        EXPECT_EQ(c.copied, FilesUnder(usb.path())) << c.maxBytes;
    }
    EXPECT_EQ(-1, CUtil::SyncKvnFile(src.c_str(), (dir / "missing").c_str(), 0));
    EXPECT_EQ(-1, CUtil::SyncKvnFile(nullptr, src.c_str(), 0));
}

TEST_F(CUtilFilesTest, SyncKvnFileCountsFilesAlreadyThere) {
    for (const char* name : {"a_boot1.kvn", "a_boot2.kvn", "a_boot3.kvn"}) {
        WriteFile(dir / "src" / name, std::string(100, 'k'));
    }
    WriteFile(dir / "usb/a_boot3.kvn", std::string(100, 'k'));
    // a_boot3 is already on the target and counts with its 100 bytes. a_boot2 brings the total to
    // the limit of 200, so a_boot1 is left out.
    EXPECT_EQ(0, CUtil::SyncKvnFile((dir / "src").c_str(), (dir / "usb").c_str(), 200));
    EXPECT_EQ((std::set<std::string>{"a_boot2.kvn", "a_boot3.kvn"}), FilesUnder(dir / "usb"));
}

TEST_F(CUtilFilesTest, SyncKvnFileOrdersNamesWithoutBootByName) {
    // b.kvn is written first, so picking it as the newest has to come from its name and not from
    // its time. The limit of 0 shows just the first in the order.
    for (const char* name : {"b.kvn", "a.kvn", "a_boot0.kvn"}) {
        WriteFile(dir / "src" / name, std::string(10, 'k'));
    }
    fs::create_directories(dir / "usb");
    EXPECT_EQ(0, CUtil::SyncKvnFile((dir / "src").c_str(), (dir / "usb").c_str(), 0));
    EXPECT_EQ(std::set<std::string>{"b.kvn"}, FilesUnder(dir / "usb"));
}

TEST_F(CUtilFilesTest, DownloadLogFilePacksTheFilesThatExist) {
    WriteFile(dir / "logs/rxcore.log", "main log");
    WriteFile(dir / "logs/-gnss.log", "a name tar must not take as an option");
    fs::create_directories(dir / "usb");
    // A null prefix falls back to KorvanLOG, for the folder as well as for the archive name. The
    // list of names needs its closing null with an explicit pointer type, because a bare NULL may
    // be passed as an integer.
    EXPECT_EQ(0, CUtil::DownloadLogFile((dir / "usb").c_str(), nullptr, (dir / "logs").c_str(), "rxcore.log",
                                        "missing.log", "-gnss.log", static_cast<const char*>(nullptr)));
    std::vector<fs::path> archives;
    for (const auto& entry : fs::directory_iterator(dir / "usb/KorvanLOG")) {
        archives.push_back(entry.path());
    }
    ASSERT_EQ(1u, archives.size());
    const std::string name = archives[0].filename().string();
    EXPECT_EQ(0u, name.find("KorvanLOG_")) << name;
    // Just the length is compared, since the date and time in the name differ from run to run.
    EXPECT_EQ(std::string("KorvanLOG_YYYYMMDD-HHMMSS.bin").size(), name.size()) << name;
    // missing.log is left out without failing the call. The others are stored under their bare
    // names, in the order they were given.
    EXPECT_EQ("rxcore.log\n-gnss.log\n", RunAndRead("tar tzf '" + archives[0].string() + "'"));
}

// The null pointer that ends the names of DownloadLogFile.
#define NO_MORE_NAMES static_cast<const char*>(nullptr)

TEST_F(CUtilFilesTest, DownloadLogFileRefusals) {
    WriteFile(dir / "logs/a.log", "a");
    WriteFile(dir / "secret.txt", "s");
    // A missing target directory has its own result, -2. The refusals below, including the one
    // where none of the names exists, give -1.
    EXPECT_EQ(-2,
              CUtil::DownloadLogFile((dir / "missing").c_str(), "P", (dir / "logs").c_str(), "a.log", NO_MORE_NAMES));
    EXPECT_EQ(-1, CUtil::DownloadLogFile(dir.path().c_str(), "P", (dir / "logs").c_str(), "none.log", NO_MORE_NAMES));
    // Names that reach out of the log folder, and a prefix that leaves the
    // archive folder, are refused whole.
    EXPECT_EQ(-1, CUtil::DownloadLogFile(dir.path().c_str(), "P", (dir / "logs").c_str(), "a.log", "../secret.txt",
                                         NO_MORE_NAMES));
    EXPECT_EQ(-1, CUtil::DownloadLogFile(dir.path().c_str(), "P", (dir / "logs").c_str(), "..", NO_MORE_NAMES));
    // This file does lie inside the given folder, but a name with a separator in it is refused all
    // the same.
    EXPECT_EQ(-1, CUtil::DownloadLogFile(dir.path().c_str(), "P", dir.path().c_str(), "logs/a.log", NO_MORE_NAMES));
    EXPECT_EQ(-1,
              CUtil::DownloadLogFile(dir.path().c_str(), "../../P", (dir / "logs").c_str(), "a.log", NO_MORE_NAMES));
    // The refused calls must not even have created the archive folder, so the checks have to come
    // before anything is written.
    EXPECT_FALSE(fs::exists(dir / "KorvanLOG"));
}

// Each deleter while an attacker swaps a directory of the tree and a link to
// a folder outside it (renameat2 RENAME_EXCHANGE): nothing outside goes.
TEST_F(CUtilFilesTest, DeleteFileNeverFollowsADirectorySwappedForALink) {
    testkit::MakeBusyTree(dir / "outside", 5);
    const std::string outside = testkit::TreeSnapshot(dir / "outside");
    long swaps = 0;
    for (int trial = 0; trial < 20; ++trial) {
        // 20 trials give each of the four modes five turns.
        const int mode = trial % 4;  // all, aged, newest, oldest
        const fs::path tree = dir / "tree";
        testkit::MakeBusyTree(tree / "victim");
        fs::create_directory_symlink(dir / "outside", tree / "lure");
        {
            // The inner block ends the swapper's life before the outside folder is compared and
            // the tree is removed, so neither step competes with it.
            testkit::PathSwapper swapper(tree / "victim", tree / "lure");
            // Modes 2 and 3 delete one file per call and need many calls to meet a swap. Modes 0
            // and 1 walk the whole tree at once.
            for (int round = 0; round < (mode >= 2 ? 20 : 1); ++round) {
                CUtil::DeleteFile(tree.c_str(), mode, 0);
            }
            swaps += swapper.Swaps();
        }
        ASSERT_EQ(outside, testkit::TreeSnapshot(dir / "outside")) << "trial " << trial << " mode " << mode;
        fs::remove_all(tree);
    }
    // Without a single successful exchange the comparisons above would prove nothing.
    EXPECT_GT(swaps, 0);
}

TEST_F(CUtilFilesTest, DeleteFileRemovesTreesDeeperThanAnyPath) {
    // Far fewer descriptors than levels, so a deletion that keeps one directory open per level
    // would run out of them.
    const rlimit limit{64, 64};
    ASSERT_EQ(0, setrlimit(RLIMIT_NOFILE, &limit));
    // Each level adds at least two characters to a path, so 3000 levels exceed the 4096 bytes
    // Linux accepts in one. The tree cannot be removed by full path names.
    testkit::MakeDeepTree(dir / "deep", 3000);
    EXPECT_EQ(0, CUtil::DeleteFile((dir / "deep").c_str(), 0, 0));
    EXPECT_FALSE(fs::exists(dir / "deep"));
}

// The raw-data sync copies no link: neither a link among the recordings nor
// one planted as the USB target folder or as a file in it.
TEST_F(CUtilFilesTest, SyncKvnFileFollowsNoLinkAtEitherEnd) {
    WriteFile(dir / "record/a_boot1.kvn", "recorded");
    WriteFile(dir / "outside/secret.kvn", "secret");
    WriteFile(dir / "outside/b_boot2.kvn", "do not overwrite");
    // By its boot number this link would be the first to be copied, so it cannot be missing merely
    // because a limit was reached.
    fs::create_symlink(dir / "outside/secret.kvn", dir / "record/z_boot9.kvn");
    fs::create_directories(dir / "usb");
    fs::create_directory_symlink(dir / "outside", dir / "usb-link");

    testkit::OutputCapture output(STDOUT_FILENO);
    EXPECT_EQ(0, CUtil::SyncKvnFile((dir / "record").c_str(), (dir / "usb").c_str(), 100000));
    EXPECT_EQ(std::set<std::string>{"a_boot1.kvn"}, FilesUnder(dir / "usb"));
    // A target folder that is itself a link fails the whole call, whereas a link among the
    // recordings is skipped and the result stays 0.
    EXPECT_EQ(-1, CUtil::SyncKvnFile((dir / "record").c_str(), (dir / "usb-link").c_str(), 100000));
    fs::create_symlink(dir / "outside/b_boot2.kvn", dir / "usb/b_boot2.kvn");
    // 15 bytes against the 16 of the file behind the link. Equal sizes could count as already
    // copied and would hide whether the link itself was refused.
    WriteFile(dir / "record/b_boot2.kvn", "fresh recording");
    EXPECT_EQ(0, CUtil::SyncKvnFile((dir / "record").c_str(), (dir / "usb").c_str(), 100000));
    const std::string log = output.Take();

    EXPECT_EQ("do not overwrite", ReadFile(dir / "outside/b_boot2.kvn"));
    EXPECT_EQ("secret", ReadFile(dir / "outside/secret.kvn"));
    EXPECT_EQ((std::set<std::string>{"b_boot2.kvn", "secret.kvn"}), FilesUnder(dir / "outside"));
    EXPECT_NE(std::string::npos, log.find("z_boot9.kvn is a link, skipped")) << log;
}

}  // namespace
