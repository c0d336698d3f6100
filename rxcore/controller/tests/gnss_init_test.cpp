// The GNSS board's initialisation against the simulated board on a
// pseudo-terminal at the board's data port in the sandbox root.

#include <gtest/gtest.h>
#include <termios.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "config/rtk_cfg.h"
#include "controller/korvan_rtk.h"
#include "controller_test/configure.h"
#include "controller_test/controller_probe.h"
#include "controller_test/fake_devices.h"
#include "gnss/gnss_cmd_sender.h"
#include "gnss/gnss_imp.h"
#include "gnss/gnss_update_adapter.h"
#include "iobase/uart.h"
#include "testkit/gnss_board_sim.h"
#include "testkit/gpio_watch.h"
#include "testkit/output_capture.h"
#include "testkit/sandbox_root.h"
#include "testkit/temp_dir.h"
#include "testkit/wait_until.h"

namespace {

namespace fs = std::filesystem;
using controller_test::Configure;
using Sim = testkit::GnssBoardSim;

// The board answers on its data port, where the controller reads during the
// initialisation: the maker's board answers at once, so only a board told
// to keep silent, or one whose answers the board type's command set does
// not take (kOtherFamily), waits out the window.
constexpr GnssSendTunables kShortWaits{.answerWindow = std::chrono::milliseconds(1000),
                                       .waitSlice = std::chrono::milliseconds(10),
                                       .writeTimeout = std::chrono::microseconds(100000)};
constexpr auto kOtherFamily = std::chrono::milliseconds(20);

// What the firmware updater of a scripted board says and how often it was
// asked to upgrade.
struct UpdaterScript {
    int build = 0;
    bool applies = false;
    int result = 0;
    std::atomic<int> upgrades{0};
    // The position age counter when the build was first asked for.
    const std::atomic<int>* age = nullptr;
    std::optional<int> ageWhenAsked;
};

class ScriptedUpdater : public CGnssUpdateAdapter {
public:
    explicit ScriptedUpdater(std::shared_ptr<UpdaterScript> script)
        : CGnssUpdateAdapter(nullptr), script_(std::move(script)) {}
    int GetCurBuild() override {
        if (script_->age && !script_->ageWhenAsked) {
            script_->ageWhenAsked = script_->age->load();
        }
        return script_->build;
    }
    bool CheckUpgrade() override { return script_->applies; }
    int Upgrade() override {
        ++script_->upgrades;
        return script_->result;
    }

private:
    std::shared_ptr<UpdaterScript> script_;
};

// A real board whose updater is the script's, or that has none.
class ScriptedBoard : public CGnssImp {
public:
    ScriptedBoard(const std::string& dumpDir, GnssSendTunables waits, std::shared_ptr<UpdaterScript> script)
        : CGnssImp(dumpDir, waits), script_(std::move(script)) {}
    CGnssUpdateAdapter* CreateUpdater(int) override { return script_ ? new ScriptedUpdater(script_) : nullptr; }

private:
    std::shared_ptr<UpdaterScript> script_;
};

// Real boards on the dump directory the controller names; with scripted
// updaters (or none) once the test asks for them.
class BoardFactory : public controller_test::FakeFactory {
public:
    std::shared_ptr<CGnssImp> CreateGnss(const std::string& dumpDir) override {
        if (scripted) {
            return std::make_shared<ScriptedBoard>(dumpDir, waits, script);
        }
        return std::make_shared<CGnssImp>(dumpDir, waits);
    }

    GnssSendTunables waits = kShortWaits;
    bool scripted = false;
    std::shared_ptr<UpdaterScript> script;  // null: no updater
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

    // How many commands on the data line named the text.
    size_t BoardHeardTimes(const std::string& text) {
        const auto commands = sim.Commands(Sim::Line::kData);
        return static_cast<size_t>(
            std::ranges::count_if(commands, [&](const std::string& c) { return c.find(text) != std::string::npos; }));
    }
    // The next boards get the scripted updater (null: none).
    void ScriptUpdater(std::shared_ptr<UpdaterScript> script) {
        factory->scripted = true;
        factory->script = std::move(script);
    }
    static std::string Key(const char* name) { return CRtkCfg::GetInstance()->GetCfg(name); }

    testkit::SysRoot root;
    Sim sim;
    BoardFactory* factory = new BoardFactory;
    CKorvanRTK controller{std::unique_ptr<BoardFactory>(factory)};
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
    EXPECT_EQ(1, probe.posAgeCnt()) << "the board answered with its build";
    EXPECT_FALSE(probe.noSatsHandled());
}

// Without the micro-controller's link the board answers on its data port:
// each command ends at its answer, none is tried again.
TEST_F(GnssInitTest, TheBoardsAnswersOnTheDataPortEndEachCommandAtOnce) {
    probe.gnssBoard() = 2;
    probe.posAgeCnt() = -1;
    EXPECT_EQ(0, probe.sysInitGnss(0));
    const auto commands = sim.Commands(Sim::Line::kData);
    EXPECT_EQ(commands.end(), std::ranges::adjacent_find(commands)) << testing::PrintToString(commands);
    EXPECT_EQ(1U, BoardHeardTimes("LOG VERSIONA"));
    EXPECT_EQ(1, probe.posAgeCnt());
}

// A board that never tells its build: the age counter stays.
TEST_F(GnssInitTest, ASilentBoardLeavesTheAgeCounter) {
    Sim::Script silent;
    silent.reply = Sim::Reply::kSilent;
    sim.SetScript("LOG VERSIONA", silent);
    factory->waits.answerWindow = kOtherFamily;
    probe.gnssBoard() = 2;
    probe.posAgeCnt() = -1;
    EXPECT_EQ(0, probe.sysInitGnss(0));
    EXPECT_LT(1U, BoardHeardTimes("LOG VERSIONA")) << "asked again";
    EXPECT_EQ(-1, probe.posAgeCnt());
}

TEST_F(GnssInitTest, UnicoreTypesRunAt460800AndOthersAtGnssBaud) {
    factory->waits.answerWindow = kOtherFamily;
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

// A data port refused at open (another channel has the device) fails the
// start in the log; the board hears nothing on it.
TEST_F(GnssInitTest, ADataPortRefusedAtOpenFailsTheStart) {
    CUart radio(root.at("/dev/ttyHS3").string());
    radio.SetName("RADIO");
    ASSERT_EQ(0, radio.Open());
    probe.gnssBoard() = 2;
    testkit::OutputCapture output(STDOUT_FILENO);
    EXPECT_EQ(-1, probe.sysInitGnss(0));
    const std::string log = output.Take();
    EXPECT_NE(std::string::npos, log.find("refused: the device is open on RADIO")) << log;
    EXPECT_NE(std::string::npos, log.find("GNSS Initialize Failed")) << log;
    EXPECT_EQ(std::string::npos, log.find("GNSS Initialized with uart")) << log;
    EXPECT_TRUE(sim.Commands(Sim::Line::kData).empty());
}

TEST_F(GnssInitTest, ReinitReplacesTheBoardAndAnOldHolderFindsItsPortClosed) {
    probe.gnssBoard() = 2;
    ASSERT_EQ(0, probe.sysInitGnss(0));
    const auto old = probe.gnss().load();
    EXPECT_EQ(0, probe.sysInitGnss(1));
    EXPECT_NE(old, probe.gnss().load());
    EXPECT_EQ(1, probe.posAgeCnt()) << "the new board told its build";
    EXPECT_LT(old->Write("x", 1), 0) << "the old board's port is closed, not freed";
}

// ---- Firmware upgrade at start and the board's build ----

TEST_F(GnssInitTest, TheUpgradeKeysDecideTheUpgradeAndAreClearedOnSuccess) {
    const struct {
        const char* force;
        const char* resume;
        bool applies;
        int result;
        int upgrades;
        const char* forceAfter;
        const char* resumeAfter;
    } cases[] = {
        {"1", "0", false, 0, 1, "0", "0"},          // forced although no upgrade applies
        {"1", "0", false, -1, 1, "1", "1"},         // a failure resumes at the next start
        {"0", "1", false, 0, 1, "0", "0"},          // resumed
        {"0", "0", true, 0, 1, "0", "0"},           // the package is newer
        {"0", "0", false, 0, 0, "0", "0"},          // nothing to do
        {"abc", "abc", false, 0, 0, "abc", "abc"},  // no digits read as 0
        {"010", "0", false, 0, 1, "0", "0"},        // base 10, not octal
    };
    probe.gnssBoard() = 2;
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "force " << c.force << ", continue " << c.resume << ", applies " << c.applies
                                        << ", result " << c.result);
        auto script = std::make_shared<UpdaterScript>();
        script->applies = c.applies;
        script->result = c.result;
        script->build = 1234;
        ScriptUpdater(script);
        Configure({{"FORCE_GNSSUPD", c.force}, {"GNSSUPD_CONTINUE", c.resume}});
        probe.posAgeCnt() = -1;
        EXPECT_EQ(0, probe.sysInitGnss(0));
        EXPECT_EQ(c.upgrades, script->upgrades.load());
        EXPECT_EQ(c.forceAfter, Key("FORCE_GNSSUPD"));
        EXPECT_EQ(c.resumeAfter, Key("GNSSUPD_CONTINUE"));
        EXPECT_EQ(1, probe.posAgeCnt()) << "the board reported its build";
    }
}

TEST_F(GnssInitTest, WithoutUpdaterThePortsAreSetUpOnceAndNothingIsUpgraded) {
    probe.gnssBoard() = 2;
    Configure({{"FORCE_GNSSUPD", "1"}, {"GNSSUPD_CONTINUE", "1"}});
    ScriptUpdater(nullptr);
    EXPECT_EQ(0, probe.sysInitGnss(0));
    const size_t once = BoardHeardTimes("COM3");
    EXPECT_LT(0U, once) << testing::PrintToString(sim.Commands(Sim::Line::kData));
    EXPECT_EQ("1", Key("FORCE_GNSSUPD")) << "no upgrade ran";
    EXPECT_EQ(-1, probe.posAgeCnt()) << "no build to read";

    Configure({{"FORCE_GNSSUPD", "0"}, {"GNSSUPD_CONTINUE", "0"}});
    ScriptUpdater(std::make_shared<UpdaterScript>());
    EXPECT_EQ(0, probe.sysInitGnss(0));
    EXPECT_EQ(3 * once, BoardHeardTimes("COM3")) << "with an updater the ports are set up again after its check";
}

TEST_F(GnssInitTest, OnlyLaterBuildsOfTheUnicoreTypeOneLeaveThePositionUnadjusted) {
    const struct {
        int board;
        int build;
        int adjustPos;
    } cases[] = {{1, 21212, 1}, {1, 21213, 0}, {2, 21213, 1}, {1, 0, 1}};
    factory->waits.answerWindow = kOtherFamily;
    for (const auto& c : cases) {
        auto script = std::make_shared<UpdaterScript>();
        script->build = c.build;
        ScriptUpdater(script);
        probe.gnssBoard() = c.board;
        probe.adjustPos() = 1;
        EXPECT_EQ(0, probe.sysInitGnss(0));
        EXPECT_EQ(c.adjustPos, probe.adjustPos()) << "board " << c.board << ", build " << c.build;
    }
}

// ---- Re-initialisation ----

// How many descriptors of this process have the file open.
int DescriptorsOn(const fs::path& file) {
    const fs::path target = fs::canonical(file);
    int count = 0;
    for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
        std::error_code gone;
        if (fs::read_symlink(entry.path(), gone) == target) {
            ++count;
        }
    }
    return count;
}

TEST_F(GnssInitTest, ReinitResetsTheBoardThroughItsLinesAndHoldsTheAgeUntilTheBuildIsRead) {
    testkit::GpioWatch gpio(root, {CGnssImp::kPowerLine, CGnssImp::kResetLine});
    probe.gnssBoard() = 2;
    auto script = std::make_shared<UpdaterScript>();
    script->build = 1234;
    script->age = &probe.posAgeCnt();
    ScriptUpdater(script);
    probe.posAgeCnt() = 7;
    EXPECT_EQ(0, probe.sysInitGnss(1));
    EXPECT_EQ(-1, script->ageWhenAsked) << "held during the reset";
    EXPECT_EQ(1, probe.posAgeCnt()) << "the build was read";
    EXPECT_EQ(1, gpio.Value(CGnssImp::kPowerLine)) << "powered";
    EXPECT_EQ(1, gpio.Value(CGnssImp::kResetLine)) << "out of reset";
    EXPECT_TRUE(testkit::WaitUntil([&] { return !gpio.Values(CGnssImp::kResetLine).empty(); }));
    EXPECT_EQ(0, gpio.Values(CGnssImp::kResetLine).front()) << "held in reset first";
}

// The data path writes to whichever board it loads while the command thread
// replaces it: no write reaches a freed board, and the line ends up with one
// reader, the new board's port.
TEST_F(GnssInitTest, ReinitWhileTheBoardIsWrittenLeavesOneReaderOnTheLine) {
    probe.gnssBoard() = 2;
    const int simulator = DescriptorsOn(sim.dataPath());  // the simulator may keep its line's end open
    ASSERT_EQ(0, probe.sysInitGnss(0));
    std::atomic<bool> writing{true};
    std::atomic<int> writes{0};
    std::thread writer([&] {
        while (writing) {
            if (const auto board = probe.gnss().load()) {
                board->SendData("\xd3\x00\x00", 3);
                ++writes;
            }
        }
    });
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(0, probe.sysInitGnss(1));
    }
    EXPECT_TRUE(testkit::WaitUntil([&] { return writes.load() > 0; }));
    writing = false;
    writer.join();
    EXPECT_EQ(simulator + 1, DescriptorsOn(sim.dataPath()));
}

}  // namespace
