#pragma once

// The one fixture of the end-to-end suite. The test process is pid 1 of
// namespaces of its own (see sandbox_namespaces.h); here it builds the
// sandbox root, sets up the sandbox network once (the field book's end,
// fbpeer, is in the test's own network), puts a generated hosts file over
// /etc/hosts, and runs rxcore by the sandbox launcher without further
// namespaces, so pids, addresses and signals are the same for all.

#include <net/if.h>
#include <sys/mount.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "controller_test/sandboxed_rxcore.h"
#include "sandbox_namespaces.h"
#include "taskkit/gcc12_string_warnings.h"
#include "testkit/fieldbook_client.h"
#include "testkit/gnss_board_sim.h"

namespace e2e {

inline constexpr int kFieldBookPort = 8777;
// How long rxcore may take to come up and serve a field book: ASan builds
// on a machine running many scenarios at once are slow to start.
inline constexpr std::chrono::seconds kStartDeadline{60};

class E2eSandbox : public controller_test::SandboxedRxcore {
protected:
    void SetUp() override {
        if (const char* refused = std::getenv(kRefusedVariable)) {
            return testkit::SandboxRefused(refused);
        }
        ASSERT_NE(nullptr, std::getenv(kInsideVariable)) << "run by the suite's own entry only";
        // Several tests run in one process (by hand) share one network.
        std::string failure;
        if (::if_nametoindex("fbpeer") == 0 && !testkit::SetUpSandboxNetwork(failure)) {
            return testkit::SandboxRefused(failure);
        }
        MountHosts();
        if (usesHostNames && !hostsRefusal.empty()) {
            return testkit::SandboxRefused(hostsRefusal);
        }
        testkit::BuildSandboxRoot(root.path(), identity);
    }

    // No run of the scenario logged an operation that is not built.
    void TearDown() override {
        std::error_code none;
        for (const auto& run : std::filesystem::directory_iterator(root.at("/oem/debug"), none)) {
            const std::filesystem::path log = run.path() / "LOG" / "rxcore.log";
            if (std::filesystem::exists(log)) {
                EXPECT_EQ(std::string::npos, testkit::ReadFile(log).find("not built")) << log;
            }
        }
    }

    std::vector<std::string> Command(const std::vector<std::string>& program, bool = true) const override {
        return testkit::LauncherCommand(RXSANDBOX_PATH, root.path(), program, false);
    }

    // Starts rxcore; its pid once the pid file names it, 0 when it did not
    // come up.
    pid_t Start(const std::string& name = "rxcore") {
        launcher = StartRxcore(name);
        return WaitForInstance(*launcher, kStartDeadline);
    }

    // Sends the running rxcore SIGTERM; true once it has ended.
    bool Stopped() { return SignalledToEnd(static_cast<pid_t>(Pid()), *launcher); }

    // A field book on the Wi-Fi port, from the peer's address, once rxcore
    // accepts; null when it never did.
    std::unique_ptr<testkit::FieldBookClient> Connect() const {
        std::unique_ptr<testkit::FieldBookClient> client;
        testkit::WaitUntil(
            [&] {
                try {
                    client = std::make_unique<testkit::FieldBookClient>(testkit::kSandboxWlanAddress, kFieldBookPort,
                                                                        testkit::kSandboxPeerAddress);
                    return true;
                } catch (const std::system_error&) {
                    return false;
                }
            },
            kStartDeadline);
        return client;
    }

    // Connected and logged in, the login's answers read up to "#devcap".
    std::unique_ptr<testkit::FieldBookClient> LoggedIn() const {
        ModeSwitchedAtStart();
        auto client = Connect();
        if (client) {
            const testkit::SandboxIdentity unit;
            client->Login(testkit::SandboxSsid(unit), unit.loginPrefix);
            const auto devcap = client->NextWhere(
                [](const testkit::FieldBookItem& item) { return item.Line().rfind("#devcap", 0) == 0; },
                kStartDeadline);
            if (!devcap) {
                return nullptr;
            }
        }
        return client;
    }

    // The next line past the NMEA and logs of the board; every report must carry its right checksum.
    static std::string NextLine(testkit::FieldBookClient& client) {
        const auto item = client.NextWhere(std::not_fn(testkit::IsBoardData), std::chrono::seconds(10));
        if (!item) {
            return "(nothing)";
        }
        EXPECT_TRUE(item->checked) << item->bytes;
        return item->Line();
    }

    // The journal without the wireless name look-ups a field book's login
    // makes and the access point's start.
    std::vector<std::string> Actions() const {
        std::vector<std::string> lines = Journal();
        std::erase_if(lines, [](const std::string& line) { return line.starts_with("iwgetid "); });
        std::erase(lines, "start_wifi_ap.sh");
        return lines;
    }

    // What the simulated board the launcher put on the board's data port
    // received so far, in order.
    std::vector<testkit::GnssBoardSim::Entry> BoardJournal() const {
        std::vector<testkit::GnssBoardSim::Entry> entries;
        std::istringstream lines(testkit::ReadFile(root.path() / "gnss_board.journal"));
        for (std::string line; std::getline(lines, line);) {
            if (auto entry = testkit::ParseJournalEntry(line)) {
                entries.push_back(std::move(*entry));
            }
        }
        return entries;
    }

    // The texts of the framed commands the board received after its first
    // `skip` journal entries, without their outer blanks and line ends.
    std::vector<std::string> BoardCommandsSince(size_t skip) const {
        const auto journal = BoardJournal();
        std::vector<std::string> commands;
        for (size_t i = skip; i < journal.size(); ++i) {
            const std::string& text = journal[i].bytes;
            const size_t first = text.find_first_not_of(" \r\n");
            if (journal[i].kind == testkit::GnssBoardSim::Entry::Kind::kFrame && first != std::string::npos) {
                commands.push_back(text.substr(first, text.find_last_not_of(" \r\n") - first + 1));
            }
        }
        return commands;
    }

    // A scenario that reaches its peers by name (caster.test, update.test)
    // is skipped when the hosts file could not be put in place.
    bool usesHostNames = false;
    std::unique_ptr<testkit::PeerProgram> launcher;

private:
    // The refused bind mount of the hosts file; empty when the names
    // resolve to the peer.
    std::string hostsRefusal;

    RX_GCC12_STRING_WARNINGS_OFF
    void MountHosts() {
        const std::filesystem::path hosts = output / "hosts";
        testkit::WriteFile(
            hosts, std::string("127.0.0.1 localhost\n") + testkit::kSandboxPeerAddress + " caster.test update.test\n");
        if (::mount(hosts.c_str(), "/etc/hosts", nullptr, MS_BIND, nullptr) != 0) {
            const int error = errno;
            hostsRefusal = std::string("mount(MS_BIND, /etc/hosts) refused: ") + std::strerror(error) + " (errno " +
                           std::to_string(error) + ")";
        }
    }
    RX_GCC12_STRING_WARNINGS_ON
};

// A fixture of the suite with a board of the test's own on the board's
// data port (the launcher then starts none), its epochs going out once a
// second.
template <class Fixture>
class WithOwnBoard : public Fixture {
protected:
    explicit WithOwnBoard(testkit::GnssBoardSim::Options options) : board(std::move(options)) {}
    void SetUp() override {
        Fixture::SetUp();
        if (this->SetUpStopped()) {
            return;
        }
        std::filesystem::create_directories(this->root.at("/dev"));
        std::filesystem::create_symlink(board.dataPath(), this->root.at("/dev/ttyHS3"));
        board.StartTicking();
    }

    testkit::GnssBoardSim board;
};

}  // namespace e2e
