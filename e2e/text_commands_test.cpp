// Scenario 2: text commands from a field book on the sandbox network.

#include <filesystem>

#include "e2e_sandbox.h"

using namespace std::chrono_literals;

namespace e2e {
namespace {

using E2eTextCommands = E2eSandbox;

TEST_F(E2eTextCommands, AFieldBookIsRefusedThenLogsInAndSwitchesToBase) {
    ASSERT_GT(Start(), 0) << testkit::ReadFile(output / "rxcore.txt");
    ASSERT_TRUE(WaitForLog("initHbAdapter finish")) << RxcoreLog();
    auto client = Connect();
    ASSERT_TRUE(client);
    client->SendCommand("devinfo");
    EXPECT_EQ("<devinfo NG Unauthenticated.", NextLine(*client));

    const testkit::SandboxIdentity unit;
    client->Login(testkit::SandboxSsid(unit), unit.loginPrefix);
    ASSERT_TRUE(
        client->NextWhere([](const testkit::FieldBookItem& item) { return item.Line().starts_with("#devcap"); }, 20s));
    client->SendCommand("foo");
    EXPECT_EQ("<foo NG Unsupported.", NextLine(*client));

    // Two lines in one read are answered in order.
    client->Send("\r\nfoo\r\nbar\r\n");
    EXPECT_EQ("<foo NG Unsupported.", NextLine(*client));
    EXPECT_EQ("<bar NG Unsupported.", NextLine(*client));

    client->SendCommand("mode base auto rtcm3 tcp 10.77.0.2 9000");
    EXPECT_EQ("<mode-base OK", NextLine(*client));
    const auto report =
        client->NextWhere([](const testkit::FieldBookItem& item) { return item.Line().starts_with("#devinfo,"); }, 20s);
    ASSERT_TRUE(report);
    EXPECT_TRUE(report->checked) << report->bytes;
    EXPECT_TRUE(report->Line().starts_with("#devinfo,base,")) << report->Line();
    const std::string conf = testkit::ReadFile(root.at("/data/misc/korvan/rtk.conf"));
    for (const char* setting :
         {"WORK_MODE=1 ", "BASE_FMT=4 ", "BASE_LINK=5 ", "TCP_BADDR=10.77.0.2 ", "TCP_BPORT=9000 "}) {
        EXPECT_NE(std::string::npos, conf.find(std::string("\n") + setting)) << setting << "\n" << conf;
    }
    kill(Pid(), SIGTERM);
    EXPECT_TRUE(testkit::WaitUntil([&] { return !launcher->Running(); }, 20s));
}

}  // namespace
}  // namespace e2e
