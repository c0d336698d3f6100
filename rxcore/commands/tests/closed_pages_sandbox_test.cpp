// rxcore in the sandbox while the operator's lines hold its command thread
// (update checks, a board reset, a mode switch) and an outsider churns
// connections to the field-book port, each writing lines that can have no
// effect once it has gone, or that only repeat one another's: the app's
// pages, each its login first and its saves behind it, written and closed
// at once meanwhile, are kept whole and run once the hold ends, pages near
// the bound of what a connection that has not logged in may hold among
// them. Logins with the public code and lines behind them, the field book
// by the code once the operator's link has gone, fill what closed
// connections may keep: rxcore's memory grows less than 16 MiB, and every
// page dropped is named in the log.
//
// CI runs one round of each: every kind of outsider at once beside update
// checks, then the field book by the code. By hand, RX_CLOSED_PAGES_ROUNDS=all
// runs each hold with each kind alone, from one address and from 56 (30
// rounds: some seven minutes, an hour sanitized), and RX_CLOSED_PAGES_SAVES=1
// makes every line of the app's pages a save, checked in rtk.conf (a
// thousand saves take a minute and more to store).

#include <gtest/gtest.h>
#include <linux/sockios.h>
#include <sys/ioctl.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "churn_peers.h"
#include "fieldbook_sandbox.h"
#include "testkit/output_capture.h"
#include "testkit/sandbox_run.h"
#include "testkit/sanitized_build.h"

using namespace std::chrono_literals;

namespace {

using Clock = std::chrono::steady_clock;
using commands_test::Framed;
using commands_test::OpenConnectionsFor;
using commands_test::WritePageAndClose;

bool Asked(const char* variable, const char* value) {
    const char* given = std::getenv(variable);
    return given != nullptr && std::string(given) == value;
}

// A page as the app writes it, its login first: saves, the settings as
// rtk.conf holds them, or lines that act without touching the store (the
// field-book data switch), each telling its page and number in the log
// once run: they stand for saves, of which a thousand take a minute and
// more to store.
struct Page {
    std::string name;
    std::string bytes;
    size_t lines = 0;
    std::vector<std::string> settings;  // of saves
    std::string marker;                 // of the other lines
};

// `count` lines of the page, each written in `lineBytes` bytes, its framing
// included, when that is given.
Page PageOf(const std::string& login, const std::string& name, int round, size_t count, size_t lineBytes = 0) {
    Page page{name + ": " + std::to_string(count) + " lines" +
                  (lineBytes > 0 ? " of " + std::to_string(lineBytes) + " bytes" : ""),
              Framed(login),
              count,
              {},
              {}};
    const bool saves = count <= 120 || Asked("RX_CLOSED_PAGES_SAVES", "1");
    if (!saves) {
        page.marker = name + "r" + std::to_string(round) + "_";
    }
    for (size_t i = 0; i < count; ++i) {
        std::string line =
            saves ? "debugcmd config " + name + "_" + std::to_string(i) + "=r" + std::to_string(round) + "s"
                  : "logcast off bt " + page.marker + std::to_string(i);
        line += std::string(lineBytes - std::min(lineBytes, Framed(line).size()), 'v');
        if (saves) {
            page.settings.push_back(line.substr(line.find(name)));
        }
        page.bytes += Framed(line);
    }
    return page;
}

// What holds the command thread: the operator's lines.
struct Hold {
    std::string name;
    std::vector<std::string> lines;
    // The operator's link goes once it has written them (a reset): its
    // lines still run, and hold the command thread, as its own.
    bool operatorLeaves = false;
};

// What the outsider's connections write before each closes, each kind
// churned by a process of its own, from so many addresses, the next
// connection after the pause (none: at full speed), for so many seconds or,
// where asked, until rxcore names a connection it dropped for room: how
// fast the churn fills what closed connections keep hangs on the machine.
struct Churn {
    std::string name;
    std::vector<std::string> kinds;
    uint32_t addresses;
    timespec pause = {0, 0};
    int seconds = 4;
    bool untilOneIsNamedDropped = false;
};

// When the app's pages go out: a second into the churn, or once it ended.
enum class PagesGo { kIntoTheChurn, kAfterIt };

// What the test's forked peers tell.
struct Peers {
    std::atomic<long> outsiders{0};  // connections that wrote their lines
    std::atomic<bool> churnEnds{false};
    std::atomic<bool> pageWritten[8]{};
};

class ClosedPagesSandbox : public commands_test::FieldBookSandbox {
protected:
    void SetUp() override {
        FieldBookSandbox::SetUp();
        // A sanitizer's allocator keeps what is freed for a while, which
        // would hide what rxcore holds: this rxcore gives it back at once.
        if (!SetUpStopped() && testkit::kSanitizedBuild) {
            const char* options = std::getenv("ASAN_OPTIONS");
            setenv("ASAN_OPTIONS", (std::string(options != nullptr ? options : "") + ":quarantine_size_mb=0").c_str(),
                   1);
        }
    }

    // rxcore started with the operator's field book logged in.
    bool StartWithOperator() {
        book = LoggedIn();
        rssBefore = commands_test::RssKb(pid);
        return book != nullptr;
    }

    // The operator logged in again when a page of the app, from its
    // address, replaced its session (a hold that ended before the page
    // came): false when that failed.
    bool OperatorLoggedIn() {
        if (!book->Closed()) {
            return true;
        }
        book = Connect();
        return book && book->Login(ssid, unit.loginPrefix) &&
               book->NextWhere([](const testkit::FieldBookItem& item) { return item.Line().rfind("#devcap", 0) == 0; },
                               60s);
    }

    // The app's pages of a round: 10 and 120 saves, 1000 lines, and the
    // two pages near the bound of a connection that has not logged in.
    std::vector<Page> AppPages(int round) const {
        return {PageOf(appLogin, "FB_P10", round, 10), PageOf(appLogin, "FB_P120", round, 120),
                PageOf(appLogin, "FB_P1000", round, 1000), PageOf(appLogin, "FB_B90", round, 1000, 90),
                PageOf(appLogin, "FB_B120", round, 900, 120)};
    }

    // How many of the page's saves rtk.conf holds, or of its lines ran.
    size_t Stored(const Page& page) const {
        if (page.settings.empty()) {
            return testkit::CountOf(RxcoreLog(), " bt " + page.marker);
        }
        const std::string text = testkit::ReadFile(root.at("/data/misc/korvan/rtk.conf"));
        return static_cast<size_t>(std::ranges::count_if(
            page.settings, [&](const std::string& setting) { return text.find("\n" + setting) != std::string::npos; }));
    }

    // Whether the log names the page's connection, dropped for room.
    bool NamedDropped(const Page& page) const {
        return RxcoreLog().find(std::string(testkit::kSandboxPeerAddress) + " closed leaving " +
                                std::to_string(page.lines + 1) + " lines") != std::string::npos;
    }

    // Whether the log names any connection dropped for room.
    bool OneNamedDropped() const {
        const std::string log = RxcoreLog();
        for (size_t at = log.find(" closed leaving "); at != std::string::npos;
             at = log.find(" closed leaving ", at + 1)) {
            const size_t line = log.rfind('\n', at) + 1;  // npos + 1: the first line
            const std::string_view head(log.data() + line, at - line);
            const size_t connection = head.find("[TextCmd]-");
            if (connection != std::string_view::npos && head.find(": 127.0.0.", connection) != std::string_view::npos) {
                return true;
            }
        }
        return false;
    }

    // The operator's lines hold the command thread; the outsider churns
    // from the hold's start; the app's pages go out one after another. The
    // hold's end is the answer to the operator's line behind it. Once that
    // came, each page is stored whole, or, when it went out after the
    // churn, named as dropped: the pages that were not, as "name: stored of
    // lines".
    std::vector<std::string> RunRound(int round, const Hold& hold, const Churn& churn, const std::vector<Page>& pages,
                                      PagesGo go = PagesGo::kIntoTheChurn) {
        const bool pagesKept = go == PagesGo::kIntoTheChurn;
        if (!OperatorLoggedIn()) {
            ADD_FAILURE() << "the operator's field book did not log in again";
            return {"round " + std::to_string(round) + ": not run"};
        }
        std::string holding;
        for (const std::string& line : hold.lines) {
            holding += Framed(line);
        }
        const auto held = Clock::now();
        EXPECT_TRUE(book->Send(holding + Framed("zzz")));
        if (hold.operatorLeaves) {
            EXPECT_TRUE(testkit::WaitUntil([&] {
                int unsent = -1;
                return ioctl(book->fd(), SIOCOUTQ, &unsent) == 0 && unsent == 0;
            }));
            book->Reset();
        }
        const commands_test::SharedWithForks<Peers> peers;
        {
            std::vector<std::unique_ptr<testkit::ForkedInNamespace>> outsiders;
            for (const std::string& kind : churn.kinds) {
                outsiders.push_back(std::make_unique<testkit::ForkedInNamespace>(pid, [&] {
                    OpenConnectionsFor(&peers->outsiders, server, churn.seconds, {kind, churn.pause}, churn.addresses,
                                       &peers->churnEnds);
                }));
            }
            if (pagesKept) {
                std::this_thread::sleep_for(1s);  // into the churn
            } else {
                if (churn.untilOneIsNamedDropped) {
                    testkit::WaitUntil([&] { return OneNamedDropped(); }, std::chrono::seconds(churn.seconds));
                    peers->churnEnds = true;
                }
                for (const auto& outsider : outsiders) {
                    outsider->Wait();
                }
            }
            for (size_t i = 0; i < pages.size(); ++i) {
                testkit::ForkedInNamespace app(
                    pid, [&] { WritePageAndClose(&peers->pageWritten[i], fieldBook, server, pages[i].bytes); });
                app.Wait();
            }
        }
        const bool holdEnded =
            !hold.operatorLeaves &&
            book->NextWhere([](const testkit::FieldBookItem& item) { return item.Line() == "<zzz NG Unsupported."; },
                            180s)
                .has_value();
        const double holdSeconds = std::chrono::duration<double>(Clock::now() - held).count();
        std::vector<std::string> lost;
        std::vector<std::string> figures;
        for (size_t i = 0; i < pages.size(); ++i) {
            const Page& page = pages[i];
            testkit::WaitUntil([&] { return Stored(page) == page.lines || (!pagesKept && NamedDropped(page)); },
                               page.settings.size() > 120 ? 600s : 60s);
            const std::string figure = page.name + ": " + std::to_string(Stored(page)) + " of " +
                                       std::to_string(page.lines) + (NamedDropped(page) ? ", named dropped" : "") +
                                       (peers->pageWritten[i] ? "" : ", not written whole");
            figures.push_back(figure);
            if (Stored(page) != page.lines && (pagesKept || !NamedDropped(page))) {
                lost.push_back("round " + std::to_string(round) + ": " + figure);
            }
        }
        std::cout << "round " << round << ", " << hold.name << " (" << holdSeconds << " s"
                  << (holdEnded ? "" : ", its end not seen") << "), " << churn.name << " from " << churn.addresses
                  << " addresses: " << peers->outsiders.load() << " outsiders' connections; RSS +"
                  << commands_test::RssKb(pid) - rssBefore << " KiB; " << testing::PrintToString(figures) << "\n";
        // Unless the hold ended before a page came from the operator's
        // address, whose login replaced the operator's session then.
        EXPECT_TRUE(holdEnded || hold.operatorLeaves || book->Closed())
            << hold.name << ": the operator's line behind the hold answered";
        return lost;
    }

    const testkit::SandboxIdentity unit{};
    const std::string ssid = testkit::SandboxSsid(unit);
    const std::string appLogin = "version " + testkit::LoginCode(ssid, unit.loginPrefix);
    const std::string publicLogin = "version " + testkit::LoginCode(ssid);
    const Hold checks{"update checks",
                      std::vector<std::string>(Asked("RX_CLOSED_PAGES_ROUNDS", "all") ? 40 : 10, "upgrade check")};
    const sockaddr_in server = commands_test::Ipv4(testkit::kSandboxWlanAddress, commands_test::kFieldBookPort);
    const sockaddr_in fieldBook = commands_test::Ipv4(testkit::kSandboxPeerAddress, 0);
    std::unique_ptr<testkit::FieldBookClient> book;
    long rssBefore = 0;
};

// While update checks hold the command thread, an outsider churns each kind
// of connection the runs lost the app's pages to: each writes lines
// that can have no effect once it has gone (a wrong login and a query or
// 1200 saves behind it, the public code and a query, the public code
// alone), or that only repeat one another (`lostwifi` with the SSID). The
// app's pages written meanwhile, each closed at once, are kept whole and run
// once the hold ends, and rxcore's memory grows less than 16 MiB.
TEST_F(ClosedPagesSandbox, AnAppsPagesAreKeptWholeBesideAnOutsidersChurnWhileTheCommandThreadIsHeld) {
    ASSERT_TRUE(StartWithOperator()) << RxcoreLog();
    std::string wrongLogin = Framed("version 12345");
    for (int i = 0; i < 1200; ++i) {
        wrongLogin += Framed("debugcmd config FB_OUTSIDER=" + std::to_string(i));
    }
    const std::vector<std::pair<std::string, std::string>> kinds = {
        {"lostwifi with the SSID", Framed("lostwifi " + ssid)},
        {"a wrong login and disk", Framed("version 12345") + Framed("disk")},
        {"the public code and disk", Framed(publicLogin) + Framed("disk")},
        {"the public code alone", Framed(publicLogin)},
        {"a wrong login and 1200 lines", wrongLogin},
    };
    std::vector<std::pair<Hold, Churn>> rounds;
    if (Asked("RX_CLOSED_PAGES_ROUNDS", "all")) {
        // Without a board a switch holds the command thread some 50 ms (a
        // sanitized rxcore's near a second): a hundred hold it while the
        // app's pages go out.
        std::vector<std::string> switches;
        for (int i = 0; i < 50; ++i) {
            switches.emplace_back("mode base auto rtcm3 tcp 10.77.0.2 9000");
            switches.emplace_back("mode rover tcp 10.77.0.2 9000");
        }
        const Hold holds[] = {checks, {"a board reset", {"gnssrst"}}, {"a hundred mode switches", switches}};
        for (const Hold& hold : holds) {
            for (const auto& [name, lines] : kinds) {
                for (const uint32_t addresses : {1U, 56U}) {
                    rounds.push_back({hold, {name, {lines}, addresses}});
                }
            }
        }
    } else {
        Churn all{"every kind at once", {}, 56};
        for (const auto& kind : kinds) {
            all.kinds.push_back(kind.second);
        }
        rounds.push_back({checks, all});
    }
    commands_test::RssPeak rss(pid);
    std::vector<std::string> lost;
    for (size_t r = 0; r < rounds.size(); ++r) {
        const int round = static_cast<int>(r);
        const auto roundLost = RunRound(round, rounds[r].first, rounds[r].second, AppPages(round));
        lost.insert(lost.end(), roundLost.begin(), roundLost.end());
    }
    const long rssGrowth = rss.Stop() - rssBefore;
    std::cout << "RSS " << rssBefore << " KiB, peak +" << rssGrowth << " KiB\n";
    EXPECT_TRUE(lost.empty()) << testing::PrintToString(lost);
    EXPECT_LT(rssGrowth, 16 * 1024) << "KiB";
}

// Logins with the public code, each with 64 KiB of lines behind it that act,
// fill the room of closed connections with the code while the update checks
// of an operator whose link has gone hold the command thread (beside an
// operator logged in they would be refused, as they came): rxcore's memory
// grows less than 16 MiB, a connection dropped for room is named by its
// address, the app's page written after the churn too. Each connection
// waits a little for the one before to be read, which holds its slot
// meanwhile; the churn goes on until one is named dropped, within a hold
// long enough for a busy machine. The kept lines wait for the operator's
// checks, which were sent before them, so the room fills whatever the pace
// of the machine.
TEST_F(ClosedPagesSandbox, TheFieldBookByTheCodeFillsWhatClosedConnectionsKeepWithinTheMemoryGoal) {
    ASSERT_TRUE(StartWithOperator()) << RxcoreLog();
    std::string byTheCode = Framed(publicLogin);
    for (int i = 0; i < 64; ++i) {
        byTheCode += Framed("logcast on bt " + std::string(1000, 'c'));
    }
    commands_test::RssPeak rss(pid);
    const Hold hold{"update checks, the operator gone", std::vector<std::string>(60, "upgrade check"), true};
    const Churn churn{"the field book by the code", {byTheCode}, 56, {0, 5'000'000}, 25, true};
    const auto lost = RunRound(0, hold, churn, {PageOf(appLogin, "FB_P10", 0, 10)}, PagesGo::kAfterIt);
    const long rssGrowth = rss.Stop() - rssBefore;
    std::cout << "RSS " << rssBefore << " KiB, peak +" << rssGrowth << " KiB\n";
    EXPECT_TRUE(lost.empty()) << testing::PrintToString(lost) << ": neither stored nor named";
    EXPECT_LT(rssGrowth, 16 * 1024) << "KiB";
    EXPECT_TRUE(OneNamedDropped()) << "a connection dropped for room is named";
}

}  // namespace
