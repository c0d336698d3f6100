// Scenario 2: text commands from a field book on the sandbox network.

#include <algorithm>
#include <filesystem>

#include "e2e_sandbox.h"

using namespace std::chrono_literals;

namespace e2e {
namespace {

using E2eTextCommands = E2eSandbox;

// Whether `lines` hold lines beginning with each of `prefixes`, in that
// order (others may come between).
bool StartsInOrder(const std::vector<std::string>& lines, const std::vector<std::string>& prefixes) {
    auto line = lines.begin();
    for (const std::string& prefix : prefixes) {
        line = std::find_if(line, lines.end(), [&](const std::string& l) { return l.starts_with(prefix); });
        if (line == lines.end()) {
            return false;
        }
        ++line;
    }
    return true;
}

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

    // Masks and cut-off: stored, reported, the cut-off folded into -1..90.
    client->SendCommand("mask gps glo off");
    EXPECT_EQ("<mask-gps OK", NextLine(*client));
    const std::string mask = NextLine(*client);
    EXPECT_TRUE(mask.starts_with("#mask,")) << mask;
    EXPECT_EQ(std::string::npos, mask.find("gps")) << mask;
    EXPECT_EQ(std::string::npos, mask.find("glo")) << mask;
    client->SendCommand("ecutoff 100");
    EXPECT_EQ("<ecutoff-100 OK", NextLine(*client));
    EXPECT_TRUE(NextLine(*client).starts_with("#ecutoff,80"));
    client->SendCommand("staticrecd auto 2000 0.01");
    EXPECT_EQ("<staticrecd-auto OK", NextLine(*client));
    // The recording starts and reports its settings and the cut-off.
    EXPECT_TRUE(client->NextWhere(
        [](const testkit::FieldBookItem& item) { return item.Line().starts_with("#staticcfg,auto,"); }, 20s));
    EXPECT_TRUE(client->NextWhere(
        [](const testkit::FieldBookItem& item) { return item.Line().starts_with("#ecutoff,"); }, 20s));

    // A folder's listing comes in reports of at most 512 characters of
    // entries, each numbered by its first entry; paths leaving /oem are
    // refused.
    const std::filesystem::path many = root.at("/oem/record/many");
    std::filesystem::create_directories(many);
    for (int i = 0; i < 40; ++i) {
        testkit::WriteFile(many / ("point_" + std::to_string(i) + ".txt"), "");
    }
    client->SendCommand("filedown record/many");
    EXPECT_EQ("<filedown-record/many OK", NextLine(*client));
    size_t reports = 0;
    size_t entries = 0;
    while (entries < 40) {
        const std::string report = NextLine(*client);
        ASSERT_TRUE(report.starts_with("#file,40,")) << report;
        entries += static_cast<size_t>(std::ranges::count(report, ',')) - 2;
        ++reports;
    }
    EXPECT_EQ(40U, entries);
    EXPECT_GT(reports, 1U) << "in chunks";
    client->SendCommand("filedel record/../../etc");
    EXPECT_EQ("<filedel-record/../../etc NG Not support.", NextLine(*client));

    const size_t boardHeardBefore = BoardJournal().size();
    client->SendCommand("mode base auto rtcm3 tcp 10.77.0.2 9000");
    EXPECT_EQ("<mode-base OK", NextLine(*client));
    const auto report =
        client->NextWhere([](const testkit::FieldBookItem& item) { return item.Line().starts_with("#devinfo,"); }, 20s);
    ASSERT_TRUE(report);
    EXPECT_TRUE(report->checked) << report->bytes;
    EXPECT_TRUE(report->Line().starts_with("#devinfo,base,")) << report->Line();
    const std::string conf = testkit::ReadFile(root.at("/data/misc/korvan/rtk.conf"));
    for (const char* setting :
         {"WORK_MODE=1 ", "BASE_FMT=4 ", "BASE_LINK=5 ", "TCP_BADDR=10.77.0.2 ", "TCP_BPORT=9000 ", "MASK_ELEV=80 "}) {
        EXPECT_NE(std::string::npos, conf.find(std::string("\n") + setting)) << setting << "\n" << conf;
    }
    // The board went idle, then base with its position averaged.
    const std::vector<std::string> idleThenBase = {"POSAVE OFF",      "FIX NONE", "SAVECONFIG",
                                                   "THISANTENNATYPE", "FIX NONE", "POSAVE ON"};
    std::vector<std::string> heard;
    EXPECT_TRUE(testkit::WaitUntil(
        [&] {
            heard = BoardCommandsSince(boardHeardBefore);
            return StartsInOrder(heard, idleThenBase);
        },
        20s))
        << testing::PrintToString(heard);
    EXPECT_TRUE(Stopped());
}

}  // namespace
}  // namespace e2e
