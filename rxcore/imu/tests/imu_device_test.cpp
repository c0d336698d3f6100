// The IMU device on the simulated micro-controller's application: version
// learning and the upgrade state, dispatch, the firmware package, the
// command sender, the traffic dump and the four GPIO hooks.
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "imu/imu_cmd_sender.h"
#include "imu/imu_dev_imp.h"
#include "imu_test_util.h"
#include "iobase/data_msg.h"
#include "testkit/gpio_watch.h"
#include "testkit/mcu_packets.h"
#include "testkit/mcu_sim.h"
#include "testkit/output_capture.h"
#include "testkit/wait_until.h"

namespace {

using namespace imu_test;
namespace mcu = testkit::mcu;
using Via = testkit::RecordingRouter::Via;

// Runs the IMU device against a simulated micro-controller at the other end of a pseudo terminal.
// Packets sent by the simulator are read and parsed by the device and passed to a router that
// records them; requests go the other way and land in the simulator's journal. Tests set parser,
// sender and switches before Open, since traffic can be read from then on, and then wait for
// arrivals instead of assuming them. The GPIO hooks and the package search work on files under a
// sandbox root and need no open device.
constexpr int kConnId = 77;
// One Step of the simulator produces six messages, the kinds listed in order in the first test.
constexpr size_t kKindsPerStep = 6;

class ImuDeviceTest : public ::testing::Test {
protected:
    // The device as the controller brings it up: opened, its router set,
    // read watching on.
    void Open() {
        // Router and connection id come before Open and read watching, so that the first data read
        // already has somewhere to go and carries the right source.
        device->MsgRouter(&router);
        device->SetConnId(kConnId);
        ASSERT_EQ(device->Open(), 0);
        device->SetAsync(IO_WAIT_READ, true);
    }
    std::vector<int> DataTypes(Via via) const {
        std::vector<int> types;
        for (const auto& arrival : router.Arrivals(via)) {
            types.push_back(std::static_pointer_cast<CDataMsg>(arrival.msg)->_dataType);
        }
        return types;
    }

    // The order matters: root links the device path to this line, and the device, declared last,
    // is destroyed first, while the router and the line it uses still exist.
    testkit::PtyPair line;
    ImuRoot root{line};
    testkit::McuSim mcu{line};
    ControllerRouter router;
    std::unique_ptr<CImuDevImp> device = std::make_unique<CImuDevImp>(QuickTunables());
};

// The upgrade state is -1 while closed, 1 on the first question after opening and 30 once the
// version is known. The later answer of 1020 is still passed on, but it neither changes the stored
// 1011 nor logs the version a second time. Data carries the connection id as its source, answers
// carry 0.
TEST_F(ImuDeviceTest, LearnsTheVersionOnceAndStampsItsConnectionIdOnData) {
    EXPECT_EQ(device->UpgradeState(), -1);
    testkit::OutputCapture log(STDOUT_FILENO);
    Open();
    EXPECT_EQ(device->UpgradeState(), 1);
    mcu.Step();
    ASSERT_TRUE(router.WaitForMessages(kKindsPerStep));
    EXPECT_EQ(device->GetFwVer(), 1011);
    EXPECT_EQ(device->UpgradeState(), 30);
    EXPECT_EQ(DataTypes(Via::kSendMsg),
              (std::vector<int>{DATA_TYPE_FUSION, DATA_TYPE_MCU_ACC, DATA_TYPE_IMU_RAW, DATA_TYPE_GNSS_RAW,
                                DATA_TYPE_MCU_MSG, DATA_TYPE_CAMERA_STAT}));
    for (const auto& arrival : router.Messages()) {
        EXPECT_EQ(arrival.msg->MsgSrc(), kConnId);
        EXPECT_EQ(arrival.msg->MsgDst(), DEVT_IMU);
    }

    mcu.SetVersion(1020);
    mcu.Step();
    mcu.Send(mcu::kGnssAnswer, "<OK\r\n");
    mcu.Send(mcu::kVersionAnswer, mcu::VersionPayload(1020));
    // Both answers were written after the second step on the same line, so the count of twelve
    // messages at the end relies on that step having been handled before them.
    ASSERT_TRUE(router.WaitFor(Via::kSendData, 2));
    EXPECT_EQ(device->GetFwVer(), 1011);
    EXPECT_EQ(testkit::CountOf(log.Take(), "MCU firmware ver:1011"), 1u);
    EXPECT_EQ(DataTypes(Via::kSendData), (std::vector<int>{DATA_TYPE_MCU_GNSS_RSP, DATA_TYPE_MCU_VERSION}));
    for (const auto& arrival : router.Arrivals(Via::kSendData)) {
        EXPECT_EQ(arrival.msg->MsgSrc(), 0);
    }
    EXPECT_EQ(router.Messages().size(), 2 * kKindsPerStep);
}

TEST_F(ImuDeviceTest, TheUpgradeStateStaysZeroOnceAnUpgradeFoundNoNeed) {
    EXPECT_EQ(device->ImuChkUpd(), -1);
    Open();
    // While the version is unknown, two questions in a row give 1 and then 2. Once it is known,
    // the check finds no package, returns 0, and the state stays 0 from then on.
    EXPECT_EQ(device->ImuChkUpd(), 1);
    EXPECT_EQ(device->UpgradeState(), 2);
    mcu.Step();
    ASSERT_TRUE(testkit::WaitUntil([&] { return device->UpgradeState() == 30; }));
    EXPECT_EQ(device->ImuChkUpd(), 0);  // no package: nothing newer
    EXPECT_EQ(device->UpgradeState(), 0);
}

TEST_F(ImuDeviceTest, WithoutAParserTheBytesGoOutRaw) {
    device->MsgParser(nullptr);
    Open();
    // A read may return only part of this text, so the test looks at the type and source of the
    // first message and not at its length.
    line.Write("raw bytes");
    ASSERT_TRUE(router.WaitForMessages(1));
    const auto data = std::static_pointer_cast<CDataMsg>(router.Messages()[0].msg);
    EXPECT_EQ(data->_dataType, DATA_TYPE_RAW);
    EXPECT_EQ(data->MsgSrc(), kConnId);
    EXPECT_EQ(device->Dispatch(nullptr, 3), -1);
}

struct PackageCase {
    const char* name;
    std::vector<std::string> files;
    std::string package;  // file name found, empty for none
    int version;
};

void PrintTo(const PackageCase& c, std::ostream* os) { *os << c.name; }

class ImuPackageTest : public ImuDeviceTest, public ::testing::WithParamInterface<PackageCase> {};

// The version comes from the file name, not the content: mcu_v1012.bin holds just "image" and
// gives 1012. Names ending in .txt or .bin.sha256 do not count, which leaves an empty path and
// version 0.
TEST_P(ImuPackageTest, FindsThePackageAndItsVersionOnce) {
    for (const std::string& file : GetParam().files) {
        root.AddPackage(file, "image");
    }
    const std::string expected = GetParam().package.empty() ? "" : (root.PackageDir() / GetParam().package).string();
    EXPECT_EQ(device->GetUpdPack(), expected);
    EXPECT_EQ(device->GetPackVer(), GetParam().version);
    // The running version passed in is also stored, which is why GetFwVer gives 1011 although the
    // device was never opened. An update needs a strictly greater package version, so equal
    // versions give false.
    EXPECT_EQ(device->CheckUpd(1011), GetParam().version > 1011);
    EXPECT_EQ(device->GetFwVer(), 1011);
    EXPECT_FALSE(device->CheckUpd(GetParam().version));
    // A package once found stays; without one, the next call looks again.
    root.AddPackage("mcu_v2000.bin", "later");
    EXPECT_EQ(device->GetPackVer(), GetParam().package.empty() ? 2000 : GetParam().version);
}

INSTANTIATE_TEST_SUITE_P(Packages, ImuPackageTest,
                         ::testing::Values(PackageCase{"Newer", {"mcu_v1012.bin"}, "mcu_v1012.bin", 1012},
                                           PackageCase{"None", {}, "", 0},
                                           PackageCase{"TextOnly", {"mcu_v1013.txt"}, "", 0},
                                           PackageCase{"DigestBeside", {"mcu_v1012.bin.sha256"}, "", 0}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ImuDeviceTest, WithoutAPackageLoadFlashTouchesNoLine) {
    testkit::GpioWatch gpio(root, {CImuDevImp::kPowerLine, CImuDevImp::kBootSelectLine, CImuDevImp::kUpgradeLine});
    testkit::OutputCapture log(STDOUT_FILENO);
    EXPECT_EQ(device->LoadFlash(), 0);
    EXPECT_NE(log.Take().find("No MCU fw update package."), std::string::npos);
    // The watch sees a write a little after it happened, so without this pause a stray write could
    // be missed.
    std::this_thread::sleep_for(50ms);
    EXPECT_TRUE(gpio.Writes().empty());
}

// GetVersion sends "v" and blocks until the router has handed the answer to the sender, so
// SetSender has to come before the first call. A later call still sends its request, which makes
// two journal entries, but returns the kept 1011 without an answer. A closed or null device gives
// -1.
TEST_F(ImuDeviceTest, GetVersionAsksWithVAndWaitsForTheAnswer) {
    CImuCmdSender sender(device.get(), true, QuickTunables());
    router.SetSender(&sender);
    Open();
    EXPECT_EQ(sender.GetVersion(), 1011);
    EXPECT_EQ(mcu.Payloads(mcu::kVersionRequest), std::vector<std::string>{"v"});

    mcu.SetAnswerVersion(false);
    EXPECT_EQ(sender.GetVersion(), 1011);  // the answer is kept
    ASSERT_TRUE(mcu.WaitForJournal(2));

    sender.SetVersionData("\x01\x02\x03", 3);  // refused: not 4 bytes
    EXPECT_EQ(sender.GetVersion(), 1011);
    device->Close();
    EXPECT_EQ(sender.GetVersion(), -1);
    EXPECT_EQ(CImuCmdSender(nullptr, true).GetVersion(), -1);
}

TEST_F(ImuDeviceTest, AVersionRequestNobodyAnswersGivesZero) {
    ImuTunables tunables = QuickTunables();
    // Shortened from 3 s because this test waits it out in full. The journal then shows a single
    // request, so an unanswered one is not repeated.
    tunables.versionAnswerWait = 200ms;
    CImuCmdSender sender(device.get(), true, tunables);
    router.SetSender(&sender);
    mcu.SetAnswerVersion(false);
    Open();
    EXPECT_EQ(sender.GetVersion(), 0);
    EXPECT_EQ(mcu.Payloads(mcu::kVersionRequest), std::vector<std::string>{"v"});
}

TEST_F(ImuDeviceTest, TheCameraTriggerGoesOutInA1020FrameAndComesBackAsAnEcho) {
    CImuCmdSender sender(device.get(), true, QuickTunables());
    EXPECT_EQ(sender.SetCameraTrigger(1, 10), 0);  // not open yet
    Open();
    testkit::OutputCapture log(STDOUT_FILENO);
    EXPECT_EQ(sender.SetCameraTrigger(1, 10), 1);
    ASSERT_TRUE(mcu.WaitForJournal(1));
    // The request is checked as the simulator received it; the log line below shows the other
    // direction, where the echo has been read and decoded by the device.
    EXPECT_EQ(mcu.Payloads(mcu::kData), std::vector<std::string>{mcu::CameraTrigger(1, 10)});
    EXPECT_TRUE(testkit::WaitUntil(
        [&] { return log.Peek().find("Receive Camera_Stat_t stat: trigger=1, frequency=10") != std::string::npos; }));
}

// LOG_IMU_IO_SWITCH: only a positive decimal number starts the dump.
struct DumpCase {
    const char* name;
    const char* value;  // null: unset
    int result;
};

void PrintTo(const DumpCase& c, std::ostream* os) { *os << c.name; }

class ImuDumpTest : public ImuDeviceTest, public ::testing::WithParamInterface<DumpCase> {};

TEST_P(ImuDumpTest, StartsTheTrafficDumpOnlyWhenSwitchedOn) {
    // The environment belongs to the whole process, so the variable is set or removed in each
    // case; otherwise the value of an earlier case would remain.
    if (GetParam().value == nullptr) {
        unsetenv("LOG_IMU_IO_SWITCH");
    } else {
        setenv("LOG_IMU_IO_SWITCH", GetParam().value, 1);
    }
    const std::filesystem::path dir = root / "oem/debug/TILT";
    Open();
    EXPECT_EQ(device->logDump(dir.string()), GetParam().result);
    // Traffic flows in the switched-off cases too, so that a missing directory proves something:
    // there was data to dump by then.
    mcu.Step();
    ASSERT_TRUE(router.WaitForMessages(kKindsPerStep));
    if (GetParam().result != 0) {
        EXPECT_FALSE(std::filesystem::exists(dir));
        return;
    }
    const auto dumped = [&] {
        for (const auto& entry : std::filesystem::directory_iterator(dir)) {
            // The size is tested as well, because the file can exist before its first bytes are
            // written.
            if (entry.path().filename().string().starts_with("IMUDATA_IO_") && entry.file_size() > 0) {
                return true;
            }
        }
        return false;
    };
    EXPECT_TRUE(testkit::WaitUntil(dumped));
    EXPECT_EQ(std::filesystem::status(dir).permissions() & std::filesystem::perms::owner_all,
              std::filesystem::perms::owner_all);
}

INSTANTIATE_TEST_SUITE_P(Switch, ImuDumpTest,
                         ::testing::Values(DumpCase{"Unset", nullptr, -1}, DumpCase{"Zero", "0", -1},
                                           DumpCase{"Negative", "-3", -1}, DumpCase{"NotANumber", "abc", -1},
                                           DumpCase{"Trailing", "1x", -1}, DumpCase{"On", "1", 0}),
                         [](const auto& info) { return std::string(info.param.name); });

// The hooks' writes in order, and the waits between them.
struct Step {
    int line;
    int value;
    std::chrono::milliseconds waitBefore;
};

// Waits until enough writes have been seen and then requires the exact number, so an extra write
// seen by then fails too. A waitBefore of 0 means the gap is not checked; 200 ms requires at least
// 100 ms between the two sightings.
void ExpectWrites(const testkit::GpioWatch& gpio, const std::vector<Step>& steps) {
    ASSERT_TRUE(testkit::WaitUntil([&] { return gpio.Writes().size() >= steps.size(); }, 2s));
    const auto writes = gpio.Writes();
    ASSERT_EQ(writes.size(), steps.size());
    for (size_t i = 0; i < steps.size(); ++i) {
        EXPECT_EQ(writes[i].line, steps[i].line) << i;
        EXPECT_EQ(writes[i].value, steps[i].value) << i;
        if (i > 0 && steps[i].waitBefore.count() > 0) {
            // Loosely: the watch sees a write a little after it happened.
            EXPECT_GE(writes[i].seen - writes[i - 1].seen, steps[i].waitBefore / 2) << i;
        }
    }
}

TEST_F(ImuDeviceTest, TheFourHooksDriveTheLinesInOrderWithTheirWaits) {
    ImuTunables tunables;
    tunables.resetPulse = 200ms;
    tunables.bootEntryStep = 200ms;
    tunables.bootExitSettle = 200ms;
    CImuDevImp imu(tunables);
    constexpr int kPower = CImuDevImp::kPowerLine;
    constexpr int kBoot = CImuDevImp::kBootSelectLine;
    constexpr int kUpgrade = CImuDevImp::kUpgradeLine;
    const auto timed = [](auto hook) {
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(hook(), 0);
        return std::chrono::steady_clock::now() - start;
    };
    {
        // Each block has a watch of its own, so its list starts empty and holds the writes of one
        // hook.
        testkit::GpioWatch gpio(root, {kPower, kBoot, kUpgrade});
        EXPECT_GE(timed([&] { return imu.HwInit(); }), 200ms);
        ExpectWrites(gpio, {{kBoot, 0, 0ms}, {kPower, 0, 0ms}, {kPower, 1, 200ms}});
    }
    {
        testkit::GpioWatch gpio(root, {kPower, kBoot, kUpgrade});
        timed([&] { return imu.HwDown(); });
        ExpectWrites(gpio, {{kPower, 0, 0ms}});
    }
    {
        testkit::GpioWatch gpio(root, {kPower, kBoot, kUpgrade});
        // Three entry steps of 200 ms make the 600. The list below places two of them, before boot
        // select and before power goes up; the third shows in the total time alone.
        EXPECT_GE(timed([&] { return imu.HwBeforeUpgrade(); }), 600ms);
        ExpectWrites(gpio, {{kPower, 0, 0ms}, {kBoot, 1, 200ms}, {kUpgrade, 0, 0ms}, {kPower, 1, 200ms}});
    }
    {
        testkit::GpioWatch gpio(root, {kPower, kBoot, kUpgrade});
        EXPECT_GE(timed([&] { return imu.HwAfterUpgrade(); }), 200ms);
        ExpectWrites(gpio, {{kBoot, 0, 0ms}});
    }
}

}  // namespace
