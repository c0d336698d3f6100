// Field books that lose their link mid-page and come back, and strangers
// beside the logged-in operator, in rxcore in the sandbox.
//
// An app logs in and writes a page of saves in one write; its link goes
// (closed at once, reset, or its address gone without FIN or reset); it
// logs in again, from the same or another address, and writes the same
// keys at new values. What the field book sent acts in the order it sent
// it: every line of both pages runs, and once the first page's last save
// has run (rxcore's log) no key holds its older value.
//
// A stranger with the public code writes its login and saves in one write
// beside the logged-in operator and leaves (closed, reset, or its address
// gone): its login is judged as when it came, refused, and none of its
// saves is stored.
//
// CI runs one round of the telling cases and three strangers each way. By
// hand, RX_RECONNECT_ROUNDS=N runs every case N times, and RX_STRANGERS=N
// has N strangers each way.

#include <gtest/gtest.h>
#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <iostream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "fieldbook_sandbox.h"
#include "taskkit/gcc12_string_warnings.h"
#include "testkit/output_capture.h"
#include "testkit/sandbox_run.h"

using namespace std::chrono_literals;

namespace {

using Clock = std::chrono::steady_clock;
using commands_test::Framed;
using testkit::FieldBookClient;
using testkit::FieldBookItem;

// A count from the environment, for runs made by hand; 0 without one.
int FromEnvironment(const char* name) {
    const char* text = std::getenv(name);
    return text != nullptr ? std::atoi(text) : 0;
}

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// How a connection goes: closed at once (FIN), reset, or its address gone
// from the network before it closes, so that neither its FIN nor a reset
// reaches rxcore.
enum class Leaving { kClosed, kReset, kAddressGone };

class PeersInTheSandbox : public commands_test::FieldBookSandbox {
protected:
    // Runs `ip` with the arguments in rxcore's network namespace.
    bool Ip(const std::vector<std::string>& arguments) const {
        const char* path = std::getenv("PATH");
        std::vector<std::string> words{
            testkit::FindOnPath("ip", std::string(path != nullptr ? path : "") + ":/usr/sbin:/sbin").string()};
        words.insert(words.end(), arguments.begin(), arguments.end());
        std::vector<char*> argv;
        for (std::string& word : words) {
            argv.push_back(word.data());
        }
        argv.push_back(nullptr);
        testkit::ForkedInNamespace ip(pid, [&] {
            execv(argv[0], argv.data());
            _exit(127);
        });
        const int status = ip.Wait();
        return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }

    // An address of the peers' side of the sandbox network, there or gone.
    bool AddAddress(const std::string& address) const { return Ip({"addr", "add", address + "/32", "dev", "fbpeer"}); }
    bool RemoveAddress(const std::string& address) const {
        return Ip({"addr", "del", address + "/32", "dev", "fbpeer"});
    }

    // Whether all the connection sent has reached rxcore's kernel.
    static bool AllTaken(const FieldBookClient& peer) {
        return testkit::WaitUntil([&] {
            int unsent = -1;
            return ioctl(peer.fd(), SIOCOUTQ, &unsent) == 0 && unsent == 0;
        });
    }

    // Writes the text in one write and leaves as told, from `address`.
    void WriteAndLeave(FieldBookClient& peer, const std::string& text, Leaving leaving,
                       const std::string& address) const {
        ASSERT_TRUE(peer.Send(text));
        ASSERT_TRUE(AllTaken(peer));
        switch (leaving) {
            case Leaving::kClosed:
                peer.Close();
                break;
            case Leaving::kReset:
                peer.Reset();
                break;
            case Leaving::kAddressGone:
                ASSERT_TRUE(RemoveAddress(address));
                peer.Close();
                break;
        }
    }

    const testkit::SandboxIdentity unit{};
    const std::string ssid = testkit::SandboxSsid(unit);
    const std::string appLogin = "version " + testkit::LoginCode(ssid, unit.loginPrefix);
    const std::string publicLogin = "version " + testkit::LoginCode(ssid);
};

// ---- A page written after a reconnect ----

// How the app loses its link, and how it comes back.
struct LostLink {
    const char* name;
    Leaving leaving;
    bool backFromAnother;  // from another address, else from its own
    int saves;             // of each page
    std::chrono::milliseconds pause;
    bool checksAhead;  // ten update checks ahead of the first page's saves hold the command thread
    bool inCi;         // one of the telling cases CI runs
};

const LostLink kLostLinks[] = {
    {"closed at once", Leaving::kClosed, false, 300, 500ms, false, true},
    {"reset", Leaving::kReset, false, 300, 500ms, false, false},
    {"reset, back from another address", Leaving::kReset, true, 300, 500ms, false, true},
    {"address gone", Leaving::kAddressGone, false, 300, 500ms, false, false},
    {"1000 saves, back after 2 s", Leaving::kClosed, false, 1000, 2000ms, false, false},
    {"120 saves, back after 0.2 s", Leaving::kClosed, false, 120, 200ms, false, false},
    {"ten update checks ahead, back after 3 s", Leaving::kClosed, false, 120, 3000ms, true, true},
};
constexpr char kAppAddress[] = "10.77.0.3";
constexpr char kAppOtherAddress[] = "10.77.0.4";

// What the values of a case's round are made of.
RX_GCC12_STRING_WARNINGS_OFF
std::string RoundTag(size_t lostLink, int round) {
    return "c" + std::to_string(lostLink) + "r" + std::to_string(round);
}
RX_GCC12_STRING_WARNINGS_ON

class ReconnectedPages : public PeersInTheSandbox {
protected:
    static std::string Key(int save) { return "FB_RECONNECT_" + std::to_string(save); }

    // A page: the login, the update checks, if any, and the saves, each
    // key at the value.
    std::string Page(int saves, const std::string& value, bool checks) const {
        std::string page = Framed(appLogin);
        for (int i = 0; checks && i < 10; ++i) {
            page += Framed("upgrade check");
        }
        for (int i = 0; i < saves; ++i) {
            page += Framed("debugcmd config " + Key(i) + "=" + value);
        }
        return page;
    }

    // One round: the figures, and what went wrong.
    struct Round {
        std::string figures;
        std::vector<std::string> faults;
    };

    Round RunRound(const LostLink& c, int saves, const std::string& tag) {
        Round round;
        const std::string older = tag + "o";
        const std::string newer = tag + "n";
        const auto first = Connect(kAppAddress);
        if (!first) {
            round.faults.push_back("no connection");
            return round;
        }
        WriteAndLeave(*first, Page(saves, older, c.checksAhead), c.leaving, kAppAddress);
        std::this_thread::sleep_for(c.pause);
        if (c.leaving == Leaving::kAddressGone) {
            EXPECT_TRUE(AddAddress(kAppAddress)) << "the address back";
        }
        const auto connected = Clock::now();
        const auto again = Connect(c.backFromAnother ? kAppOtherAddress : kAppAddress);
        if (!again) {
            round.faults.push_back("no connection back");
            return round;
        }
        std::string page = Page(saves, newer, false);
        EXPECT_TRUE(again->Send(page));
        size_t answered = 0;
        std::vector<std::string> refused;
        std::optional<double> loginSeconds;
        while (answered < static_cast<size_t>(saves)) {
            const auto item =
                again->NextWhere([](const FieldBookItem& i) { return i.kind == FieldBookItem::Kind::kAck; }, 120s);
            if (!item) {
                break;
            }
            const std::string line = item->Line();
            if (line.starts_with("<version")) {
                loginSeconds = Seconds(Clock::now() - connected);
                if (!line.ends_with(" OK")) {
                    refused.push_back(line);
                }
                continue;
            }
            ++answered;
            if (line != "<debugcmd-config OK") {
                refused.push_back(line);
            }
        }
        // The first page has settled once its every save has run, as
        // rxcore's log tells.
        const std::string ran = "=" + older + "\r";
        const bool settled =
            testkit::WaitUntil([&] { return testkit::CountOf(RxcoreLog(), ran) >= static_cast<size_t>(saves); }, 120s);
        const auto settings = Settings();
        int olderLeft = 0;
        int newerStored = 0;
        for (int i = 0; i < saves; ++i) {
            const auto setting = settings.find(Key(i));
            const std::string value = setting != settings.end() ? setting->second : "";
            olderLeft += value == older ? 1 : 0;
            newerStored += value == newer ? 1 : 0;
        }
        round.figures = std::string(c.name) + ", " + std::to_string(saves) + " saves: login answered " +
                        (loginSeconds ? std::to_string(*loginSeconds) + " s" : "never") + " after the connect, " +
                        std::to_string(answered) + " answered, " + std::to_string(olderLeft) + " older left, " +
                        std::to_string(newerStored) + " newer stored" + (settled ? "" : ", the first page unsettled");
        if (olderLeft > 0 || newerStored != saves || answered != static_cast<size_t>(saves) || !refused.empty() ||
            !settled) {
            round.faults.push_back(round.figures + (refused.empty() ? "" : "; refused: " + refused.front()));
        }
        return round;
    }
};

TEST_F(ReconnectedPages, ALaterPageStandsInEveryWayOfLosingTheLink) {
    ASSERT_TRUE(Start()) << testkit::ReadFile(output / "rxcore.txt");
    ASSERT_TRUE(AddAddress(kAppAddress));
    ASSERT_TRUE(AddAddress(kAppOtherAddress));
    const int rounds = FromEnvironment("RX_RECONNECT_ROUNDS");
    std::vector<std::string> faults;
    for (int r = 0; r < std::max(rounds, 1); ++r) {
        for (size_t i = 0; i < std::size(kLostLinks); ++i) {
            const LostLink& c = kLostLinks[i];
            if (rounds == 0 && !c.inCi) {
                continue;
            }
            const Round round = RunRound(c, c.saves, RoundTag(i, r));
            std::cout << "round " << r << ", " << round.figures << "\n";
            faults.insert(faults.end(), round.faults.begin(), round.faults.end());
        }
    }
    EXPECT_TRUE(faults.empty()) << testing::PrintToString(faults) << "\n" << ConnectionLines();
}

// ---- Strangers beside the operator ----

class StrangersBesideTheOperator : public PeersInTheSandbox {};

// With the operator logged in and asking `disk`, strangers with the public
// code each write their login and ten saves in one write and leave at once,
// each way: none of their saves is stored.
TEST_F(StrangersBesideTheOperator, StoreNoneOfTheirSavesInAnyWayOfLeaving) {
    const auto book = LoggedIn();
    ASSERT_TRUE(book);
    const int strangers = std::max(FromEnvironment("RX_STRANGERS"), 3);
    const struct {
        const char* name;
        Leaving leaving;
    } ways[] = {{"closed", Leaving::kClosed}, {"reset", Leaving::kReset}, {"address gone", Leaving::kAddressGone}};
    std::vector<std::string> figures;
    size_t storedInAll = 0;
    for (size_t w = 0; w < std::size(ways); ++w) {
        std::string disks;
        for (int i = 0; i < 20; ++i) {
            disks += Framed("disk");
        }
        ASSERT_TRUE(book->Send(disks));
        for (int s = 0; s < strangers; ++s) {
            const std::string address = "10.77.0." + std::to_string(100 + static_cast<int>(w) * 40 + s);
            ASSERT_TRUE(AddAddress(address));
            const auto stranger = Connect(address);
            ASSERT_TRUE(stranger);
            std::string page = Framed(publicLogin);
            for (int k = 0; k < 10; ++k) {
                page += Framed("debugcmd config FB_STRANGER_" + std::to_string(w) + "_" + std::to_string(s) + "_" +
                               std::to_string(k) + "=x");
            }
            WriteAndLeave(*stranger, page, ways[w].leaving, address);
        }
        // The operator's answers, and a mark behind them.
        ASSERT_TRUE(book->SendCommand("zzz"));
        EXPECT_TRUE(book->NextWhere([](const FieldBookItem& i) { return i.Line() == "<zzz NG Unsupported."; }, 60s));
        std::this_thread::sleep_for(2s);  // what of the strangers' lines is still held runs meanwhile
        const auto settings = Settings();
        size_t stored = 0;
        for (const auto& [key, value] : settings) {
            stored += key.starts_with("FB_STRANGER_" + std::to_string(w) + "_") ? 1 : 0;
        }
        figures.push_back(std::string(ways[w].name) + ": " + std::to_string(stored) + " of " +
                          std::to_string(strangers * 10) + " stored");
        storedInAll += stored;
    }
    std::cout << strangers << " strangers each way: " << testing::PrintToString(figures) << "\n";
    EXPECT_EQ(0U, storedInAll) << testing::PrintToString(figures);
    EXPECT_FALSE(book->Closed()) << "the operator stays logged in";
}

}  // namespace
