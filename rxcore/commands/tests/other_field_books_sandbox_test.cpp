// Field books of another code, in rxcore in the sandbox. The operator's app
// logs in with its own code, behind the prefix; strangers with the plain
// code, which anyone in range may compute, are another field book.
//
// What another field book left behind holds nothing the operator needs:
// after a plain-code login's update checks, or plain-code sessions of
// thousands of saves, have gone, or beside a plain-code stranger that ended
// its sending with saves unread, the app is let in and its first page is
// stored within 5 s of its login, as rxcore's log times them, and every
// page is whole.
//
// Two pages with a right code, each a login and 40 saves of the same keys,
// written from two addresses and closed at once (in every other round the
// connection that began second writes first), never mix: one's saves all
// run before the other's (rxcore's log), or the other's login is refused
// and none of its saves is stored; the keys hold one page's values whole.
//
// CI runs each case once and ten rounds of each pair of pages. By hand,
// RX_MIX_ROUNDS=N runs N rounds of each pair.

#include <gtest/gtest.h>
#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "churn_peers.h"
#include "fieldbook_sandbox.h"
#include "taskkit/gcc12_string_warnings.h"
#include "testkit/output_capture.h"
#include "testkit/sandbox_run.h"

using namespace std::chrono_literals;

namespace {

using commands_test::Framed;
using testkit::FieldBookClient;
using testkit::FieldBookItem;

// From the app's write of its login and first page.
constexpr auto kFirstPageWithin = 3s;

RX_GCC12_STRING_WARNINGS_OFF
std::string Numbered(std::string_view name, int number) { return std::string(name) + std::to_string(number); }
RX_GCC12_STRING_WARNINGS_ON

// The lines of rxcore's log from `from` on.
std::vector<std::string> LinesFrom(const std::string& log, size_t from) {
    return testkit::SplitLines(log.substr(std::min(from, log.size())));
}

// The connection id a log line tells of: "[TextCmd]-N: ..." or
// "HbClient[N] ...".
std::optional<std::string> IdIn(std::string_view line, std::string_view before, std::string_view after) {
    const size_t at = line.find(before);
    if (at == std::string_view::npos) {
        return std::nullopt;
    }
    const size_t begin = at + before.size();
    const size_t end = line.find(after, begin);
    return end == std::string_view::npos ? std::nullopt : std::optional(std::string(line.substr(begin, end - begin)));
}

// How a stranger ends its connection.
enum class Ends {
    kClose,        // a close in order (FIN)
    kReset,        // a reset (RST)
    kEndsSending,  // a half close: it stays to read
};

class OtherFieldBooks : public commands_test::FieldBookSandbox {
protected:
    // A stranger with the plain code from `address`: its login and lines,
    // written in pieces of some 45 KiB while rxcore's kernel takes each
    // within 2 s (it stops reading a connection holding more lines than it
    // may), all of what it wrote in rxcore's kernel before it ends as told,
    // so that the kernel can tell its end however much of it rxcore has yet
    // to read: how much it wrote, nothing when it could not.
    struct Leaving {
        std::unique_ptr<FieldBookClient> peer;
        size_t wrote = 0;
    };
    Leaving Stranger(const std::string& address, const std::vector<std::string>& pieces, Ends ends) const {
        Leaving stranger{Connect(address)};
        const auto allTaken = [&](std::chrono::seconds within) {
            return testkit::WaitUntil(
                [&] {
                    int unsent = -1;
                    return ioctl(stranger.peer->fd(), SIOCOUTQ, &unsent) == 0 && unsent == 0;
                },
                within);
        };
        if (!stranger.peer || !stranger.peer->Send(Framed(plainLogin))) {
            ADD_FAILURE() << "the stranger from " << address << " did not connect";
            return {};
        }
        for (const std::string& piece : pieces) {
            if (!commands_test::SendWithin(stranger.peer->fd(), piece, 120s)) {
                ADD_FAILURE() << "the stranger from " << address << " could not write";
                return {};
            }
            stranger.wrote += piece.size();
            if (!allTaken(2s)) {
                break;
            }
        }
        if (!allTaken(120s)) {
            ADD_FAILURE() << "the stranger from " << address << " did not get its lines out";
            return {};
        }
        switch (ends) {
            case Ends::kClose:
                stranger.peer->Close();
                break;
            case Ends::kReset:
                stranger.peer->Reset();
                break;
            case Ends::kEndsSending:
                // Its end is in rxcore's kernel once taken, as its lines are.
                stranger.peer->EndSending();
                if (!allTaken(120s)) {
                    ADD_FAILURE() << "the stranger from " << address << " did not get its end out";
                    return {};
                }
                break;
        }
        return stranger;
    }

    // What became of one of the app's pages.
    struct Page {
        size_t answered = 0;
        size_t stored = 0;
        std::string leadAnswer;                  // the answer to the line in front of the saves
        long long writtenMs = 0;                 // of the day, when the app wrote it
        std::optional<long long> lastSaveRanMs;  // of the day, as rxcore's log tells
        // From the app's write to the run of its last save.
        std::optional<long long> StoredAfterMs() const {
            constexpr long long kDay = 24LL * 3600 * 1000;
            return lastSaveRanMs ? std::optional((*lastSaveRanMs - writtenMs + kDay) % kDay) : std::nullopt;
        }
    };

    // The app writes a page of saves in one write, behind `lead` (its login
    // when it comes with the page), and reads its answers, each within the
    // time-out.
    Page WritePage(FieldBookClient& app, int page, int saves, std::chrono::milliseconds each,
                   const std::string& lead = {}) const {
        const std::string value = Numbered("p", page);
        const auto key = [&](int save) { return Numbered(Numbered("FB_APP", page) + "_", save); };
        std::string text = lead;
        for (int i = 0; i < saves; ++i) {
            text += Framed("debugcmd config " + key(i) + "=" + value);
        }
        Page result;
        result.writtenMs = commands_test::MillisecondOfDayNow();
        if (!app.Send(text)) {
            return result;
        }
        std::vector<std::string> acks = NextAcks(app, static_cast<size_t>(saves) + (lead.empty() ? 0 : 1), each);
        if (!lead.empty() && !acks.empty()) {
            result.leadAnswer = acks.front();
            acks.erase(acks.begin());
        }
        result.answered = acks.size();
        const auto settings = Settings();
        for (int i = 0; i < saves; ++i) {
            const auto setting = settings.find(key(i));
            result.stored += setting != settings.end() && setting->second == value ? 1 : 0;
        }
        const std::string last = "debugcmd config " + key(saves - 1) + "=" + value;
        for (const std::string& line : testkit::SplitLines(RxcoreLog())) {
            if (line.find(last) != std::string::npos) {
                result.lastSaveRanMs = commands_test::LogMillisecondOfDay(line);
            }
        }
        return result;
    }

    // The app connects from the peer's address and writes its login and its
    // first page of 20 saves in one write, as an app does, then a page of
    // 120 saves once the first is answered: the faults found, and the
    // figures, timed from the app's write.
    std::vector<std::string> AppAfter(const std::string& what, std::string& figures) {
        const auto app = Connect();
        if (!app) {
            return {what + ": the app did not connect"};
        }
        const Page first = WritePage(*app, 0, 20, 30s, Framed(appLogin));
        const Page second = WritePage(*app, 1, 120, 30s);
        const std::optional<long long> firstPageMs = first.StoredAfterMs();
        const bool loggedIn = first.leadAnswer == "<version-" + testkit::LoginCode(ssid, unit.loginPrefix) + " OK";
        figures = what + ": the app's first page stored " +
                  (firstPageMs ? std::to_string(*firstPageMs) + " ms" : std::string("never")) +
                  " after its write (its login and the page in one write); pages " + std::to_string(first.stored) +
                  " of 20, " + std::to_string(second.stored) + " of 120 stored, " +
                  std::to_string(first.answered + second.answered) + " of 140 answered";
        std::vector<std::string> faults;
        if (!firstPageMs || *firstPageMs > std::chrono::milliseconds(kFirstPageWithin).count() || first.stored != 20 ||
            second.stored != 120 || first.answered != 20 || second.answered != 120) {
            faults.push_back(figures + (loggedIn ? "" : ", the app's login answered " + first.leadAnswer));
        }
        return faults;
    }

    const testkit::SandboxIdentity unit{};
    const std::string ssid = testkit::SandboxSsid(unit);
    const std::string plainLogin = "version " + testkit::LoginCode(ssid);
    const std::string appLogin = "version " + testkit::LoginCode(ssid, unit.loginPrefix);
};

// ---- What another field book left holds nothing of the operator ----

// A count from the environment, for runs made by hand; the default else.
int FromEnvironment(const char* name, int otherwise) {
    const char* text = std::getenv(name);
    return text != nullptr && std::atoi(text) > 0 ? std::atoi(text) : otherwise;
}

// The lines, in pieces of 1000.
std::vector<std::string> Lines(std::string_view line, int count) {
    std::vector<std::string> pieces;
    for (int i = 0; i < count; ++i) {
        if (i % 1000 == 0) {
            pieces.emplace_back();
        }
        pieces.back() += Framed(line);
    }
    return pieces;
}

// Saves of the key, each with the next value, in pieces of 1000.
std::vector<std::string> Saves(std::string_view key, int count) {
    std::vector<std::string> pieces;
    for (int i = 0; i < count; ++i) {
        if (i % 1000 == 0) {
            pieces.emplace_back();
        }
        pieces.back() += Framed("debugcmd config " + std::string(key) + "=" + Numbered("v", i));
    }
    return pieces;
}

// A plain-code login's update checks (each holds the command thread half a
// second), the stranger gone before the app comes: closed, reset, or only
// its sending ended. 300 are read at once; of 12,000 rxcore holds what it
// may (2 MiB of lines: some 7,700) and the rest, some 70 KiB, waits unread
// in its socket behind the stranger's end, which the kernel tells all the
// same.
struct ChecksLeft {
    const char* name;
    int checks;
    Ends ends;
};

class UpdateChecksLeftBehind : public OtherFieldBooks, public testing::WithParamInterface<ChecksLeft> {};

TEST_P(UpdateChecksLeftBehind, HoldNoPageOfTheOperator) {
    ASSERT_TRUE(Start()) << RxcoreLog();
    // Held until the test ends: one that only ended its sending stays to read.
    const Leaving stranger = Stranger("127.0.0.20", Lines("upgrade check", GetParam().checks), GetParam().ends);
    ASSERT_TRUE(stranger.peer);
    std::string figures;
    const auto faults = AppAfter(std::string("after ") + GetParam().name, figures);
    std::cout << figures << "\n";
    EXPECT_TRUE(faults.empty()) << testing::PrintToString(faults) << "\n" << ConnectionLines();
}

INSTANTIATE_TEST_SUITE_P(
    EndsOfAStranger, UpdateChecksLeftBehind,
    testing::Values(ChecksLeft{"300 update checks, closed", 300, Ends::kClose},
                    ChecksLeft{"300 update checks, reset", 300, Ends::kReset},
                    ChecksLeft{"300 update checks, half-closed", 300, Ends::kEndsSending},
                    ChecksLeft{"12,000 update checks, closed", 12000, Ends::kClose},
                    ChecksLeft{"12,000 update checks, reset", 12000, Ends::kReset},
                    ChecksLeft{"12,000 update checks, half-closed", 12000, Ends::kEndsSending}),
    [](const testing::TestParamInfo<ChecksLeft>& info) {
        std::string name;
        for (const char c : std::string_view(info.param.name)) {
            if (std::isalnum(static_cast<unsigned char>(c)) != 0) {
                name += c;
            }
        }
        return name;
    });

// Three plain-code sessions of thousands of saves each, closed before the
// app logs in: 2,000 each in CI, where a sanitized rxcore stores some two
// hundred a second; RX_STRANGER_SAVES=12000 by hand.
TEST_F(OtherFieldBooks, SessionsOfThousandsOfSavesLeftBehindHoldNoPageOfTheOperator) {
    ASSERT_TRUE(Start()) << RxcoreLog();
    const int saves = FromEnvironment("RX_STRANGER_SAVES", 2000);
    for (int s = 0; s < 3; ++s) {
        ASSERT_TRUE(Stranger(Numbered("127.0.0.", 20 + s), Saves(Numbered("FB_STRANGER", s), saves), Ends::kClose).peer);
    }
    std::string figures;
    const auto faults = AppAfter("after three sessions of " + std::to_string(saves) + " saves", figures);
    std::cout << figures << "\n";
    EXPECT_TRUE(faults.empty()) << testing::PrintToString(faults) << "\n" << ConnectionLines();
}

// A plain-code stranger that ended its sending with up to 1 MiB of saves
// (as many as rxcore's kernel takes while rxcore holds what it may),
// mostly unread, and reads on.
TEST_F(OtherFieldBooks, AStrangerThatEndedItsSendingHoldsNoLoginOfTheOperator) {
    ASSERT_TRUE(Start()) << RxcoreLog();
    const Leaving stranger = Stranger("127.0.0.20", Saves("FB_STRANGER", 24000), Ends::kEndsSending);
    ASSERT_TRUE(stranger.peer);
    std::string figures;
    const auto faults = AppAfter(
        "beside a stranger that ended its sending with " + std::to_string(stranger.wrote >> 10) + " KiB of saves",
        figures);
    std::cout << figures << "\n";
    EXPECT_TRUE(faults.empty()) << testing::PrintToString(faults) << "\n" << ConnectionLines();
}

// ---- What another field book left never undoes the operator ----

// A stranger with the plain code left saves of the settings the operator's
// app then writes, closed before the app came: so many KiB of them, behind
// so many update checks (which hold the command thread half a second each).
// Its lines run before the app's saves, as they were sent before them, only
// within the bound; what of them has not run by then is dropped, never run
// after the app's: a minute later all ten of the app's values stand.
struct ValuesLeft {
    const char* name;
    size_t kib;
    int checksInFront;
};

class ValuesLeftBehind : public OtherFieldBooks, public testing::WithParamInterface<ValuesLeft> {};

TEST_P(ValuesLeftBehind, NeverUndoTheOperatorsValues) {
    const ValuesLeft& c = GetParam();
    ASSERT_TRUE(Start()) << RxcoreLog();
    const auto key = [](size_t i) { return Numbered("FB_VALUE", static_cast<int>(i % 10)); };
    std::vector<std::string> pieces = Lines("upgrade check", c.checksInFront);
    size_t saves = 0;
    for (size_t bytes = 0; bytes < (c.kib << 10); ++saves) {
        if (saves % 1000 == 0) {
            pieces.emplace_back();
        }
        const std::string line = Framed("debugcmd config " + key(saves) + "=" + Numbered("s", static_cast<int>(saves)));
        pieces.back() += line;
        bytes += line.size();
    }
    ASSERT_TRUE(Stranger("127.0.0.20", pieces, Ends::kClose).peer);
    const size_t from = RxcoreLog().size();
    const auto app = Connect();
    ASSERT_TRUE(app);
    std::string page = Framed(appLogin);
    for (size_t i = 0; i < 10; ++i) {
        page += Framed("debugcmd config " + key(i) + "=app");
    }
    ASSERT_TRUE(app->Send(page));
    const auto answers = NextAcks(*app, 11, 60s);
    // The stranger's lines all run, or what of them had not is dropped.
    const std::string last = "debugcmd config " + key(saves - 1) + "=" + Numbered("s", static_cast<int>(saves - 1));
    const bool settled = testkit::WaitUntil(
        [&] {
            const std::string log = RxcoreLog().substr(from);
            return log.find(last) != std::string::npos || log.find("127.0.0.20 has gone leaving") != std::string::npos ||
                   log.find("127.0.0.20 closed leaving") != std::string::npos;
        },
        60s);
    const auto settings = Settings();
    size_t standing = 0;
    for (size_t i = 0; i < 10; ++i) {
        const auto setting = settings.find(key(i));
        standing += setting != settings.end() && setting->second == "app" ? 1 : 0;
    }
    std::cout << c.name << " (" << saves << " saves): " << standing << " of the app's 10 values stand, "
              << answers.size() << " of its 11 lines answered" << (settled ? "" : ", the stranger's lines not settled")
              << "\n";
    EXPECT_EQ(11U, answers.size());
    EXPECT_EQ(10U, standing) << ConnectionLines();
}

INSTANTIATE_TEST_SUITE_P(
    OfAStranger, ValuesLeftBehind,
    testing::Values(ValuesLeft{"SixteenKiBOfSaves", 16, 0}, ValuesLeft{"FourMiBOfSaves", 4096, 0},
                    ValuesLeft{"OneKiBOfSavesBehindSixUpdateChecks", 1, 6}),
    [](const testing::TestParamInfo<ValuesLeft>& info) { return std::string(info.param.name); });

// ---- Logins waiting to run hold one slot per code ----

// While the app's own page, left behind (three board resets), holds the
// command thread, strangers with the plain code connect from one address
// every 5 ms, each writing its login and staying 0.3 s. Of the logins with
// one code waiting to run only the first holds a slot, and none whose peer
// has ended its sending: the app's login and page, written as it connects,
// keep their connection, and the page is stored once the hold ends. Which
// connections rxcore closed or refused for room, and why, is in its log.
TEST_F(OtherFieldBooks, StrangersLoginsWaitingBehindAHeldThreadHoldNoSlotOfTheOperator) {
    ASSERT_TRUE(Start()) << RxcoreLog();
    {
        const auto held = Connect();
        ASSERT_TRUE(held && held->Send(Framed(appLogin) + Framed("gnssrst") + Framed("gnssrst") + Framed("gnssrst")));
        ASSERT_TRUE(WaitForLog("gnssrst"));
    }
    struct Churn {
        std::atomic<long> opened{0};
        std::atomic<bool> ends{false};
    };
    const commands_test::SharedWithForks<Churn> churn;
    const std::string login = Framed(plainLogin);
    testkit::ForkedInNamespace strangers(pid, [&] {
        commands_test::StayingConnectionsFor(
            &churn->opened, commands_test::Ipv4("127.0.0.20", 0),
            commands_test::Ipv4(testkit::kSandboxWlanAddress, commands_test::kFieldBookPort), login, {0, 5'000'000},
            {0, 300'000'000}, 120, &churn->ends);
    });
    std::this_thread::sleep_for(1s);
    std::string page = Framed(appLogin);
    for (int i = 0; i < 10; ++i) {
        page += Framed("debugcmd config " + Numbered("FB_HELD", i) + "=app");
    }
    const long long wroteMs = commands_test::MillisecondOfDayNow();
    const auto app = ConnectWriting(page);
    ASSERT_TRUE(app);
    // The answers to its lines, past the reports the board's resets send
    // every logged-in client.
    std::vector<std::string> answers;
    while (answers.size() < 11) {
        const auto answer = app->NextWhere(
            [](const FieldBookItem& item) {
                return item.Line().starts_with("<version") || item.Line().starts_with("<debugcmd");
            },
            120s);
        if (!answer) {
            break;
        }
        answers.push_back(answer->Line());
    }
    const bool closed = app->Closed();
    churn->ends = true;
    strangers.Wait();
    const auto settings = Settings();
    int stored = 0;
    for (int i = 0; i < 10; ++i) {
        const auto setting = settings.find(Numbered("FB_HELD", i));
        stored += setting != settings.end() && setting->second == "app" ? 1 : 0;
    }
    std::optional<long long> storedMs;
    for (const std::string& line : testkit::SplitLines(RxcoreLog())) {
        if (line.find("debugcmd config FB_HELD9=app") != std::string::npos) {
            storedMs = commands_test::LogMillisecondOfDay(line);
        }
    }
    const std::string log = RxcoreLog();
    std::cout << churn->opened.load() << " strangers' connections; the app's page: " << answers.size()
              << " of 11 lines answered, " << stored << " of 10 saves stored"
              << (storedMs ? ", " + std::to_string((*storedMs - wroteMs + 86'400'000) % 86'400'000) + " ms after its write"
                           : std::string())
              << (closed ? ", its connection closed by rxcore" : "") << "; "
              << testkit::CountOf(log, " closed for room") << " closes and " << testkit::CountOf(log, " refused: ")
              << " refusals for room named\n";
    EXPECT_FALSE(closed && answers.size() < 11) << "the app's connection kept";
    EXPECT_EQ(11U, answers.size());
    EXPECT_EQ(10, stored);
}

// ---- Two pages closed at once never mix ----

int MixRounds() {
    const char* asked = std::getenv("RX_MIX_ROUNDS");
    const int rounds = asked != nullptr ? std::atoi(asked) : 0;
    return rounds > 0 ? rounds : 10;
}

// A page of a login and 40 saves of the round's keys at its value, from its
// address.
struct MixedPage {
    const char* address;
    std::string login;
    std::string value;
};

// The writers of a round's two pages, in memory shared with them: both
// connect, then each writes its page and closes as soon as its turn comes,
// the second right behind the first.
struct Turns {
    std::atomic<int> connected{0};
    std::atomic<int> turn{-1};  // the page that writes now
};

// A writer of page `p`, forked: connects, waits for its turn, writes its
// page and closes, and gives the other page its turn. System calls only.
void WriteInTurn(Turns* turns, int p, const char* address, std::string_view page) {
    const int fd = commands_test::ConnectFrom(
        commands_test::Ipv4(address, 0),
        commands_test::Ipv4(testkit::kSandboxWlanAddress, commands_test::kFieldBookPort), {10, 0});
    turns->connected.fetch_add(1);
    constexpr timespec kPause{0, 100'000};
    while (turns->turn.load() != p) {
        nanosleep(&kPause, nullptr);
    }
    if (fd >= 0) {
        commands_test::SendAllOf(fd, page);
        close(fd);
    }
    turns->turn.store(1 - p);
}

TEST_F(OtherFieldBooks, TwoPagesClosedAtOnceNeverMix) {
    ASSERT_TRUE(Start()) << RxcoreLog();
    const struct {
        const char* name;
        std::string firstLogin;
        std::string secondLogin;
    } pairs[] = {{"two pages of the app", appLogin, appLogin},
                 {"the app's page and a stranger's", appLogin, plainLogin}};
    std::vector<std::string> faults;
    for (const auto& pair : pairs) {
        int bothLetIn = 0;
        for (int round = 0; round < MixRounds(); ++round) {
            const std::string keys = Numbered(Numbered("FB_MIX", static_cast<int>(&pair - pairs)) + "_", round) + "_";
            const MixedPage pages[] = {{"127.0.0.30", pair.firstLogin, "a"}, {"127.0.0.31", pair.secondLogin, "b"}};
            const size_t from = RxcoreLog().size();
            {
                std::vector<std::string> texts;
                for (const MixedPage& page : pages) {
                    std::string text = Framed(page.login);
                    for (int i = 0; i < 40; ++i) {
                        text += Framed("debugcmd config " + Numbered(keys, i) + "=" + page.value);
                    }
                    texts.push_back(text);
                }
                // Both connect, the first before the second; in every other
                // round the second writes first.
                const commands_test::SharedWithForks<Turns> turns;
                std::vector<std::unique_ptr<testkit::ForkedInNamespace>> writers;
                for (int p = 0; p < 2; ++p) {
                    writers.push_back(std::make_unique<testkit::ForkedInNamespace>(pid, [&, p] {
                        WriteInTurn(turns.operator->(), p, pages[p].address, texts[static_cast<size_t>(p)]);
                    }));
                    ASSERT_TRUE(testkit::WaitUntil([&] { return turns->connected.load() == p + 1; }));
                }
                turns->turn = round % 2;
                for (auto& writer : writers) {
                    writer->Wait();
                }
            }
            // Which logins rxcore let in, and, once each page's login has
            // run (let in or refused; a page closed at once may still have
            // it waiting when its close is told), the order the saves ran in.
            std::map<std::string, std::string> letIn;  // connection id to the page's value
            std::vector<std::string> ranBy;            // the page of each save run, in order
            const auto settled = [&] {
                letIn.clear();
                ranBy.clear();
                std::map<std::string, std::string> ids;  // connection id to the page's value
                std::set<std::string> refused;           // pages whose login was refused
                const std::vector<std::string> lines = LinesFrom(RxcoreLog(), from);
                for (const std::string& line : lines) {
                    for (const MixedPage& page : pages) {
                        if (line.ends_with(std::string("peer: ") + page.address)) {
                            ids[IdIn(line, "HbClient[", "]").value_or("")] = page.value;
                        }
                        if (line.ends_with(std::string("authenticated: 1, peer: ") + page.address)) {
                            letIn[IdIn(line, "HbClient[", "]").value_or("")] = page.value;
                        }
                    }
                }
                for (const std::string& line : lines) {
                    for (const auto& [id, value] : ids) {
                        if (line.find("HbClient[" + id + "] auth fail") != std::string::npos ||
                            line.find("HbClient[" + id + "]: Auth Check Failure") != std::string::npos) {
                            refused.insert(value);
                        }
                    }
                }
                for (const std::string& line : lines) {
                    const auto id = IdIn(line, "[TextCmd]-", ": debugcmd config " + keys);
                    if (id && letIn.contains(*id)) {
                        ranBy.push_back(letIn[*id]);
                    }
                }
                return letIn.size() + refused.size() >= 2 && ranBy.size() == 40 * letIn.size();
            };
            const bool done = testkit::WaitUntil(settled, 120s);
            // The keys once the last save that ran is stored.
            std::map<std::string, int> standing;  // value to the keys that hold it
            const auto stored = [&] {
                const auto settings = Settings();
                standing.clear();
                for (int i = 0; i < 40; ++i) {
                    const auto setting = settings.find(Numbered(keys, i));
                    ++standing[setting != settings.end() ? setting->second : "(none)"];
                }
                return !ranBy.empty() && standing[ranBy.back()] == 40;
            };
            testkit::WaitUntil(stored, 10s);
            // The pages that ran, each whole before the next.
            std::vector<std::string> blocks;
            for (const std::string& value : ranBy) {
                if (blocks.empty() || blocks.back() != value) {
                    blocks.push_back(value);
                }
            }
            bothLetIn += letIn.size() == 2 ? 1 : 0;
            const bool oneStands = !ranBy.empty() && standing[ranBy.back()] == 40;
            if (!done || blocks.size() != letIn.size() || !oneStands) {
                faults.push_back(std::string(pair.name) + ", round " + std::to_string(round) + ": " +
                                 std::to_string(letIn.size()) + " let in, their saves ran in " +
                                 std::to_string(blocks.size()) + " runs, standing " + testing::PrintToString(standing) +
                                 (done ? "" : ", not settled"));
            }
        }
        std::cout << pair.name << ": both let in " << bothLetIn << " of " << MixRounds() << " rounds\n";
    }
    EXPECT_TRUE(faults.empty()) << testing::PrintToString(faults) << "\n" << ConnectionLines();
}

}  // namespace
