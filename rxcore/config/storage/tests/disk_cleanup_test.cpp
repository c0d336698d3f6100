/*
 * Runs the deletion calls of CDiskManager on real files in a sandbox and checks both what goes and
 * what must stay. A test lays out a tree under root, starts the manager as a given run, calls a
 * cleanup and looks at the disk again. Earlier runs are put there before the start, while files of
 * the current run are written after it, because its directory is only known then. The later tests
 * put links to a folder outside the storage in the way and compare that folder before and after.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <set>

#include "config/disk_manager.h"
#include "logging/sys_path.h"
#include "storage_fixture.h"
#include "testkit/file_attack.h"

namespace {

using storage_test::StorageTest;
namespace fs = std::filesystem;

// The time part is the same for all runs, so only the leading counter tells them apart: 7 gives
// "7_20250101_000000".
std::string RunName(long counter) { return std::to_string(counter) + "_20250101_000000"; }

class Cleanup : public StorageTest {
protected:
    // A file with some content, its directories created.
    void Put(const std::string& systemPath) { testkit::WriteFile(root.at(systemPath), "recorded data"); }
    // symlink_status looks at the entry itself, so a link whose target is gone still counts as
    // existing. Following the link would report it as removed.
    bool Exists(const std::string& systemPath) const { return fs::exists(fs::symlink_status(root.at(systemPath))); }
    // The file holds 13 bytes, so removing a single run is enough to meet a request for 1 byte.
    void PutRun(long counter) { Put("/oem/debug/" + RunName(counter) + "/GNSS/dump.bin"); }

    // Returns a copy, so a path saved before a reset still names the old run directory.
    std::string DebugPath() const { return CDiskManager::GetDebugPath(); }
};

// One listing of the debug folder and the exact set of counters that a request for 1 byte must
// remove from it.
struct OldRunsCase {
    const char* name;
    long current;
    std::vector<long> earlier;
    std::set<long> removed;
};

// Test listings show the case by its name.
void PrintTo(const OldRunsCase& c, std::ostream* os) { *os << c.name; }

// Both ends are included: 242 to 245 gives four counters. A first above last gives an empty list.
std::vector<long> Range(long first, long last) {
    std::vector<long> counters;
    for (long counter = first; counter <= last; ++counter) {
        counters.push_back(counter);
    }
    return counters;
}

std::vector<long> Join(std::vector<long> a, const std::vector<long>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

std::set<long> AsSet(const std::vector<long>& counters) { return {counters.begin(), counters.end()}; }

class OldRuns : public Cleanup, public ::testing::WithParamInterface<OldRunsCase> {};

// The request for 1 byte is met by the first run deleted, so further deletions can only come from
// the limit on the number of runs.
TEST_P(OldRuns, GoNewerCountersFirstThenOldestUntilAtMost200AreLeft) {
    for (long counter : GetParam().earlier) {
        PutRun(counter);
    }
    InitAsRun(GetParam().current);

    EXPECT_GT(CDiskManager::DeleteLogFiles(1), 0u);

    for (long counter : GetParam().earlier) {
        // Checks both directions: a run listed in removed must be gone, and one not listed must
        // still be there.
        EXPECT_EQ(GetParam().removed.contains(counter), !Exists("/oem/debug/" + RunName(counter))) << counter;
    }
    EXPECT_TRUE(fs::is_regular_file(fs::path(DebugPath()) / "LOG" / "rxcore.log"));
}

// The limit of 200 leaves out the current run: 250 - 50 = 200 in the first case, 244 - 4 - 40 =
// 200 in the second. In the third, run 6 alone covers the byte, so 7 and 8 stay although they are
// above the current counter too.
INSTANTIATE_TEST_SUITE_P(Storage, OldRuns,
                         ::testing::Values(
                             // 250 earlier runs: the 50 lowest go although the first already frees the byte.
                             OldRunsCase{"TheOldestBeyond200", 251, Range(1, 250), AsSet(Range(1, 50))},
                             // The 4 above the current counter go first, and 40 of the oldest to keep 200.
                             OldRunsCase{"NewerCountersFirst", 241, Join(Range(1, 240), Range(242, 245)),
                                         AsSet(Join(Range(242, 245), Range(1, 40)))},
                             // Below 200 runs only the bytes count: the lowest counter above the current one.
                             OldRunsCase{"OnlyTheBytesBelow200", 5, Join(Range(1, 4), Range(6, 8)), {6}}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Cleanup, StaticRecordingsGoByModificationTimeNotName) {
    Put("/oem/record/static/a_newer/obs.kvn");
    Put("/oem/record/static/z_older/obs.kvn");
    const auto now = fs::file_time_type::clock::now();
    // The times are set after the files are written, since creating an entry updates its
    // directory's time. The names sort the other way round, so deleting by name would take a_newer
    // first.
    fs::last_write_time(root.at("/oem/record/static/a_newer"), now);
    fs::last_write_time(root.at("/oem/record/static/z_older"), now - std::chrono::minutes(5));
    CDiskManager::Init();

    EXPECT_GT(CDiskManager::DeleteStaticFile(1), 0u);
    EXPECT_FALSE(Exists("/oem/record/static/z_older"));
    EXPECT_TRUE(Exists("/oem/record/static/a_newer/obs.kvn"));

    // Zero does not mean nothing to do: the recording that the request for 1 byte spared goes as
    // well, and only the static folder itself stays.
    EXPECT_GT(CDiskManager::DeleteStaticFile(0), 0u);
    EXPECT_FALSE(Exists("/oem/record/static/a_newer"));
    EXPECT_TRUE(fs::is_directory(root.at("/oem/record/static")));
}

TEST_F(Cleanup, ClearDiskKeepsTheCurrentRunAndDoesNotFollowPlantedLinks) {
    Put("/oem/record/static/run1/obs.kvn");
    Put("/oem/debug/" + RunName(3) + "/GNSS/dump.bin");
    Put("/outside/keep.txt");
    fs::create_directories(root.at("/oem/record"));
    fs::create_directory_symlink(root.at("/outside"), root.at("/oem/record/planted"));
    fs::create_symlink(root.at("/outside/keep.txt"), root.at("/oem/debug/planted.txt"));
    InitAsRun(4);
    // Written after the start, because the run directory gets its name there. The text differs
    // from the one Put writes, so the check below sees that this very file survived.
    testkit::WriteFile(fs::path(DebugPath()) / "GNSS" / "dump.bin", "current");

    // With false the current run is kept, and so /oem/debug above it, while /oem/record goes
    // completely.
    EXPECT_EQ(0, CDiskManager::clearDisk(At("/oem").c_str(), false));

    EXPECT_TRUE(fs::is_directory(root.at("/oem/debug")));
    EXPECT_EQ("current", testkit::ReadFile(fs::path(DebugPath()) / "GNSS" / "dump.bin"));
    EXPECT_FALSE(Exists("/oem/record"));
    EXPECT_FALSE(Exists("/oem/debug/" + RunName(3)));
    EXPECT_FALSE(Exists("/oem/debug/planted.txt"));
    EXPECT_EQ("recorded data", testkit::ReadFile(root.at("/outside/keep.txt")));
}

TEST_F(Cleanup, ClearDiskRefusesPathsOutsideTheStorage) {
    Put("/outside/keep.txt");
    fs::create_directories(root.at("/oem/record"));
    fs::create_directory_symlink(root.at("/outside"), root.at("/oem/record/planted"));

    EXPECT_EQ(-1, CDiskManager::clearDisk(At("/outside").c_str(), true));
    // As text this path begins with the storage directory, so a plain prefix comparison would
    // accept it.
    EXPECT_EQ(-1, CDiskManager::clearDisk((At("/oem") + "/../outside").c_str(), true));
    EXPECT_EQ(-1, CDiskManager::clearDisk(At("/oem/record/planted/keep.txt").c_str(), true));
    EXPECT_EQ(-1, CDiskManager::clearDisk(nullptr, true));
    Put("/oemx/keep.txt");  // beside the storage, not in it
    EXPECT_EQ(-1, CDiskManager::clearDisk(At("/oemx").c_str(), true));
    // The link names itself, so resolving it can never end, and the call must return -1.
    fs::create_symlink("loop", root.at("/oem/record/loop"));
    EXPECT_EQ(-1, CDiskManager::clearDisk(At("/oem/record/loop").c_str(), true));
    EXPECT_EQ("recorded data", testkit::ReadFile(root.at("/oemx/keep.txt")));
    EXPECT_EQ("recorded data", testkit::ReadFile(root.at("/outside/keep.txt")));

    // A path that is missing inside the storage counts as cleared already and gives 0, unlike the
    // refused paths above.
    EXPECT_EQ(0, CDiskManager::clearDisk(At("/oem/record/missing").c_str(), true));
    // Every component is resolved, the last one too: the link leads outside.
    EXPECT_EQ(-1, CDiskManager::clearDisk(At("/oem/record/planted").c_str(), true));
    EXPECT_TRUE(fs::is_symlink(root.at("/oem/record/planted")));
    EXPECT_TRUE(fs::exists(root.at("/outside/keep.txt")));
}

TEST_F(Cleanup, FactoryResetDeletesEverythingAndStartsTheTreeAgain) {
    Put("/oem/record/static/run1/obs.kvn");
    Put("/oem/INNER/board.bin");
    InitAsRun(9);
    // Taken before the reset, which must delete the current run too, unlike clearDisk with false.
    const std::string currentRun = DebugPath();

    CDiskManager::factoryReset();

    EXPECT_FALSE(fs::exists(currentRun));
    EXPECT_FALSE(Exists("/oem/INNER"));
    EXPECT_FALSE(Exists("/data/misc/korvan/rxcore_log_counter.txt"));
    EXPECT_TRUE(fs::is_directory(root.at("/oem")));
    // is_empty throws on a missing path, so these two checks also show that the folders were
    // created again.
    EXPECT_TRUE(fs::is_empty(root.at("/oem/record/static")));
    EXPECT_TRUE(fs::is_empty(root.at("/oem/debug")));
}

TEST_F(Cleanup, CurrentDumpsAreEmptiedAndTheirDirectoriesKept) {
    InitAsRun(2);
    const fs::path run = DebugPath();
    // RTKDBG is filled as a counterexample: the cleanup empties the other three directories and
    // must leave this one's file alone.
    for (const char* dump : {"GNSS", "RADIO", "TILT", "RTKDBG"}) {
        testkit::WriteFile(run / dump / "dump.bin", "bytes");
    }

    EXPECT_GT(CDiskManager::DeleteCurDumpFiles(), 0u);

    for (const char* dump : {"GNSS", "RADIO", "TILT"}) {
        EXPECT_TRUE(fs::is_directory(run / dump)) << dump;
        EXPECT_TRUE(fs::is_empty(run / dump)) << dump;
    }
    EXPECT_TRUE(fs::exists(run / "RTKDBG" / "dump.bin"));
}

TEST_F(Cleanup, AlgorithmLogIsEmptiedFrom500MiB) {
    storage_test::FixedDiskStatistics& figures = InitWithFigures(0, 0, 0);
    const fs::path log = fs::path(CDiskManager::GetPhgLogDirPath()) / "phg.log";
    testkit::WriteFile(log, "algorithm log");

    // The size comes from the fixed figures and not from the 13-byte file, so the limit can be
    // tested without writing 500 MiB. 500 * 1024 * 1024 is 524288000: one byte less deletes
    // nothing, the exact value already empties the directory.
    figures.sizes[CDiskManager::GetPhgLogDirPath()] = 524288000 - 1;
    EXPECT_EQ(0u, CDiskManager::DeleteCurPhgLog());
    EXPECT_TRUE(fs::exists(log));

    figures.sizes[CDiskManager::GetPhgLogDirPath()] = 524288000;
    EXPECT_GT(CDiskManager::DeleteCurPhgLog(), 0u);
    EXPECT_FALSE(fs::exists(log));
    EXPECT_TRUE(fs::is_directory(log.parent_path()));
}

// /oem/record/static and /oem/debug replaced by links to a folder outside
// the storage: every cleanup refuses them and nothing outside goes.
TEST_F(Cleanup, StorageFoldersReplacedByLinksAreRefused) {
    // The start comes first, so the folders are swapped for links under a manager that is already
    // running.
    InitAsRun(5);
    testkit::MakeBusyTree(root.at("/outside"), 4);
    const std::string outside = testkit::TreeSnapshot(root.at("/outside"));
    for (const char* folder : {"/oem/record/static", "/oem/debug"}) {
        fs::remove_all(root.at(folder));
        fs::create_directory_symlink(root.at("/outside"), root.at(folder));
    }

    EXPECT_EQ(0u, CDiskManager::DeleteStaticFile(0));
    EXPECT_EQ(0u, CDiskManager::DeleteStaticFile(1));
    EXPECT_EQ(0u, CDiskManager::DeleteLogFiles(0));
    EXPECT_EQ(0u, CDiskManager::DeleteLogFiles(1));
    // The path of the current run leads through /oem/debug, so its dumps are now behind the link
    // as well.
    EXPECT_EQ(0u, CDiskManager::DeleteCurDumpFiles());
    EXPECT_EQ(-1, CDiskManager::clearDisk(At("/oem/debug").c_str(), true));
    EXPECT_EQ(outside, testkit::TreeSnapshot(root.at("/outside")));

    // A clear of the whole storage removes the links themselves.
    EXPECT_EQ(0, CDiskManager::clearDisk(At("/oem").c_str(), true));
    EXPECT_FALSE(Exists("/oem/debug"));
    EXPECT_EQ(outside, testkit::TreeSnapshot(root.at("/outside")));
}

// A link to the root of the file system inside /oem goes as a link; the
// sandbox root stands for "/" here.
TEST_F(Cleanup, ALinkToTheRootInsideTheStorageIsRemovedAsALink) {
    InitAsRun(2);
    Put("/outside/keep.txt");
    fs::create_directory_symlink(root.path(), root.at("/oem/record/root"));
    // Named directly, the link resolves to a place outside /oem and is refused. Met as an entry
    // while /oem is cleared, it is just removed.
    EXPECT_EQ(-1, CDiskManager::clearDisk(At("/oem/record/root").c_str(), true));
    EXPECT_EQ(0, CDiskManager::clearDisk(At("/oem").c_str(), false));
    EXPECT_FALSE(Exists("/oem/record/root"));
    EXPECT_TRUE(fs::is_directory(fs::path(DebugPath())));
    EXPECT_EQ("recorded data", testkit::ReadFile(root.at("/outside/keep.txt")));
}

// clearDisk while an attacker swaps a directory of the storage and a link to
// a folder outside it (renameat2 RENAME_EXCHANGE): nothing outside goes.
TEST_F(Cleanup, ClearDiskNeverFollowsADirectorySwappedForALink) {
    InitAsRun(3);
    testkit::MakeBusyTree(root.at("/outside"), 5);
    const std::string outside = testkit::TreeSnapshot(root.at("/outside"));
    long swaps = 0;
    for (int trial = 0; trial < 20; ++trial) {
        testkit::MakeBusyTree(root.at("/oem/record/victim"));
        fs::create_directory_symlink(root.at("/outside"), root.at("/oem/record/lure"));
        {
            // The swapper lives only in this block: it spans the clear and is gone before the
            // trees are compared.
            testkit::PathSwapper swapper(root.at("/oem/record/victim"), root.at("/oem/record/lure"));
            // The result is left open, as only the outside folder matters here. Even trials pass
            // true, odd ones false.
            CDiskManager::clearDisk(At("/oem/record").c_str(), trial % 2 == 0);
            swaps += swapper.Swaps();
        }
        ASSERT_EQ(outside, testkit::TreeSnapshot(root.at("/outside"))) << "trial " << trial;
        // remove_all deletes a link without following it, so this tidying up leaves the outside
        // folder whole for the next trial.
        fs::remove_all(root.at("/oem/record"));
    }
    // Without a single swap the trials would have passed without testing anything.
    EXPECT_GT(swaps, 0);
}

TEST_F(Cleanup, ClearDiskRemovesTreesDeeperThanAnyPath) {
    InitAsRun(2);
    // Linux rejects a path longer than 4096 bytes, so a clear that names deep entries by their
    // full path can fail halfway. The result 0 and the missing top directory show that the whole
    // tree went.
    testkit::MakeDeepTree(root.at("/oem/record/deep"), 1500);
    EXPECT_EQ(0, CDiskManager::clearDisk(At("/oem/record").c_str(), true));
    EXPECT_FALSE(Exists("/oem/record"));
}

}  // namespace
