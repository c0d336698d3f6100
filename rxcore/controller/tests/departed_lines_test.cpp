// The command lines of a field book whose peer has gone wait their turn
// behind the live field book's, one at a time; what the field books with
// the code send acts in the order they sent it, across their connections;
// and a login is judged as when it came.

#include <gtest/gtest.h>
#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "controller/korvan_rtk.h"
#include "controller_test/controller_probe.h"
#include "controller_test/fake_devices.h"
#include "controller_test/fieldbook_links.h"
#include "iobase/cmd_msg.h"
#include "testkit/output_capture.h"
#include "testkit/wait_until.h"

namespace {

using controller_test::FieldBookLinks;

std::shared_ptr<CCmdMsg> CommandLine(const FieldBookLinks::Client& from, const std::string& text) {
    const std::string line = text + "\r\n";
    auto msg = std::make_shared<CCmdMsg>(CMD_TEXT, 0, line.data(), static_cast<int>(line.size()), DEVT_BLUE,
                                         from.connId);
    msg->SetOrigin(from.origin);
    return msg;
}

std::string Lines(const std::string& line, size_t count) {
    std::string lines;
    for (size_t i = 0; i < count; ++i) {
        lines += line + "\r\n";
    }
    return lines;
}

// Whether the peer's kernel has had all it sent taken.
bool AllSent(const testkit::FieldBookClient& peer) {
    return testkit::WaitUntil([&] {
        int unsent = -1;
        return ioctl(peer.fd(), SIOCOUTQ, &unsent) == 0 && unsent == 0;
    });
}

class FieldBooksLines : public testing::Test {
protected:
    FieldBooksLines() {
        probe.InitThreadNameMap();
        links.AttachTo(probe);
    }

    // Lines placed for the connection, waiting in the queue or held.
    size_t Placed(const FieldBookLinks::Client& from) {
        const auto items = probe.cmdQueueItems();
        return static_cast<size_t>(std::ranges::count_if(
                   items,
                   [&](const auto& msg) { return msg->MsgSrc() == from.connId && msg->Origin() == from.origin; })) +
               probe.heldCommandLines(from.connId, from.origin);
    }

    // Runs the commands as "CmdProc" does until none waits and `done` holds:
    // the lines taken, in order, each with the connection it came from.
    std::vector<std::pair<uint64_t, std::string>> RunCommands(const std::function<bool()>& done = [] { return true; }) {
        std::vector<std::pair<uint64_t, std::string>> ran;
        testkit::WaitUntil([&] {
            while (const auto msg = probe.takeCommand()) {
                const Cmd_t* cmd = msg->GetCmd();
                ran.emplace_back(msg->Origin(), std::string(cmd->payload, static_cast<size_t>(cmd->size)));
                probe.cmdHandler(msg);
            }
            return done() && probe.cmdQueueItems().empty();
        });
        return ran;
    }

    CKorvanRTK controller{std::make_unique<controller_test::FakeFactory>()};
    ControllerProbe probe{controller};
    FieldBookLinks links{controller};
};

using DepartedLines = FieldBooksLines;

// A logged-in field book resets its connection while lines of its own still
// wait in its socket, and the next logs in: each sends 60 lines. The one
// that has gone has one of them waiting for the command thread, the live
// one its full share; the rest of each is held in order.
TEST_F(DepartedLines, WaitTheirTurnBehindTheLiveFieldBooksLines) {
    const auto departed = links.Connect(2);
    ASSERT_TRUE(links.Login(departed.connId));
    links.manager()->FindClient(departed.connId)->SetReading(false);  // what it sent waits in its socket
    departed.peer->Reset();
    ASSERT_TRUE(testkit::WaitUntil([&] { return links.manager()->FindClient(departed.connId)->PeerGone(); }));
    const auto book = links.Connect(3);
    ASSERT_TRUE(links.Login(book.connId));

    constexpr size_t kLines = 60;
    for (size_t i = 0; i < kLines; ++i) {
        for (const FieldBookLinks::Client* from : {&departed, &book}) {
            ASSERT_EQ(0, controller.SendCmdNB(CommandLine(*from, "zzz " + std::to_string(i))));
        }
    }
    const auto items = probe.cmdQueueItems();
    struct Share {
        const FieldBookLinks::Client& from;
        size_t waiting;
    };
    for (const Share& share : {Share{departed, 1}, Share{book, 32}}) {
        const int id = share.from.connId;
        EXPECT_EQ(share.waiting, static_cast<size_t>(std::ranges::count_if(
                                     items, [id](const auto& msg) { return msg->MsgSrc() == id; })))
            << id;
        EXPECT_EQ(kLines - share.waiting, probe.heldCommandLines(id, share.from.origin)) << id;
    }
}

// How the app's first connection ends while its page has yet to run, and
// where it comes back from.
struct LostLink {
    const char* name;
    bool loggedIn;  // a session logged in before its page, else a page with its login first
    size_t saves;   // of its page
    bool reset;     // it goes by a reset, else by a close in order
    int backFrom;   // the host of the app's next connection (the first's is 2)
};

class PageAfterAReconnect : public FieldBooksLines, public testing::WithParamInterface<LostLink> {};

// The app writes a page of saves while the command thread is busy and
// loses its link; it comes back, logs in and writes a query and 40 saves
// of the same setting at another value. Every line of the first page acts
// before the first save of the second, so the later value stands, though
// the first page's lines still wait in its socket past what it may hold:
// the second's login and the query in front of its saves run at once, and
// while its saves wait the first's lines drain, one in the queue at a time
// as each runs, so that a newcomer's login waits behind no more.
TEST_P(PageAfterAReconnect, ActsAfterEveryLineOfThePageBefore) {
    const LostLink& c = GetParam();
    const std::string login = "version " + FieldBookLinks::Code();
    const auto first = links.Connect(2);
    const auto firstClient = links.manager()->FindClient(first.connId);
    if (c.loggedIn) {
        ASSERT_TRUE(links.Login(first.connId));
    }
    ASSERT_TRUE(first.peer->Send((c.loggedIn ? "" : login + "\r\n") + Lines("logcast off bt", c.saves)));
    ASSERT_TRUE(AllSent(*first.peer));
    // Read until it holds its page, or as much of it as it may hold.
    for (size_t before = 0; before != Placed(first) || before == 0;) {
        before = Placed(first);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    c.reset ? first.peer->Reset() : first.peer->Close();
    ASSERT_TRUE(
        testkit::WaitUntil([&] { return !links.manager()->IsClientExist(first.connId) || firstClient->PeerGone(); }));

    const auto again = links.Connect(c.backFrom);
    testkit::OutputCapture console(STDOUT_FILENO);
    ASSERT_TRUE(again.peer->Send(login + "\r\nzzz ask\r\n" + Lines("logcast on bt", 40)));
    ASSERT_TRUE(testkit::WaitUntil([&] { return Placed(again) == 42; }));
    EXPECT_TRUE(console.WaitFor("[TextCmd]-" + std::to_string(again.connId) +
                                ": its lines that act wait for those of [TextCmd]-" + std::to_string(first.connId)))
        << "the log names the connection whose lines go first";
    console.Take();
    const auto inQueue = [&](const FieldBookLinks::Client& from) {
        return std::ranges::count_if(probe.cmdQueueItems(),
                                     [&](const auto& msg) { return msg->Origin() == from.origin; });
    };
    EXPECT_EQ(2, inQueue(again)) << "its login and query go on; its saves wait";
    probe.rtkdataReport() = 0;

    // The first take moves the first page's next line on.
    const auto taken = probe.takeCommand();
    ASSERT_TRUE(taken);
    EXPECT_EQ(1, inQueue(first)) << "the departed page's lines go one at a time";
    probe.cmdHandler(taken);
    const auto ran = RunCommands([&] { return !links.manager()->IsClientExist(first.connId); });
    const auto save = [&](const auto& line) {
        return line.first == again.origin && line.second == "logcast on bt\r\n";
    };
    const auto firstSave = std::ranges::find_if(ran, save);
    EXPECT_EQ(0, std::count_if(firstSave, ran.end(), [&](const auto& line) { return line.first == first.origin; }))
        << "lines of the first page ran after a save of the second";
    EXPECT_EQ(static_cast<long>(c.saves + (c.loggedIn ? 0 : 1)) - (taken->Origin() == first.origin ? 1 : 0),
              std::ranges::count_if(ran, [&](const auto& line) { return line.first == first.origin; }))
        << "every line of the first page ran";
    EXPECT_EQ(40, std::ranges::count_if(ran, save));
    EXPECT_EQ(1, probe.rtkdataReport().load()) << "the later value stands";
    EXPECT_TRUE(links.manager()->IsAuthed(again.connId));
}

INSTANTIATE_TEST_SUITE_P(
    Departed, PageAfterAReconnect,
    testing::Values(LostLink{"ASessionResetBackFromAnotherAddress", true, 60, true, 3},
                    LostLink{"ASessionClosedBackFromItsAddress", true, 60, false, 2},
                    LostLink{"APageClosedAtOnceBehindItsLoginBackFromAnotherAddress", false, 60, false, 3},
                    // Past the 256 KiB a connection that has not logged in may hold.
                    LostLink{"APageLongerThanItMayHoldResetBackFromItsAddress", false, 2000, true, 2}),
    [](const testing::TestParamInfo<LostLink>& info) { return std::string(info.param.name); });

// The logged-in field book never waits for a page with the code that came
// after it (from its own address, whose login would take its place): its
// save runs at once.
TEST_F(DepartedLines, NeverWaitForTheLinesOfAConnectionThatCameAfter) {
    const auto book = links.Connect(2);
    ASSERT_EQ(0, controller.SendCmdNB(CommandLine(book, "version " + FieldBookLinks::Code())));
    RunCommands();
    ASSERT_TRUE(links.manager()->IsAuthed(book.connId));
    const auto page = links.Connect(2);
    page.peer->Send("version " + FieldBookLinks::Code() + "\r\n" + Lines("logcast off bt", 60));
    ASSERT_TRUE(testkit::WaitUntil([&] { return Placed(page) == 61; }));
    ASSERT_EQ(0, controller.SendCmdNB(CommandLine(book, "logcast on bt")));
    EXPECT_EQ(0U, probe.heldCommandLines(book.connId, book.origin));
}

// A login is judged as when rxcore read its line: one read while another
// field book was logged in, or its login with a right code waited to run,
// is refused, whether its peer is still there when it runs or not, and the
// lines behind it with it; one read while none was lets its own lines run,
// though its peer has gone and another has logged in since.
enum class BookLogin {
    kRanBefore,      // the field book's login ran before the other's page was read
    kWaitingBefore,  // it was read before, and waits to run
    kAfter,          // it came after the other's page was read
};

struct Arrival {
    const char* name;
    BookLogin book;
    bool otherLeaves;    // the other's peer goes before its page runs (else the field book's)
    bool reset;          // it goes by a reset, else by a close in order
    bool otherLinesRun;  // the other's save runs
};

class LoginAsItCame : public FieldBooksLines, public testing::WithParamInterface<Arrival> {};

TEST_P(LoginAsItCame, DecidesWhetherItsLinesRun) {
    const Arrival& c = GetParam();
    const auto book = links.Connect(3);
    const auto other = links.Connect(4);
    if (c.book == BookLogin::kRanBefore) {
        ASSERT_TRUE(links.Login(book.connId));
    } else if (c.book == BookLogin::kWaitingBefore) {
        ASSERT_EQ(0, controller.SendCmdNB(CommandLine(book, "version " + FieldBookLinks::Code())));
    }
    ASSERT_TRUE(other.peer->Send("version " + FieldBookLinks::Code() + "\r\nlogcast on bt\r\n"));
    ASSERT_TRUE(testkit::WaitUntil([&] { return Placed(other) == 2; }));
    if (c.book == BookLogin::kAfter) {
        ASSERT_TRUE(links.Login(book.connId));
    }
    const auto& leaving = c.otherLeaves ? other : book;
    c.reset ? leaving.peer->Reset() : leaving.peer->Close();
    ASSERT_TRUE(testkit::WaitUntil([&] { return !links.manager()->IsClientExist(leaving.connId); }));
    probe.rtkdataReport() = 0;
    RunCommands();
    EXPECT_EQ(c.otherLinesRun ? 1 : 0, probe.rtkdataReport().load());
}

INSTANTIATE_TEST_SUITE_P(
    Departed, LoginAsItCame,
    testing::Values(Arrival{"BesideTheFieldBookThenReset", BookLogin::kRanBefore, true, true, false},
                    Arrival{"BesideTheFieldBookThenClosed", BookLogin::kRanBefore, true, false, false},
                    Arrival{"BesideTheFieldBookThatLeavesBeforeItRuns", BookLogin::kRanBefore, false, true, false},
                    Arrival{"BesideAFieldBooksLoginWaitingThenReset", BookLogin::kWaitingBefore, true, true, false},
                    Arrival{"BesideAFieldBooksLoginWaitingThenClosed", BookLogin::kWaitingBefore, true, false, false},
                    Arrival{"BeforeTheFieldBookThenReset", BookLogin::kAfter, true, true, true}),
    [](const testing::TestParamInfo<Arrival>& info) { return std::string(info.param.name); });

using OtherFieldBooks = FieldBooksLines;

// A stranger logs in with the plain code, anyone's, writes 60 saves and
// resets while they wait in its socket; the operator's app logs in with its
// own code and writes 40 saves of the same setting in one write. What the
// stranger left, sent first, runs first, within the bound from the app's
// login, or is dropped and named in the log; nothing of it runs after the
// app's first save, which, and every one of the app's, stands: the app's
// saves run one after another; the log names the stranger as the
// connection whose lines go first.
TEST_F(OtherFieldBooks, LeftLinesRunBeforeTheLiveOnesOrNever) {
    const auto stranger = links.Connect(4);
    ASSERT_TRUE(links.Login(stranger.connId, FieldBookLinks::PlainCode()));
    const auto strangerClient = links.manager()->FindClient(stranger.connId);
    strangerClient->SetReading(false);  // what it sent waits in its socket
    ASSERT_TRUE(stranger.peer->Send(Lines("logcast off bt", 60)));
    ASSERT_TRUE(AllSent(*stranger.peer));
    stranger.peer->Reset();
    ASSERT_TRUE(testkit::WaitUntil([&] { return strangerClient->PeerGone(); }));
    strangerClient->SetReading(true);
    ASSERT_TRUE(testkit::WaitUntil([&] { return Placed(stranger) == 60; }));

    testkit::OutputCapture console(STDOUT_FILENO);
    const auto app = links.Connect(3);
    ASSERT_TRUE(app.peer->Send("version " + FieldBookLinks::Code() + "\r\n" + Lines("logcast on bt", 40)));
    ASSERT_TRUE(testkit::WaitUntil([&] { return Placed(app) == 41; }));
    const auto ran = RunCommands([&] { return !links.manager()->IsClientExist(stranger.connId); });
    const auto appSave = [&](const auto& line) {
        return line.first == app.origin && line.second == "logcast on bt\r\n";
    };
    const auto ofTheStranger = [&](const auto& line) { return line.first == stranger.origin; };
    const auto firstSave = std::ranges::find_if(ran, appSave);
    const std::string log = console.Take();
    const long strangersRan = std::ranges::count_if(ran, ofTheStranger);
    const std::string dropped = "[TextCmd]-" + std::to_string(stranger.connId) + ": 127.0.0.4 has gone leaving " +
                                std::to_string(60 - strangersRan) + " lines that have not run";
    std::cout << strangersRan << " of the stranger's 60 lines ran\n";
    EXPECT_EQ(40, std::ranges::count_if(ran, appSave));
    EXPECT_EQ(0, std::count_if(firstSave, ran.end(), ofTheStranger)) << "none of the stranger's after the app's";
    EXPECT_TRUE(strangersRan == 60 || log.find(dropped) != std::string::npos) << "what did not run named dropped";
    EXPECT_EQ(1, probe.rtkdataReport().load()) << "the app's value stands";
    EXPECT_TRUE(log.find("[TextCmd]-" + std::to_string(app.connId) + ": its lines that act wait for those of [TextCmd]-" +
                         std::to_string(stranger.connId)) != std::string::npos)
        << "the log names the connection whose lines go first";
}

// Two pages, each a login with a right code and 40 saves of one setting,
// written and closed at once from two addresses: the one whose connection
// began later is read first. Both are let in, each logged in as it was
// read, none logged in before; they never mix: the lines of the one whose
// login came first all act before the other's, whether their codes are
// one field book's or two.
TEST_F(OtherFieldBooks, TwoPagesLeftAtOnceNeverMix) {
    const struct {
        const char* name;
        std::string firstCode;
        std::string secondCode;
    } cases[] = {{"one field book", FieldBookLinks::Code(), FieldBookLinks::Code()},
                 {"two field books", FieldBookLinks::PlainCode(), FieldBookLinks::Code()}};
    int host = 2;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto later = links.Connect(host++);
        const auto earlier = links.Connect(host++);
        // The page of the connection that began later comes first.
        const struct {
            const FieldBookLinks::Client& from;
            const std::string& code;
            const char* save;
        } pages[] = {{earlier, c.firstCode, "logcast off bt"}, {later, c.secondCode, "logcast on bt"}};
        for (const auto& page : pages) {
            ASSERT_TRUE(page.from.peer->Send("version " + page.code + "\r\n" + Lines(page.save, 40)));
            ASSERT_TRUE(AllSent(*page.from.peer));
            page.from.peer->Close();
            ASSERT_TRUE(testkit::WaitUntil([&] { return Placed(page.from) == 41; }));
        }
        const auto ran = RunCommands([&] {
            return !links.manager()->IsClientExist(earlier.connId) && !links.manager()->IsClientExist(later.connId);
        });
        const auto ofLater = [&](const auto& line) { return line.first == later.origin; };
        const auto firstSaveOfLater = std::ranges::find(ran, std::pair(later.origin, std::string("logcast on bt\r\n")));
        EXPECT_EQ(0, std::count_if(firstSaveOfLater, ran.end(),
                                   [&](const auto& line) { return line.first == earlier.origin; }))
            << "a line of the page that came first ran after a save of the other";
        EXPECT_EQ(41, std::ranges::count_if(ran, ofLater));
        EXPECT_EQ(1, probe.rtkdataReport().load()) << "the page that came last stands whole";
    }
}

}  // namespace
