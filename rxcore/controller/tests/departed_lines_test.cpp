// The command lines of a field book whose peer has gone wait their turn
// behind the live field book's, a few at a time.

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>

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

// A logged-in field book resets its connection while lines of its own still
// wait in its socket, and the next logs in: each sends 60 lines. The one
// that has gone has a few of them waiting for the command thread, the live
// one its full share; the rest of each is held in order.
TEST(DepartedLines, WaitTheirTurnBehindTheLiveFieldBooksLines) {
    CKorvanRTK controller{std::make_unique<controller_test::FakeFactory>()};
    ControllerProbe probe{controller};
    probe.InitThreadNameMap();
    FieldBookLinks links(controller);
    links.AttachTo(probe);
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

}  // namespace
