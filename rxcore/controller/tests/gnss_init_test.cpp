// The GNSS board's initialisation against the simulated board on a
// pseudo-terminal at the board's data port in the sandbox root.

#include <gtest/gtest.h>
#include <termios.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "config/rtk_cfg.h"
#include "controller/korvan_rtk.h"
#include "controller_test/configure.h"
#include "controller_test/controller_probe.h"
#include "controller_test/fake_devices.h"
#include "gnss/gnss_cmd_sender.h"
#include "gnss/gnss_imp.h"
#include "testkit/gnss_board_sim.h"
#include "testkit/sandbox_root.h"
#include "testkit/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using controller_test::Configure;
using Sim = testkit::GnssBoardSim;

// Real boards on the dump directory the controller names.
class BoardFactory : public controller_test::FakeFactory {
public:
    std::shared_ptr<CGnssImp> CreateGnss(const std::string& dumpDir) override {
        // Answers on the data port are read only once the initialisation
        // ends: the commands before that wait briefly and go unanswered.
        return std::make_shared<CGnssImp>(dumpDir, GnssSendTunables{.answerWindow = std::chrono::milliseconds(20),
                                                                    .waitSlice = std::chrono::milliseconds(10),
                                                                    .writeTimeout = std::chrono::microseconds(100000)});
    }
};

Sim::Options SimOptions(Sim::Family family) {
    Sim::Options options;
    options.family = family;
    options.commandLine = false;  // commands travel on the data port
    options.outputs = 0;
    return options;
}

speed_t SpeedOf(termios settings) { return cfgetospeed(&settings); }

class GnssInitTest : public ::testing::Test {
protected:
    explicit GnssInitTest(Sim::Family family = Sim::Family::kMaker) : sim(SimOptions(family)) {
        testkit::BuildSandboxRoot(root.path());
        probe.rtkCfg() = CRtkCfg::GetInstance();
        probe.gnssInitTimings() = {std::chrono::milliseconds(1), std::chrono::milliseconds(1)};
        fs::create_directories(root.at("/dev"));
        fs::remove(root.at("/dev/ttyHS3"));
        fs::create_symlink(sim.dataPath(), root.at("/dev/ttyHS3"));
        Configure({{"GNSS_UART", "/dev/ttyHS3"}});
    }
    speed_t DataLineSpeed() { return SpeedOf(sim.line(Sim::Line::kData).SlaveSettings()); }
    bool BoardHeard(const std::string& text) {
        const auto commands = sim.Commands(Sim::Line::kData);
        return std::ranges::any_of(commands, [&](const std::string& c) { return c.find(text) != std::string::npos; });
    }

    testkit::SysRoot root;
    Sim sim;
    CKorvanRTK controller{std::make_unique<BoardFactory>()};
    ControllerProbe probe{controller};
};

TEST_F(GnssInitTest, FirstStartSetsUpBothPortsAtTheBoardsSpeed) {
    probe.gnssBoard() = 2;
    probe.noSatsHandled() = true;
    EXPECT_EQ(0, probe.sysInitGnss(0));
    const auto board = probe.gnss().load();
    ASSERT_TRUE(board);
    EXPECT_EQ(B921600, DataLineSpeed());
    EXPECT_TRUE(BoardHeard("COM2")) << testing::PrintToString(sim.Commands(Sim::Line::kData));
    EXPECT_TRUE(BoardHeard("COM3"));
    EXPECT_EQ(-1, probe.posAgeCnt()) << "a board that reports no build leaves the age counter";
    EXPECT_FALSE(probe.noSatsHandled());
}

TEST_F(GnssInitTest, UnicoreTypesRunAt460800AndOthersAtGnssBaud) {
    Configure({{"GNSS_BAUD", "115200"}});
    probe.gnssBoard() = 1;
    EXPECT_EQ(0, probe.sysInitGnss(0));
    EXPECT_EQ(B460800, DataLineSpeed());
    probe.gnssBoard() = 3;
    EXPECT_EQ(0, probe.sysInitGnss(0));
    EXPECT_EQ(B115200, DataLineSpeed());
}

TEST_F(GnssInitTest, EmptyDataPortFailsAndKeepsTheBoard) {
    probe.gnssBoard() = 2;
    ASSERT_EQ(0, probe.sysInitGnss(0));
    const auto board = probe.gnss().load();
    Configure({{"GNSS_UART", ""}});
    CRtkCfg::GetInstance()->GNSS_UART.Set("");
    EXPECT_EQ(-1, probe.sysInitGnss(0));
    EXPECT_EQ(board, probe.gnss().load());
}

TEST_F(GnssInitTest, ReinitReplacesTheBoardAndAnOldHolderFindsItsPortClosed) {
    probe.gnssBoard() = 2;
    ASSERT_EQ(0, probe.sysInitGnss(0));
    const auto old = probe.gnss().load();
    EXPECT_EQ(0, probe.sysInitGnss(1));
    EXPECT_NE(old, probe.gnss().load());
    EXPECT_EQ(-1, probe.posAgeCnt()) << "held during the reset";
    EXPECT_LT(old->Write("x", 1), 0) << "the old board's port is closed, not freed";
}

}  // namespace
