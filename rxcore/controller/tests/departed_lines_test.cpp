// The command lines of a field book whose peer has gone wait their turn
// behind the live field book's, a few at a time; and a login is judged as
// when it came.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "controller/korvan_rtk.h"
#include "controller_test/controller_probe.h"
#include "controller_test/fake_devices.h"
#include "controller_test/fieldbook_links.h"
#include "iobase/cmd_msg.h"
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
// that has gone has a few of them waiting for the command thread, the live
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
    for (const Share& share : {Share{departed, 4}, Share{book, 32}}) {
        const int id = share.from.connId;
        EXPECT_EQ(share.waiting, static_cast<size_t>(std::ranges::count_if(
                                     items, [id](const auto& msg) { return msg->MsgSrc() == id; })))
            << id;
        EXPECT_EQ(kLines - share.waiting, probe.heldCommandLines(id, share.from.origin)) << id;
    }
}

// A login is judged as when rxcore read its line: one read while another
// field book was logged in is refused, whether its peer is still there
// when it runs or not, and the lines behind it with it; one read while
// none was lets its own lines run, though its peer has gone and another
// has logged in since.
struct Arrival {
    const char* name;
    bool bookFirst;      // the field book logs in before the other's page is read
    bool otherLeaves;    // the other's peer goes before its page runs (else the field book's)
    bool reset;          // it goes by a reset, else by a close in order
    bool otherLinesRun;  // the other's save runs
};

class LoginAsItCame : public FieldBooksLines, public testing::WithParamInterface<Arrival> {};

TEST_P(LoginAsItCame, DecidesWhetherItsLinesRun) {
    const Arrival& c = GetParam();
    const auto book = links.Connect(3);
    const auto other = links.Connect(4);
    if (c.bookFirst) {
        ASSERT_TRUE(links.Login(book.connId));
    }
    ASSERT_TRUE(other.peer->Send("version " + FieldBookLinks::Code() + "\r\nlogcast on bt\r\n"));
    ASSERT_TRUE(testkit::WaitUntil([&] { return Placed(other) == 2; }));
    if (!c.bookFirst) {
        ASSERT_TRUE(links.Login(book.connId));
    }
    const auto& leaving = c.otherLeaves ? other : book;
    c.reset ? leaving.peer->Reset() : leaving.peer->Close();
    ASSERT_TRUE(testkit::WaitUntil([&] { return !links.manager()->IsClientExist(leaving.connId); }));
    probe.rtkdataReport() = 0;
    RunCommands();
    EXPECT_EQ(c.otherLinesRun ? 1 : 0, probe.rtkdataReport().load());
}

INSTANTIATE_TEST_SUITE_P(Departed, LoginAsItCame,
                         testing::Values(Arrival{"BesideTheFieldBookThenReset", true, true, true, false},
                                         Arrival{"BesideTheFieldBookThenClosed", true, true, false, false},
                                         Arrival{"BesideTheFieldBookThatLeavesBeforeItRuns", true, false, true, false},
                                         Arrival{"BeforeTheFieldBookThenReset", false, true, true, true}),
                         [](const testing::TestParamInfo<Arrival>& info) { return std::string(info.param.name); });

}  // namespace
