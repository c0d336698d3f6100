#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <random>
#include <thread>

#include "cfg_file_format.h"
#include "cfg_files.h"
#include "config/rtk_cfg.h"
#include "testkit/temp_dir.h"

namespace {

namespace fs = std::filesystem;

constexpr int kKeys = 40;
constexpr int kKills = 300;

std::string KeyName(int index) { return "KILL_KEY_" + std::to_string(index); }

// Every key holds "<generation>" followed by a few 'x' so that the file's
// length changes from save to save.
std::string ValueOf(long generation) { return std::to_string(generation) + std::string(generation % 7, 'x'); }

// The generation a complete snapshot holds; nothing when a key is missing or
// the keys disagree.
std::optional<long> GenerationOf(const std::vector<CfgItem_t>& items) {
    if (items.size() != kKeys) {
        return std::nullopt;
    }
    const long generation = std::stol(items.front().value);
    for (int i = 0; i < kKeys; ++i) {
        if (items[i].key != KeyName(i) || items[i].value != ValueOf(generation)) {
            return std::nullopt;
        }
    }
    return generation;
}

using Clock = std::chrono::steady_clock;
using Microseconds = std::chrono::microseconds;

// The child: loads the store, then saves new values until killed. After its
// first complete save it tells how long that save took, so that the kill
// lands among saves however fast this build and machine save, rather than
// always before the first one or always between two.
[[noreturn]] void SaveUntilKilled(int readyFd) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    CRtkCfg& cfg = *CRtkCfg::GetInstance();
    long generation = 0;
    cfg.GetCfg(KeyName(0), generation);
    for (bool first = true;; first = false) {
        const Clock::time_point start = Clock::now();
        ++generation;
        for (int i = 0; i < kKeys; ++i) {
            cfg.PutCfg(KeyName(i), ValueOf(generation));
        }
        cfg.Flush();
        if (first) {
            const auto took = std::chrono::duration_cast<Microseconds>(Clock::now() - start).count();
            ::write(readyFd, &took, sizeof took);
        }
    }
}

// Kills and reaps the child however the test ends.
class Child {
public:
    explicit Child(pid_t pid) : pid_(pid) {}
    ~Child() { Kill(); }
    void Kill() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
            pid_ = -1;
        }
    }

private:
    pid_t pid_;
};

long SnapshotGeneration(const fs::path& file) {
    const auto parsed = rx::config::ParseCfgText(testkit::ReadFile(file));
    EXPECT_FALSE(parsed.corrupt) << file;
    const auto generation = GenerationOf(parsed.items);
    EXPECT_TRUE(generation.has_value()) << file << ":\n" << testkit::ReadFile(file);
    return generation.value_or(-1);
}

TEST(CfgKill, AKilledSaveLeavesEveryKeyWithItsOldOrItsNewValue) {
    testkit::SysRoot root;
    const fs::path conf = root.at("/data/misc/korvan/rtk.conf");
    fs::create_directories(conf.parent_path());
    const unsigned seed = std::random_device{}();
    SCOPED_TRACE(testing::Message() << "seed " << seed);
    std::mt19937 random(seed);

    long last = 0;
    int killedMidSave = 0;
    for (int round = 0; round < kKills && !HasFailure(); ++round) {
        int ready[2];
        ASSERT_EQ(0, ::pipe2(ready, O_CLOEXEC));
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            ::close(ready[0]);
            SaveUntilKilled(ready[1]);
        }
        Child child(pid);
        ::close(ready[1]);
        Microseconds::rep saveTook = 0;
        ASSERT_EQ(static_cast<ssize_t>(sizeof saveTook), ::read(ready[0], &saveTook, sizeof saveTook));
        ::close(ready[0]);
        std::this_thread::sleep_for(Microseconds(std::uniform_int_distribution<Microseconds::rep>(0, 2 * saveTook)(random)));
        child.Kill();

        killedMidSave += fs::exists(conf.string() + ".tmp") || fs::exists(conf.string() + ".bak.tmp");
        const long main = SnapshotGeneration(conf);
        const long mirror = SnapshotGeneration(conf.string() + ".bak");
        EXPECT_GE(main, last) << "a save went back";
        EXPECT_TRUE(mirror == main || mirror == main + 1) << mirror << " beside " << main;
        EXPECT_EQ(main, GenerationOf(rx::config::LoadCfgFiles(conf.string()).items));
        last = main;
    }
    EXPECT_GT(last, 0) << "the children saved";
    EXPECT_GT(killedMidSave, 0) << "some kills landed inside a save";
    std::cout << killedMidSave << " of " << kKills << " kills left a temporary file; last generation " << last
              << " (seed " << seed << ")\n";
}

}  // namespace
