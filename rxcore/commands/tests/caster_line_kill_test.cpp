// A roverlink line that names a caster stores its settings in rtk.conf and
// the caster's credentials in korvan.db. The receiver is killed (SIGKILL)
// inside such lines, at every step by turns: at the n-th change of an entry
// in the folder of both (a temporary file made, written or renamed in, a
// journal made or removed), n drawn anew each round. After each kill the
// receiver starts again; then rtk.conf and korvan.db must hold what one
// and the same line left (the caster rtk.conf names has that line's
// credentials, and every other caster those of the line that wrote it
// last), and no line answered OK may be missing. Once alone, once with
// another process reading the database all along.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/inotify.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <iostream>
#include <map>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "config/rtk_cfg.h"
#include "controller/korvan_rtk.h"
#include "controller_test/controller_probe.h"
#include "controller_test/fake_devices.h"
#include "controller_test/fieldbook_links.h"
#include "iobase/cutil.h"
#include "taskkit/gcc12_string_warnings.h"
#include "testkit/fieldbook_client.h"
#include "testkit/sandbox_root.h"
#include "testkit/temp_dir.h"

namespace fs = std::filesystem;
using controller_test::FieldBookLinks;

namespace {

constexpr int kRounds = 30;
constexpr int kCasters = 3;
// Changes of entries a kill may wait for: those of a few lines.
constexpr int kEventsMax = 40;

std::string Base64(const std::string& text) {
    return CUtil::Base64Encode(reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
}

// Line g sets caster g % kCasters, with the mount, user and password of g.
RX_GCC12_STRING_WARNINGS_OFF
std::string CasterOf(long g) { return "c" + std::to_string(g % kCasters) + ".example.org"; }
std::string UserOf(long g) { return "u" + std::to_string(g); }
std::string PasswordOf(long g) { return "p" + std::to_string(g); }
RX_GCC12_STRING_WARNINGS_ON
std::string LineOf(long g) {
    return "roverlink cors " + CasterOf(g) + " 2101 M" + std::to_string(g) + " " + UserOf(g) + " " +
           Base64(PasswordOf(g));
}

// The receiver as it starts: the stores loaded (a crash's leftovers
// settled), a field book logged in.
class Receiver {
public:
    Receiver() {
        probe_.initRtkConfig();
        probe_.initSQLite();
        probe_.initDeviceInfo();
        probe_.initDevInfo();
        links_.AttachTo(probe_);
        client_ = links_.Connect(2);
        if (!links_.Login(client_.connId)) {
            std::_Exit(3);
        }
    }

    // The generation of the line rtk.conf holds (0: none yet).
    long Generation() {
        const std::string mount = probe_.rtkCfg()->GetCfg("CORS_RMOUNT");
        return mount.size() > 1 && mount[0] == 'M' ? std::stol(mount.substr(1)) : 0;
    }

    // Whether the line was answered OK.
    bool Accepted(const std::string& line) {
        probe_.procTextCmd(line + "\r\nzzz\r\n", client_.connId);
        bool ok = false;
        while (const auto item = client_.peer->Next()) {
            if (item->Line().rfind("<zzz", 0) == 0) {
                break;
            }
            ok = ok || item->Line() == "<roverlink-cors OK";
        }
        return ok;
    }

private:
    CKorvanRTK controller_{std::make_unique<controller_test::FakeFactory>()};
    ControllerProbe probe_{controller_};
    FieldBookLinks links_{controller_};
    FieldBookLinks::Client client_;
};

// Sends lines until killed, writing the generation of each line answered
// OK to the pipe.
[[noreturn]] void SendLinesUntilKilled(int acks) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    Receiver receiver;
    for (long g = receiver.Generation() + 1;; ++g) {
        if (receiver.Accepted(LineOf(g)) && ::write(acks, &g, sizeof g) != sizeof g) {
            std::_Exit(4);
        }
    }
}

// Reads the database until killed, one short read transaction after another.
[[noreturn]] void ReadUntilKilled(const std::string& db) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    for (;;) {
        sqlite3* reader = nullptr;
        if (sqlite3_open(db.c_str(), &reader) == SQLITE_OK) {
            sqlite3_busy_timeout(reader, 100);
            sqlite3_exec(reader, "BEGIN; SELECT * FROM NTRIPCFG; COMMIT", nullptr, nullptr, nullptr);
        }
        sqlite3_close(reader);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

class Child {
public:
    explicit Child(pid_t pid) : pid_(pid) {}
    ~Child() { Kill(); }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    void Kill() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
            pid_ = -1;
        }
    }
    // The exit status once it ends by itself.
    int Wait() {
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

private:
    pid_t pid_;
};

template <class Run>
pid_t Fork(Run run) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        run();
        std::_Exit(0);
    }
    return pid;
}

// The changes of entries in the folder, one name each, as they come.
class FolderWatch {
public:
    explicit FolderWatch(const fs::path& folder) : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
        ::inotify_add_watch(fd_, folder.c_str(), IN_CREATE | IN_MOVED_TO | IN_DELETE | IN_CLOSE_WRITE);
    }
    ~FolderWatch() { ::close(fd_); }
    FolderWatch(const FolderWatch&) = delete;
    FolderWatch& operator=(const FolderWatch&) = delete;

    void Drain() {
        while (Next(0)) {
        }
    }
    // The next change ("moved in rtk.conf"), or none within the time.
    std::optional<std::string> Next(int timeoutMs) {
        if (pending_.empty()) {
            pollfd ready{fd_, POLLIN, 0};
            if (::poll(&ready, 1, timeoutMs) <= 0) {
                return std::nullopt;
            }
            alignas(inotify_event) char buffer[4096];
            const ssize_t got = ::read(fd_, buffer, sizeof buffer);
            for (ssize_t at = 0; at < got;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                pending_.push_back(Kind(event->mask) + std::string(event->len ? event->name : ""));
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            }
            if (pending_.empty()) {
                return std::nullopt;
            }
        }
        std::string next = pending_.front();
        pending_.erase(pending_.begin());
        return next;
    }

private:
    static std::string Kind(uint32_t mask) {
        if (mask & IN_CREATE) {
            return "made ";
        }
        if (mask & IN_MOVED_TO) {
            return "moved in ";
        }
        if (mask & IN_DELETE) {
            return "removed ";
        }
        return "written ";
    }

    int fd_;
    std::vector<std::string> pending_;
};

// The credential rows: caster address -> "user|password".
std::map<std::string, std::string> Rows(const std::string& db) {
    std::map<std::string, std::string> rows;
    sqlite3* reader = nullptr;
    EXPECT_EQ(SQLITE_OK, sqlite3_open(db.c_str(), &reader));
    sqlite3_busy_timeout(reader, 5000);
    sqlite3_stmt* query = nullptr;
    EXPECT_EQ(SQLITE_OK, sqlite3_prepare_v2(reader, "SELECT ADDR, RUSER, RPWD FROM NTRIPCFG", -1, &query, nullptr));
    while (sqlite3_step(query) == SQLITE_ROW) {
        const auto text = [query](int column) {
            const unsigned char* value = sqlite3_column_text(query, column);
            return value ? std::string(reinterpret_cast<const char*>(value)) : std::string();
        };
        EXPECT_TRUE(rows.emplace(text(0), text(1) + "|" + text(2)).second) << "two rows of " << text(0);
    }
    sqlite3_finalize(query);
    sqlite3_close(reader);
    return rows;
}

// A setting of the saved rtk.conf.
std::string Setting(const std::string& conf, const std::string& key) {
    std::istringstream lines(conf);
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind(key + "=", 0) == 0) {
            return line.substr(key.size() + 1, line.find(' ') - key.size() - 1);
        }
    }
    return {};
}

class CasterLineKill : public ::testing::TestWithParam<bool> {
protected:
    // Built by a child: the builder loads the configuration store, which
    // each receiver started here must load itself.
    CasterLineKill() {
        Child builder(Fork([this] { testkit::BuildSandboxRoot(root.path()); }));
        EXPECT_EQ(0, builder.Wait()) << "the sandbox root was built";
    }

    // After a start: rtk.conf holds line k's settings (0: none), every
    // caster the credentials of the line that wrote it last up to k.
    long CheckAgreement() {
        const std::string conf = testkit::ReadFile(folder / "rtk.conf");
        const std::string mount = Setting(conf, "CORS_RMOUNT");
        const long k = mount.empty() ? 0 : std::stol(mount.substr(1));
        EXPECT_EQ(k == 0 ? "" : CasterOf(k), Setting(conf, "CORS_RADDR")) << conf;
        std::map<std::string, std::string> expected;
        for (long g = std::max(1L, k - kCasters + 1); g <= k; ++g) {
            expected[CasterOf(g) + ":2101"] = UserOf(g) + "|" + PasswordOf(g);
        }
        EXPECT_EQ(expected, Rows(db)) << "rtk.conf holds line " << k;
        return k;
    }

    testkit::SysRoot root;
    const fs::path folder = root.at("/data/misc/korvan");
    const std::string db = (folder / "korvan.db").string();
};

TEST_P(CasterLineKill, AfterAKillAndAStartSettingsAndCredentialsAgreeAndNoLineAnsweredOkIsLost) {
    const bool withReader = GetParam();
    const unsigned seed = std::random_device{}();
    SCOPED_TRACE(testing::Message() << "seed " << seed);
    std::mt19937 random(seed);
    fs::create_directories(folder);
    std::optional<Child> reader;
    if (withReader) {
        reader.emplace(Fork([&] { ReadUntilKilled(db); }));
    }
    FolderWatch watch(folder);
    std::map<std::string, int> killedAfter;
    long acked = 0;
    long lines = 0;
    for (int round = 0; round < kRounds && !HasFailure(); ++round) {
        int acks[2];
        ASSERT_EQ(0, ::pipe2(acks, O_CLOEXEC));
        Child writer(Fork([&] {
            ::close(acks[0]);
            SendLinesUntilKilled(acks[1]);
        }));
        ::close(acks[1]);
        long g = 0;
        ASSERT_EQ(static_cast<ssize_t>(sizeof g), ::read(acks[0], &g, sizeof g)) << "the first line was answered";
        watch.Drain();
        const int n = std::uniform_int_distribution<int>(1, kEventsMax)(random);
        std::string last = "none within 10 s";
        for (int seen = 0; seen < n;) {
            const std::optional<std::string> change = watch.Next(10000);
            if (!change) {
                break;
            }
            last = *change;
            seen += 1;
        }
        writer.Kill();
        ++killedAfter[last];
        for (long next = 0; ::read(acks[0], &next, sizeof next) == sizeof next;) {
            g = next;
        }
        ::close(acks[0]);
        EXPECT_GE(g, acked) << "a line answered OK after another";
        acked = g;

        Child start(Fork([] { Receiver receiver; }));
        ASSERT_EQ(0, start.Wait()) << "the start after the kill";
        const long k = CheckAgreement();
        EXPECT_GE(k, acked) << "a line answered OK was lost (round " << round << ", killed after " << last << ")";
        lines = k;
    }
    EXPECT_GE(lines, kRounds) << "lines were stored between the kills";
    std::cout << lines << " lines in " << kRounds << " kills" << (withReader ? " with a reader" : "")
              << "; the kills came after:\n";
    for (const auto& [change, count] : killedAfter) {
        std::cout << "  " << count << "  " << change << "\n";
    }
}

INSTANTIATE_TEST_SUITE_P(CasterLines, CasterLineKill, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? "WithAReader" : "Alone";
                         });

}  // namespace
