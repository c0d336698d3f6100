// The IMU micro-controller's bring-up at start: the version queries with the
// re-initialisation at the third, the upgrade decisions and their bound, on
// a scripted device and on the simulated part through the program's own
// adapters (GPIO lines, flashing, camera trigger).

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "boot_test_util.h"
#include "config/rtk_cfg.h"
#include "controller/korvan_rtk.h"
#include "controller_test/configure.h"
#include "controller_test/controller_probe.h"
#include "controller_test/fake_devices.h"
#include "controller_test/journal.h"
#include "gnss/gnss_imp.h"
#include "imu/imu_dev_imp.h"
#include "imu_adapters.h"
#include "imu_test_util.h"
#include "testkit/gnss_board_sim.h"
#include "testkit/gpio_watch.h"
#include "testkit/mcu_line_sim.h"
#include "testkit/mcu_packets.h"
#include "testkit/mcu_sim.h"
#include "testkit/output_capture.h"
#include "testkit/sandbox_root.h"
#include "testkit/wait_until.h"

namespace {

using namespace std::chrono_literals;
using controller_test::Journal;

// The GPIO numbers come from the device class itself, so the watch on the simulated part follows
// the same lines the driver writes.
constexpr int kPower = CImuDevImp::kPowerLine;
constexpr int kBoot = CImuDevImp::kBootSelectLine;
constexpr int kUpgrade = CImuDevImp::kUpgradeLine;

// A device whose version, package check and upgrade results the test sets.
class ScriptedImu : public IImuDevice {
public:
    // The argument is moved into journal_ first and channel_ is then built from the member, not
    // from the emptied argument.
    explicit ScriptedImu(std::shared_ptr<Journal> journal) : journal_(std::move(journal)), channel_(journal_, "ch") {}
    CBaseIo& Channel() override { return channel_; }
    int Open() override { return Add("open", 0); }
    int Close() override { return Add("close", 0); }
    int HwInit() override { return Add("hwinit", 0); }
    // The version asked about goes into the entry, so a case's expected list also shows which
    // version the decision was based on.
    bool CheckUpd(int version) override { return Add("check " + std::to_string(version), newer ? 1 : 0) != 0; }
    int GetFwVer() override { return 0; }
    int ImuUpgrade() override { return Add("upgrade", upgradeResult); }
    int logDump(const std::string&) override { return -1; }
    void SetImuUpgradeCallbackFunc(UpgradeStatusCallback) override {}

    // Both results have to be set before initImuDevice runs. An upgradeResult of 0 is a successful
    // flash and a negative one a failure.
    bool newer = false;
    int upgradeResult = 0;

private:
    // Records the call and passes the result through, so an override can journal and answer in one
    // expression.
    int Add(const std::string& entry, int result) {
        journal_->Add(entry);
        return result;
    }
    // Must stay declared before channel_: members are initialised in declaration order, and
    // channel_ is constructed from this one.
    std::shared_ptr<Journal> journal_;
    controller_test::FakeChannel channel_;
};

// Gives the same answer to each query. Version 0 plays a part that stays silent, which is what
// drives the repeated queries and the re-initialisation.
class ScriptedSender : public IImuCmdSender {
public:
    explicit ScriptedSender(int version) : version_(version) {}
    int GetVersion() override { return version_; }
    int SetCameraTrigger(int, int) override { return 0; }
    int SetVersionData(const char*, int) override { return 0; }

private:
    const int version_;
};

// Hands out the one scripted device however often it is asked, so that the calls of a whole
// bring-up land in one journal.
class ScriptedFactory : public controller_test::FakeFactory {
public:
    ScriptedFactory(std::shared_ptr<ScriptedImu> device, int version) : device_(std::move(device)), version_(version) {}
    std::shared_ptr<IImuDevice> CreateImuDevice() override {
        ++created;
        return device_;
    }
    std::shared_ptr<IImuCmdSender> CreateImuCmdSender(IImuDevice&) override {
        return std::make_shared<ScriptedSender>(version_);
    }
    // Counts the requests for a device; it stays 0 when the controller decides not to make a
    // channel at all.
    int created = 0;

private:
    std::shared_ptr<ScriptedImu> device_;
    const int version_;
};

// One scripted bring-up and what it must lead to: the exact device calls in order, the number of
// version queries and a piece of the log text.
struct UpgradeCase {
    const char* name;
    int version;  // what the part answers
    bool newer;
    int upgradeResult;
    std::vector<std::string> journal;
    // Compared with the controller's own query counter: 1 when the first query is answered, 10 for
    // a silent part, and 12 when three flashes of a silent part fail.
    int attempts;
    const char* logged;
};

// GoogleTest finds this overload by argument-dependent lookup and prints the case's name instead
// of the raw bytes of the struct.
void PrintTo(const UpgradeCase& c, std::ostream* os) { *os << c.name; }

class ImuUpgradeDecision : public ::testing::TestWithParam<UpgradeCase> {};

TEST_P(ImuUpgradeDecision, FollowsTheVersionAndTheUpgradeResult) {
    const UpgradeCase& c = GetParam();
    const auto journal = std::make_shared<Journal>();
    const auto device = std::make_shared<ScriptedImu>(journal);
    device->newer = c.newer;
    device->upgradeResult = c.upgradeResult;
    CKorvanRTK controller(std::make_unique<ScriptedFactory>(device, c.version));
    ControllerProbe probe(controller);
    probe.imuModule() = 5;
    // The silent cases go through 10 or 12 queries and a re-initialisation, so both waits are cut
    // to a millisecond.
    probe.imuInitTimings().retryWait = 1ms;
    probe.imuInitTimings().reinitWait = 1ms;
    testkit::OutputCapture log(STDOUT_FILENO);
    // The result is 0 in the failing cases as well: an upgrade that does not succeed must not stop
    // the start-up.
    EXPECT_EQ(0, probe.initImuDevice());
    // The whole list is compared, so an extra, missing or reordered device call fails the case.
    EXPECT_EQ(c.journal, journal->Entries());
    EXPECT_EQ(c.attempts, probe.tiltPath().getCount);
    EXPECT_NE(std::string::npos, log.Take().find(c.logged));
    EXPECT_TRUE(probe.imuDev().load());
    probe.imuDev().store(nullptr);
}

// The device calls of a silent part up to its first package check: the first open, then one
// re-initialisation made of close, hardware init and open.
const std::vector<std::string> kReinit{"open", "close", "hwinit", "open"};
// Takes the first list by value, so the shared constant is not changed by the appending.
// Then(kReinit, {"check 0"}) gives open, close, hwinit, open, check 0.
std::vector<std::string> Then(std::vector<std::string> first, const std::vector<std::string>& more) {
    first.insert(first.end(), more.begin(), more.end());
    return first;
}

// A known version limits the flashing to one try: with 1011 a failed upgrade is logged and the old
// firmware kept. With version 0 the check and the flash are repeated, three times at most, before
// start-up goes on. The case names become part of the test names, so they must be unique and
// consist of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, ImuUpgradeDecision,
    ::testing::Values(
        UpgradeCase{"Current", 1011, false, 0, {"open", "check 1011"}, 1, "imu dont need upgrade"},
        UpgradeCase{"NewerPackage", 1011, true, 0, {"open", "check 1011", "upgrade"}, 1, "imu upgrade finish"},
        UpgradeCase{"FailedWithKnownVersion",
                    1011,
                    true,
                    -1,
                    {"open", "check 1011", "upgrade"},
                    1,
                    "imu upgrade fail, use old version, continue"},
        UpgradeCase{"SilentWithoutPackage", 0, false, 0, Then(kReinit, {"check 0"}), 10, "imu dont need upgrade"},
        UpgradeCase{"SilentAndEveryFlashFails", 0, true, -1,
                    Then(kReinit, {"check 0", "upgrade", "check 0", "upgrade", "check 0", "upgrade"}), 12,
                    "imu upgrade fail 3 times without a version, going on without it"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ImuBringup, OnImuModule3NoChannelIsMadeAndTheWatchdogStaysSilent) {
    const auto journal = std::make_shared<Journal>();
    auto factory = std::make_unique<ScriptedFactory>(std::make_shared<ScriptedImu>(journal), 1011);
    // Taken before the factory is moved into the controller, because the counter is read after the
    // bring-up. It is usable only while the controller owns the factory.
    ScriptedFactory* made = factory.get();
    CKorvanRTK controller(std::move(factory));
    ControllerProbe probe(controller);
    probe.imuModule() = 3;
    testkit::OutputCapture log(STDOUT_FILENO);
    EXPECT_EQ(0, probe.initImuDevice());
    EXPECT_EQ(0, made->created);
    EXPECT_FALSE(probe.imuDev().load());
    // With a tilt calculator in its slot, the missing IMU channel is what has to keep
    // checkFusionData quiet.
    probe.tiltCalc().store(std::make_shared<controller_test::FakeTiltCalc>(journal));
    probe.checkFusionData();
    const std::string logged = log.Take();
    EXPECT_NE(std::string::npos, logged.find("imu not init here, imumod=3"));
    EXPECT_EQ(std::string::npos, logged.find("Fusion Data")) << "no channel, no check";
}

// ---- On the simulated part, through the program's adapters

ImuTunables Quick() {
    ImuTunables tunables = imu_test::QuickTunables();
    tunables.versionAnswerWait = 40ms;
    return tunables;
}

// Moves on by one character after a hit, so overlapping hits count too: "aa" occurs twice in
// "aaa".
size_t Occurrences(const std::string& text, const std::string& needle) {
    size_t count = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) {
        ++count;
    }
    return count;
}

// Builds the device and the command sender with the program's own adapters, and a real board
// object for the test that sends board commands over the link.
class ProgramImuFactory : public controller_test::FakeFactory {
public:
    explicit ProgramImuFactory(std::shared_ptr<ImuTunables> tunables) : tunables_(std::move(tunables)) {}
    std::shared_ptr<CGnssImp> CreateGnss(const std::string& dumpDir) override {
        return std::make_shared<CGnssImp>(dumpDir);
    }
    std::shared_ptr<IImuDevice> CreateImuDevice() override { return imuglue::MakeImuDevice(*tunables_); }
    std::shared_ptr<IImuCmdSender> CreateImuCmdSender(IImuDevice& device) override {
        return imuglue::MakeImuCmdSender(device, *tunables_);
    }

private:
    // Shared with the fixture and read only when a device or sender is made. A test can therefore
    // still change a value after the controller exists, as long as it does so before
    // initImuDevice.
    std::shared_ptr<ImuTunables> tunables_;
};

// The members depend on each other in declaration order: the root is built on the line, the
// factory on the tunables, the controller on the factory and the probe on the controller.
class ImuOnThePart : public ::testing::Test {
protected:
    ImuOnThePart() {
        probe.imuModule() = 5;
        probe.imuInitTimings().retryWait = 5ms;
        probe.imuInitTimings().reinitWait = 100ms;
    }
    // Runs while the line, the root and the controller still exist. A simulator declared in the
    // test body is already gone by then.
    ~ImuOnThePart() override { probe.cleanupImuDevice(); }

    testkit::PtyPair line;
    imu_test::ImuRoot root{line};
    std::shared_ptr<ImuTunables> tunables = std::make_shared<ImuTunables>(Quick());
    CKorvanRTK controller{std::make_unique<ProgramImuFactory>(tunables)};
    ControllerProbe probe{controller};
};

TEST_F(ImuOnThePart, ASilentPartIsReinitialisedOnceAndStartUpGoesOnWithVersionZero) {
    testkit::McuSimOptions options;
    // Only the version answer is withheld; the simulator still records what it receives, which the
    // later checks read.
    options.answerVersion = false;
    testkit::McuSim mcu(line, options);
    testkit::GpioWatch gpio(root, {kPower, kBoot, kUpgrade});
    testkit::OutputCapture log(STDOUT_FILENO);
    EXPECT_EQ(0, probe.initImuDevice());
    EXPECT_EQ(10, probe.tiltPath().getCount);
    const std::string logged = log.Take();
    EXPECT_NE(std::string::npos, logged.find("imu get version: 0, count=10")) << logged;
    EXPECT_NE(std::string::npos, logged.find("imu dont need upgrade"));
    EXPECT_EQ(1u, Occurrences(logged, "reinit imu"));
    // The values are those written to the line in order, so 0 followed by 1 is power off and on
    // again. A second re-initialisation would show as four values.
    EXPECT_EQ((std::vector<int>{0, 1}), gpio.Values(kPower)) << "one power cycle: the re-initialisation";
    EXPECT_EQ((std::vector<int>{0}), gpio.Values(kBoot));
    // The simulator may still be reading the last request.
    EXPECT_TRUE(testkit::WaitUntil([&] { return mcu.Payloads(testkit::mcu::kVersionRequest).size() >= 10u; }));
    // The wait above ends at ten or more; this line then rejects an eleventh request that has
    // already arrived.
    EXPECT_EQ(10u, mcu.Payloads(testkit::mcu::kVersionRequest).size()) << "one request per attempt";

    // A part without a known version still has an open channel, and a camera command must go out
    // over it.
    EXPECT_EQ(1, controller.SetCameraTrigger(1, 10));
    EXPECT_TRUE(testkit::WaitUntil([&] { return !mcu.Payloads(testkit::mcu::kData).empty(); }));
    EXPECT_EQ(std::vector<std::string>{testkit::mcu::CameraTrigger(1, 10)}, mcu.Payloads(testkit::mcu::kData));
}

TEST_F(ImuOnThePart, ANewerPackageIsFlashedAtStartAndTheNewVersionLearned) {
    const auto image = root.AddPackage("mcu_v1012.bin", boot_test::Image(3001));
    testkit::McuLineSim::Options options;
    // The simulator reports 1011 before the flash and 1012 after it, so the new number can only be
    // seen if the flashing went through.
    options.application.version = 1011;
    options.versionAfterFlash = 1012;
    testkit::McuLineSim part(line, root.path(), options);
    // Works although the controller is already built, because the factory holds the same tunables
    // object and reads it during initImuDevice.
    tunables->versionAnswerWait = 2s;  // the part answers; only load delays it
    part.application().StartTicking(50ms);
    testkit::OutputCapture log(STDOUT_FILENO);
    EXPECT_EQ(0, probe.initImuDevice());
    const std::string logged = log.Take();
    EXPECT_NE(std::string::npos, logged.find("imu should upgrade, current version=1011")) << logged;
    EXPECT_NE(std::string::npos, logged.find("imu upgrade finish"));
    const std::string bytes = testkit::ReadFile(image);
    // Reads back as many bytes from the start of flash as the package file has, so a truncated or
    // shifted write fails the comparison.
    EXPECT_EQ(part.bootloader().Flash(testkit::Stm32BootSim::kFlashBase, bytes.size()), bytes);
    std::vector<std::pair<int, int>> sequence;
    for (const auto& write : part.GpioWrites()) {
        sequence.emplace_back(write.line, write.value);
    }
    // A slow first answer under load may add the re-initialisation before it.
    const auto upgrade = imu_test::UpgradeGpioSequence();
    // Needed before the next line: with a shorter sequence, end() minus the expected length would
    // point before the beginning.
    ASSERT_GE(sequence.size(), upgrade.size());
    EXPECT_EQ(upgrade, decltype(sequence)(sequence.end() - upgrade.size(), sequence.end()));
    const auto device = probe.imuDev().load();
    ASSERT_TRUE(device);
    // The new version can arrive after initImuDevice has returned, hence the wait. Once it is
    // 1012, the package of the same version no longer counts as newer.
    EXPECT_TRUE(testkit::WaitUntil([&] { return device->GetFwVer() == 1012; }));
    EXPECT_FALSE(device->CheckUpd(device->GetFwVer()));
}

TEST_F(ImuOnThePart, BoardCommandsAndAnswersPassThePartsLink) {
    testkit::BuildSandboxRoot(root.path());
    probe.rtkCfg() = CRtkCfg::GetInstance();
    probe.gnssInitTimings() = {1ms, 1ms};
    probe.gnssBoard() = 11;
    testkit::GnssBoardSim::Options boardOptions;
    boardOptions.outputs = 0;
    testkit::GnssBoardSim board(boardOptions);
    // Gives the simulated board's data line the device name that GNSS_UART is set to, so the
    // program opens it like the real port.
    std::filesystem::create_symlink(board.dataPath(), root.at("/dev/ttyHS3"));
    controller_test::Configure({{"GNSS_UART", "/dev/ttyHS3"}});
    testkit::McuSimOptions options;
    // Joins the two simulators: a command leaves the controller on the IMU line, and the simulated
    // part passes it on to the board's command line.
    options.boardLine = board.commandPath();
    testkit::McuSim mcu(line, options);

    // The IMU comes first because its channel carries the board's commands; sysInitGnss needs the
    // link to be up.
    EXPECT_EQ(0, probe.initImuDevice());
    EXPECT_EQ(0, probe.sysInitGnss(0));
    EXPECT_FALSE(mcu.Payloads(testkit::mcu::kGnssCommand).empty()) << "commands in 998 frames";
    EXPECT_FALSE(board.Commands(testkit::GnssBoardSim::Line::kCommand).empty()) << "on the board's command line";
    EXPECT_EQ(1, probe.posAgeCnt().load()) << "the board's version answer came back over the link";
    // Releases the board while both simulators still run and before the fixture's destructor takes
    // down the IMU channel its commands go through.
    probe.cleanupGnss();
}

}  // namespace
