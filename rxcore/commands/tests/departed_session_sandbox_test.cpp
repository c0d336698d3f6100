// Field books that leave while their page still runs, in rxcore in the
// sandbox: sessions log in with the public code, write a long page and
// close, and the operator's app comes after them. A session whose peer has
// gone holds nothing the operator needs: the operator logs in at its first
// try while the sessions' lines still run, as theirs, and its pages are
// stored whole.

#include <gtest/gtest.h>
#include <linux/sockios.h>
#include <sys/ioctl.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "fieldbook_sandbox.h"
#include "taskkit/gcc12_string_warnings.h"
#include "testkit/output_capture.h"

using namespace std::chrono_literals;

namespace {

using Clock = std::chrono::steady_clock;
using commands_test::FieldBookSandbox;
using commands_test::Framed;
using testkit::FieldBookClient;
using testkit::FieldBookItem;

// A count from the environment, for runs made by hand; the default else.
int FromEnvironment(const char* name, int otherwise) {
    const char* text = std::getenv(name);
    return text != nullptr && *text != '\0' && std::atoi(text) >= 0 ? std::atoi(text) : otherwise;
}

// What a session writes: its login, saves of one setting, each with the
// next value, mask queries, whose answer goes to every logged-in client, and
// a last save. The queries, short lines each counted with what a line
// costs, make the page more than a connection may keep of lines waiting,
// while its text fits in the socket: its rest waits there after it has
// gone, while the saves in front run. A page as an app writes it does that
// with some 12,000 saves alone (RX_DEPARTED_SAVES=12000
// RX_DEPARTED_QUERIES=0, every session's page alike).
RX_GCC12_STRING_WARNINGS_OFF
struct SessionPage {
    int saves = FromEnvironment("RX_DEPARTED_SAVES", 100);
    int queries = FromEnvironment("RX_DEPARTED_QUERIES", 13000);

    static std::string Key(int session) { return "FB_DEPARTED" + std::to_string(session); }
    static std::string Value(int session, int save) {
        return "s" + std::to_string(session) + "v" + std::to_string(save);
    }
    // The value of the page's last line.
    std::string Last(int session) const { return Value(session, saves); }

    // A short page has no queries.
    std::string Text(int session, const std::string& login, bool shortPage) const {
        const auto save = [&](int i) { return Framed("debugcmd config " + Key(session) + "=" + Value(session, i)); };
        std::string text = Framed(login);
        for (int i = 0; i < saves; ++i) {
            text += save(i);
        }
        for (int q = 0; q < (shortPage ? 0 : queries); ++q) {
            text += Framed("mask");
        }
        return text + save(saves);
    }
};
RX_GCC12_STRING_WARNINGS_ON

// The sessions: the first from an address of its own, the others from the
// operator's, as a field book that comes back (a live session from there
// would be closed as one it replaces). The last, whose page is short,
// leaves the two before it still running when the operator comes.
struct SessionRow {
    const char* address;
    bool shortPage;
};
const SessionRow kSessionRows[] = {
    {"127.0.0.1", false}, {testkit::kSandboxPeerAddress, false}, {testkit::kSandboxPeerAddress, true}};
constexpr int kSessions = static_cast<int>(std::size(kSessionRows));

// What the operator's app writes once logged in: pages of saves, each once
// the one before is answered.
constexpr int kOperatorPages[] = {120, 1000, 300};

// The connection ids of the logins rxcore's log tells from `from` to `to`,
// in their order.
std::vector<std::string> LoginsBetween(const std::string& log, size_t from, size_t to) {
    std::vector<std::string> ids;
    constexpr std::string_view kLogin = "] authenticated: 1, peer: ";
    for (size_t at = log.find(kLogin, from); at < to; at = log.find(kLogin, at + 1)) {
        const size_t open = log.rfind('[', at);
        ids.push_back(log.substr(open + 1, at - open - 1));
    }
    return ids;
}

// How many connections ended, as rxcore's log tells, after the last login
// from the address, that login's own connection aside.
size_t EndedAfterTheLastLoginFrom(const std::string& log, const std::string& address) {
    const size_t login = log.rfind("authenticated: 1, peer: " + address + "\n");
    const size_t idEnd = log.rfind("] authenticated", login);
    const size_t idBegin = log.rfind('[', idEnd);
    if (login == std::string::npos || idEnd == std::string::npos || idBegin == std::string::npos) {
        return 0;
    }
    const std::string own = "receive client Close callback: " + log.substr(idBegin + 1, idEnd - idBegin - 1) + "\n";
    constexpr std::string_view kEnd = "receive client Close callback: ";
    size_t ended = 0;
    for (size_t at = log.find(kEnd, login); at != std::string::npos; at = log.find(kEnd, at + 1)) {
        ended += log.compare(at, own.size(), own) != 0 ? 1 : 0;
    }
    return ended;
}

// Whether a line holding the text ran after the last login from the address,
// as rxcore's log orders them.
bool RanAfterTheLastLoginFrom(const std::string& log, const std::string& address, const std::string& text) {
    const size_t login = log.rfind("authenticated: 1, peer: " + address + "\n");
    return login != std::string::npos && log.find(text, login) != std::string::npos;
}

class DepartedSessions : public FieldBookSandbox {
protected:
    // The value rtk.conf holds for the key (a line "key=value comment"),
    // empty without one.
    std::string Stored(const std::string& key) const {
        const std::string text = testkit::ReadFile(root.at("/data/misc/korvan/rtk.conf"));
        const size_t at = text.find("\n" + key + "=");
        if (at == std::string::npos) {
            return {};
        }
        const size_t begin = at + key.size() + 2;
        return text.substr(begin, text.find_first_of(" \n", begin) - begin);
    }

    // A session: connects, writes its page in one write, and once rxcore's
    // kernel holds all of it closes, reading nothing (its kernel resets the
    // connection for the answers left unread). Whether the page went out
    // whole within the time-out.
    bool Session(const std::string& from, const std::string& page) const {
        const auto session = Connect(from);
        const auto allTaken = [&] {
            int unsent = -1;
            return ioctl(session->fd(), SIOCOUTQ, &unsent) == 0 && unsent == 0;
        };
        return session && commands_test::SendWithin(session->fd(), page, 60s) && testkit::WaitUntil(allTaken, 60s);
    }

    // What came back for a page of the operator's.
    struct PageAnswers {
        size_t answered = 0;
        std::vector<std::string> refused;
        size_t maskReports = 0;  // answers to a query the operator never sent
        int stored = 0;
    };

    static std::string OperatorKey(size_t page, int save) {
        return "FB_OPERATOR" + std::to_string(page) + "_" + std::to_string(save);
    }

    // Writes a page of saves and reads until every line is answered, each
    // answer within the time given.
    PageAnswers WritePage(FieldBookClient& app, size_t page, std::chrono::milliseconds each) const {
        const std::string value = "p" + std::to_string(page);
        std::string text;
        for (int i = 0; i < kOperatorPages[page]; ++i) {
            text += Framed("debugcmd config " + OperatorKey(page, i) + "=" + value);
        }
        PageAnswers answers;
        if (!app.Send(text)) {
            return answers;
        }
        while (answers.answered < static_cast<size_t>(kOperatorPages[page])) {
            const auto item = app.NextWhere(std::not_fn(testkit::IsBoardData), each);
            if (!item) {
                break;
            }
            const std::string line = item->Line();
            answers.maskReports += line.starts_with("#mask") ? 1 : 0;
            if (item->kind == FieldBookItem::Kind::kAck) {
                ++answers.answered;
                if (line != "<debugcmd-config OK") {
                    answers.refused.push_back(line);
                }
            }
        }
        for (int i = 0; i < kOperatorPages[page]; ++i) {
            answers.stored += Stored(OperatorKey(page, i)) == value ? 1 : 0;
        }
        return answers;
    }
};

// Three sessions log in with the public code, write their page and close,
// each half a second after the one before; the operator's app connects as
// the last has gone, logs in with its own code and writes its pages. The
// operator is logged in at its first try, while a session's lines still
// run (rxcore's log has its login before that session's end); the sessions
// are another field book, whose lines, sent first, go before the
// operator's only within a bound: its first page is stored within 5 s of
// its login; its pages are stored and
// answered whole, with no report a session's query asked for; no session
// is closed as one a later login replaces; every session's page runs to its
// last line, or what of it waited past what closed connections may keep, or
// past the bound the operator's lines wait for another field book's, is
// dropped, told in the log.
TEST_F(DepartedSessions, LeaveTheOperatorLoggedInAndItsPagesStored) {
    const SessionPage page;
    const testkit::SandboxIdentity unit;
    const std::string ssid = testkit::SandboxSsid(unit);
    const auto began = Clock::now();
    ASSERT_TRUE(Start()) << testkit::ReadFile(output / "rxcore.txt");
    const auto started = Clock::now();
    const size_t sessionsStart = RxcoreLog().size();
    bool whole[kSessions] = {};
    for (int s = 0; s < kSessions; ++s) {
        if (s > 0) {
            std::this_thread::sleep_for(500ms);
        }
        const SessionRow& row = kSessionRows[s];
        whole[s] = Session(row.address, page.Text(s, "version " + testkit::LoginCode(ssid), row.shortPage));
    }

    const size_t operatorStart = RxcoreLog().size();
    const auto connected = Clock::now();
    const auto app = Connect();
    ASSERT_TRUE(app);
    ASSERT_TRUE(app->Login(ssid, unit.loginPrefix));
    const auto login =
        app->NextWhere([](const FieldBookItem& item) { return item.Line().starts_with("<version"); }, 60s);
    const double loginMs = std::chrono::duration<double, std::milli>(Clock::now() - connected).count();
    const std::string loginAnswer = login ? login->Line() : "(nothing)";
    // The operator's saves run once the sessions' saves, sent before them,
    // have run: some 20 ms a save for a run made by hand with many.
    const auto sessionsSaves = std::chrono::duration_cast<std::chrono::milliseconds>(kSessions * page.saves * 20ms);
    std::vector<PageAnswers> pages;
    for (size_t p = 0; p < std::size(kOperatorPages); ++p) {
        pages.push_back(WritePage(*app, p, 60s + sessionsSaves));
    }
    const auto paged = Clock::now();

    // Each session's page: run to its last line, or its lines dropped and
    // told: past what closed connections may keep, named by the id its login
    // had; or once the operator's lines had waited for them past the bound,
    // named by its address, which may come before its login ran (each such
    // line tells of one session of the address).
    std::string log = RxcoreLog();
    std::vector<std::string> sessionIds = LoginsBetween(log, sessionsStart, operatorStart);
    sessionIds.resize(kSessions);
    const auto outcomesNow = [&] {
        std::vector<std::string> outcomes;
        std::set<size_t> toldOf;  // the lines of drops by address taken
        for (int s = 0; s < kSessions; ++s) {
            const std::string stored = Stored(SessionPage::Key(s));
            const std::string& id = sessionIds[static_cast<size_t>(s)];
            const size_t pooled = id.empty() ? std::string::npos : log.find("[TextCmd]-" + id + ": closed leaving ");
            size_t byAddress = std::string::npos;
            const std::string gone = ": " + std::string(kSessionRows[s].address) + " has gone leaving ";
            for (size_t at = log.find(gone); at != std::string::npos && byAddress == std::string::npos;
                 at = log.find(gone, at + 1)) {
                byAddress = toldOf.insert(at).second ? at : std::string::npos;
            }
            const size_t told = pooled != std::string::npos ? pooled : byAddress;
            const size_t line = told != std::string::npos ? log.rfind("[TextCmd]-", told) : std::string::npos;
            outcomes.push_back(stored == page.Last(s)      ? "whole"
                               : line != std::string::npos ? "dropped, told: " +
                                                                 log.substr(line, log.find(" lines", told) - line)
                                                           : "last stored " + stored);
        }
        return outcomes;
    };
    const auto outcome = [&](int s) { return outcomesNow()[static_cast<size_t>(s)]; };
    const auto settled = [&] {
        for (int s = 0; s < kSessions; ++s) {
            if (outcome(s).starts_with("last stored")) {
                return false;
            }
        }
        return true;
    };
    // Some 20 ms a save, beyond the time the queries take, for a run made by
    // hand with many.
    const auto settleTime = 120s + kSessions * page.saves * 20ms;
    for (const auto deadline = Clock::now() + settleTime; !settled() && Clock::now() < deadline;) {
        std::this_thread::sleep_for(500ms);
        log = RxcoreLog();
    }
    const auto seconds = [](Clock::duration d) { return std::chrono::duration<double>(d).count(); };
    std::cout << "rxcore started in " << seconds(started - began) << " s, sessions written in "
              << seconds(connected - started) << " s, the operator's pages in " << seconds(paged - connected)
              << " s, the sessions' pages settled " << seconds(Clock::now() - paged) << " s later\n";
    std::vector<std::string> outcomes;
    for (int s = 0; s < kSessions; ++s) {
        outcomes.push_back(outcome(s));
    }
    const size_t endedAfter = EndedAfterTheLastLoginFrom(log, testkit::kSandboxPeerAddress);
    // A session's last save, its page's end, or the drop of what of it had
    // not run when the operator's lines had waited for it long enough.
    bool ranAfter = false;
    for (int s = 0; s < kSessions; ++s) {
        ranAfter = ranAfter ||
                   RanAfterTheLastLoginFrom(log, testkit::kSandboxPeerAddress,
                                            "debugcmd config " + SessionPage::Key(s) + "=" + page.Last(s)) ||
                   RanAfterTheLastLoginFrom(log, testkit::kSandboxPeerAddress,
                                            std::string(kSessionRows[s].address) + " has gone leaving ");
    }
    // The sessions, of the public code, are another field book: the
    // operator's first page is stored within 5 s of its login, as rxcore's
    // log times them, while their lines still wait.
    // The millisecond of the day of the last line holding the text; -1
    // without one.
    const auto loggedAt = [&](const std::string& text) {
        const size_t at = log.rfind(text);
        return at == std::string::npos
                   ? -1LL
                   : commands_test::LogMillisecondOfDay(log.substr(log.rfind('\n', at) + 1)).value_or(-1);
    };
    const long long loginAt = loggedAt(std::string("authenticated: 1, peer: ") + testkit::kSandboxPeerAddress + "\n");
    const long long firstPageAt = loggedAt("debugcmd config " + OperatorKey(0, kOperatorPages[0] - 1) + "=");
    constexpr long long kDay = 24LL * 3600 * 1000;
    const long long firstPageMs = loginAt >= 0 && firstPageAt >= 0 ? (firstPageAt - loginAt + kDay) % kDay : -1;
    const std::string sessionsLog = log.substr(sessionsStart);
    std::cout << kSessions << " sessions of " << page.saves + 1 << " saves and " << page.queries
              << " queries (the last without): pages sent whole " << whole[0] << whole[1] << whole[2] << ", "
              << testing::PrintToString(outcomes) << "; the operator's login answered " << loginAnswer << " " << loginMs
              << " ms after its connect, " << endedAfter << " sessions ended after it; its pages " << pages[0].stored
              << " of 120, " << pages[1].stored << " of 1000, " << pages[2].stored << " of 300 stored; "
              << testkit::CountOf(sessionsLog, "More than one device") << " logins refused for another, "
              << testkit::CountOf(sessionsLog, "reconnect, close old")
              << " sessions closed as replaced; its first page stored "
              << (firstPageMs >= 0 ? std::to_string(firstPageMs) + " ms" : std::string("never")) << " after its login\n";

    for (int s = 0; s < kSessions; ++s) {
        EXPECT_TRUE(whole[s]) << "session " << s << "'s page went out whole before it closed";
        EXPECT_FALSE(outcomes[static_cast<size_t>(s)].starts_with("last stored"))
            << "session " << s << ": " << outcomes[static_cast<size_t>(s)];
    }
    EXPECT_EQ(0U, testkit::CountOf(sessionsLog, "reconnect, close old"));
    EXPECT_EQ("<version-" + testkit::LoginCode(ssid, unit.loginPrefix) + " OK", loginAnswer);
    EXPECT_TRUE(ranAfter) << "the operator logged in while a session's lines still waited";
    EXPECT_TRUE(firstPageMs >= 0 && firstPageMs <= 5000) << "the operator's first page waited for the sessions' lines";
    for (size_t p = 0; p < std::size(kOperatorPages); ++p) {
        SCOPED_TRACE("the operator's page of " + std::to_string(kOperatorPages[p]));
        EXPECT_EQ(kOperatorPages[p], pages[p].stored);
        EXPECT_EQ(static_cast<size_t>(kOperatorPages[p]), pages[p].answered);
        EXPECT_EQ(std::vector<std::string>{}, pages[p].refused);
        EXPECT_EQ(0U, pages[p].maskReports) << "a session's query answered to the operator";
    }
}

}  // namespace
