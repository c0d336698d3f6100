// rxcore on the unit with the IMU micro-controller, in the sandbox: the
// simulated part at /dev/ttyHS1 (its board line on the simulated board's
// command line) answers the version query, a logged-in field book switches
// tilt on and calibrates the bubble; a newer firmware package is flashed
// at start.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <string>

#include "fieldbook_sandbox.h"
#include "testkit/gnss_board_sim.h"
#include "testkit/mcu_line_sim.h"
#include "testkit/mcu_packets.h"
#include "testkit/mcu_sim.h"
#include "testkit/pty_pair.h"
#include "testkit/stm32_boot_sim.h"

namespace fs = std::filesystem;

namespace {

using namespace std::chrono_literals;
using commands_test::FieldBookSandbox;
using testkit::FieldBookClient;
using testkit::FieldBookItem;
using Board = testkit::GnssBoardSim;

Board::Options BoardOptions() {
    Board::Options options;
    options.family = Board::Family::kMaker;
    options.outputs = 0;
    return options;
}

bool StartsWith(const FieldBookItem& item, const std::string& prefix) { return item.Line().rfind(prefix, 0) == 0; }

// The unit with IMU module 5, its board's data port and the part's line
// linked into the root; the algorithm plug-in answering by itself.
class ImuSandbox : public FieldBookSandbox {
protected:
    ImuSandbox() { identity = testkit::SandboxImu5Identity(); }
    void SetUp() override {
        FieldBookSandbox::SetUp();
        if (IsSkipped()) {
            return;
        }
        fs::create_symlink(mcuLine.slavePath(), root.at("/dev/ttyHS1"));
        fs::create_symlink(board.dataPath(), root.at("/dev/ttyHS3"));
        setenv("VISION_PHG_LIB_NAME", PHG_FAKE_PATH, 1);
        setenv("PHG_FAKE_AUTO", "1", 1);
    }
    std::string RtkConf() const { return testkit::ReadFile(root.at("/data/misc/korvan/rtk.conf")); }
    // The part's application; its board commands go to the board's command line.
    testkit::McuSimOptions PartOptions() const {
        testkit::McuSimOptions options;
        options.version = 1011;
        options.boardLine = board.commandPath();
        return options;
    }

    Board board{BoardOptions()};
    testkit::PtyPair mcuLine;
};

TEST_F(ImuSandbox, ThePartAnswersAndTiltAndBubbleAnswerTheFieldBook) {
    testkit::McuSim mcu(mcuLine, PartOptions());
    const auto client = LoggedIn();
    ASSERT_TRUE(client);
    EXPECT_TRUE(WaitForLog("imu get version: 1011, count="));

    client->SendCommand("tilt on 1.8 on");
    const auto ack = client->NextWhere([](const FieldBookItem& item) { return StartsWith(item, "<tilt"); }, 10s);
    ASSERT_TRUE(ack);
    EXPECT_EQ("<tilt-on OK", ack->Line());
    const auto report = client->NextWhere([](const FieldBookItem& item) { return StartsWith(item, "#tilt,"); }, 10s);
    ASSERT_TRUE(report);
    EXPECT_TRUE(report->checked);
    EXPECT_EQ(0u, report->Line().rfind("#tilt,on,1.8,1*", 0)) << report->Line();

    mcu.StartTicking(100ms);
    const auto bubble =
        client->NextWhere([](const FieldBookItem& item) { return StartsWith(item, "#bubdata,0,"); }, 10s);
    ASSERT_TRUE(bubble);
    EXPECT_TRUE(bubble->checked);
    client->SendCommand("ebubble calibrate");
    const auto done = client->NextWhere(
        [](const FieldBookItem& item) { return StartsWith(item, "<ebubble") || StartsWith(item, "<zzz"); }, 10s);
    ASSERT_TRUE(done);
    EXPECT_EQ("<ebubble-calibrate OK", done->Line());
    EXPECT_TRUE(testkit::WaitUntil([&] { return RtkConf().find("BUB_TS=") != std::string::npos; }));
    mcu.StopTicking();
}

TEST_F(ImuSandbox, ANewerPackageIsFlashedAtStartAndTheFieldBookLogsInAfterwards) {
    testkit::WriteFile(root.at("/data/misc/korvan/mcufw/mcu_v1012.bin"), std::string(3001, '\x5a'));
    testkit::McuLineSim::Options options;
    options.application = PartOptions();
    options.versionAfterFlash = 1012;
    testkit::McuLineSim part(mcuLine, root.path(), options);
    part.application().StartTicking(200ms);
    launcher = StartRxcore("rxcore");
    pid = WaitForInstance(*launcher);
    ASSERT_GT(pid, 0) << testkit::ReadFile(output / "rxcore.txt");
    // The whole upgrade runs at the hardware's pace before the links start.
    EXPECT_TRUE(testkit::WaitUntil([&] { return RxcoreLog().find("imu upgrade finish") != std::string::npos; },
                                   std::chrono::seconds(90)));
    EXPECT_NE(std::string::npos, RxcoreLog().find("imu should upgrade, current version=1011"));
    ASSERT_TRUE(WaitForLog("initHbAdapter finish"));
    const auto client = Connect();
    ASSERT_TRUE(client);
    const testkit::SandboxIdentity unit;
    client->Login(testkit::SandboxSsid(unit), unit.loginPrefix);
    EXPECT_TRUE(client->NextWhere([](const FieldBookItem& item) { return StartsWith(item, "#devcap"); }, 10s))
        << "login after the upgrade";
    EXPECT_EQ(std::string(3001, '\x5a'), part.bootloader().Flash(testkit::Stm32BootSim::kFlashBase, 3001));
    std::vector<int> power;
    for (const auto& write : part.GpioWrites()) {
        if (write.line == testkit::McuLineSim::kPowerLine) {
            power.push_back(write.value);
        }
    }
    EXPECT_GE(power.size(), 4u) << "into the bootloader and started again";
    EXPECT_TRUE(WaitForLog("MCU firmware ver:1012"));
}

}  // namespace
