// rxcore on the unit with the IMU micro-controller, in the sandbox: the
// simulated part at /dev/ttyHS1 (its board line on the simulated board's
// command line) answers the version query and carries the board's commands
// and answers; a logged-in field book switches tilt on, reads the tilt
// status the algorithm plug-in computes from the part's packets, calibrates
// the tilt and the bubble; a newer firmware package is flashed at start.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <iterator>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "config/device_info_store.h"
#include "fieldbook_sandbox.h"
#include "testkit/gnss_board_sim.h"
#include "testkit/mcu_line_sim.h"
#include "testkit/mcu_packets.h"
#include "testkit/mcu_sim.h"
#include "testkit/pty_pair.h"
#include "testkit/stm32_boot_sim.h"
#include "testkit/tilt_run_files.h"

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
        if (SetUpStopped()) {
            return;
        }
        fs::create_symlink(mcuLine.slavePath(), root.at("/dev/ttyHS1"));
        fs::create_symlink(board.dataPath(), root.at("/dev/ttyHS3"));
        setenv("VISION_PHG_LIB_NAME", PHG_FAKE_PATH, 1);
        setenv("PHG_FAKE_AUTO", "1", 1);
    }
    std::string RtkConf() const { return testkit::ReadFile(root.at("/data/misc/korvan/rtk.conf")); }

    static std::optional<FieldBookItem> NextStartingWith(FieldBookClient& client, const std::string& prefix) {
        return client.NextWhere([&](const FieldBookItem& item) { return StartsWith(item, prefix); }, 10s);
    }
    static std::string NextStarting(FieldBookClient& client, const std::string& prefix) {
        const auto item = NextStartingWith(client, prefix);
        return item ? item->Line() : "(nothing)";
    }

    // "tilt on" with a pole of 1.8 m and the tilt in the position:
    // acknowledged and reported.
    static bool SwitchTiltOn(FieldBookClient& client) {
        client.SendCommand("tilt on 1.8 on");
        EXPECT_EQ("<tilt-on OK", NextStarting(client, "<tilt"));
        // The state a login or a mode switch reports may come before or after.
        const auto report = NextStartingWith(client, "#tilt,on,");
        if (!report) {
            ADD_FAILURE() << "no #tilt,on report";
            return false;
        }
        EXPECT_TRUE(report->checked);
        EXPECT_EQ("tilt,on,1.8,1", report->Body());
        return report->Body() == "tilt,on,1.8,1";
    }

    // The items of every tilt log of the run.
    std::vector<FieldBookItem> TiltLogItems() const {
        std::vector<FieldBookItem> items;
        for (const auto& [stamp, files] : testkit::FindTiltRunFiles(root.at("/oem/debug"))) {
            if (files.contains("TILTLOG")) {
                std::ranges::move(testkit::ReadTiltLog(testkit::ReadFile(files.at("TILTLOG"))).lines,
                                  std::back_inserter(items));
            }
        }
        return items;
    }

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

    client->SendCommand("logdump tilt");
    EXPECT_EQ("<logdump-tilt OK", NextStarting(*client, "<")) << "the tilt log on";
    ASSERT_TRUE(SwitchTiltOn(*client));

    // The part's fusion packets go through the plug-in; its tilt status
    // comes back as reports, every second one to the field book.
    mcu.StartTicking(100ms);
    std::vector<std::string> tiltLines;
    for (int i = 0; i < 3; ++i) {
        const auto data = NextStartingWith(*client, "#tiltdata,");
        ASSERT_TRUE(data) << RxcoreLog();
        EXPECT_TRUE(data->checked) << data->bytes;
        tiltLines.push_back(data->Line());
    }
    EXPECT_THAT(tiltLines[0], ::testing::MatchesRegex("#tiltdata,3456[0-9]+,1,-2148744\\.250000,4426641\\.500000,"
                                                      "4044655\\.750000,.*"));
    // The tilt log holds the statuses with their deviations, framed alike.
    std::vector<FieldBookItem> logged;
    EXPECT_TRUE(testkit::WaitUntil([&] {
        logged = TiltLogItems();
        return logged.size() >= 3;
    })) << "tilt log";
    for (const FieldBookItem& item : logged) {
        EXPECT_TRUE(item.checked && StartsWith(item, "#tiltdata,")) << item.bytes;
        EXPECT_EQ(17, std::ranges::count(item.Body(), ',')) << item.Line();
    }

    const auto bubble = NextStartingWith(*client, "#bubdata,0,");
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

// With the part fitted, the board's commands go to the part in 998 frames,
// which it hands to the board's command line; the board's answers come
// back in 999 frames and reach the waiting command: the board initialises
// and its build is learned from the version answer.
TEST_F(ImuSandbox, TheBoardIsCommandedAndAnswersOverThePartsLink) {
    testkit::McuSim mcu(mcuLine, PartOptions());
    ASSERT_TRUE(Start()) << testkit::ReadFile(output / "rxcore.txt");
    ASSERT_TRUE(WaitForLog("GNSS Initialized with uart: /dev/ttyHS3.")) << RxcoreLog();

    // The part journals a command before it hands it on: what the board
    // has is a prefix of what the part took.
    std::vector<std::string> received;
    for (const Board::Entry& entry : board.Journal()) {
        EXPECT_EQ(Board::Line::kCommand, entry.line) << testkit::FormatJournalEntry(entry);
        EXPECT_EQ(testkit::mcu::kGnssCommand, entry.msgId) << testkit::FormatJournalEntry(entry);
        received.push_back(entry.bytes);
    }
    const std::vector<std::string> relayed = mcu.Payloads(testkit::mcu::kGnssCommand);
    EXPECT_NE(received.end(), std::ranges::find(received, "LOG VERSIONA\r\n"));
    ASSERT_LE(received.size(), relayed.size());
    EXPECT_TRUE(std::ranges::equal(received, std::span(relayed).first(received.size())))
        << "every command the part took reached the board whole";
    EXPECT_NE(std::string::npos, board.Written(Board::Line::kCommand).find(Board::VersionLine()));
    EXPECT_NE(std::string::npos,
              RxcoreLog().find("GNSS Build: " + std::to_string(Board::kVersionLineKvsBuild) + ", Package: 0"));
}

TEST_F(ImuSandbox, ATiltCalibrationReportsItsProgressAndStoresTheAngles) {
    testkit::McuSim mcu(mcuLine, PartOptions());
    const auto client = LoggedIn();
    ASSERT_TRUE(client);
    // A calibration runs in rover mode only.
    client->SendCommand("mode rover tcp 10.77.0.2 9000");
    ASSERT_TRUE(NextStartingWith(*client, "#devinfo,rover,"));
    ASSERT_TRUE(SwitchTiltOn(*client));

    // The plug-in answers a calibration with 50 % and then the angles
    // 0.01, -0.02 and 0.03.
    client->SendCommand("tilt calib 10 -2148744.25 4426641.5 4044655.75");
    EXPECT_EQ("<tilt-calib OK", NextStarting(*client, "<"));
    const auto progress = NextStartingWith(*client, "#tilt,calib,");
    ASSERT_TRUE(progress);
    EXPECT_TRUE(progress->checked);
    EXPECT_EQ("tilt,calib,50", progress->Body());
    const auto done = NextStartingWith(*client, "#tilt,calib,");
    ASSERT_TRUE(done);
    EXPECT_EQ("tilt,calib,done," + testkit::TodayUtc(), done->Body());

    const std::string conf = RtkConf();
    for (const char* line : {"ANGLE_UBX=0.01", "ANGLE_UBY=-0.02", "ANGLE_UBZ=0.03"}) {
        EXPECT_NE(std::string::npos, conf.find(line)) << line << "\n" << conf;
    }
    EXPECT_NE(std::string::npos, conf.find("TILTCALIB_DATE=" + testkit::TodayUtc())) << conf;
    TiltCalibData_tag stored{};
    ASSERT_EQ(0, CDeviceInfoStore().GetTiltCalibData(&stored));
    EXPECT_DOUBLE_EQ(0.01, stored.angleX);
    EXPECT_DOUBLE_EQ(-0.02, stored.angleY);
    EXPECT_DOUBLE_EQ(0.03, stored.angleZ);
    EXPECT_EQ(std::stoull(testkit::TodayUtc()), stored.date);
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
