// The board device's firmware side: its updater adapter, the data port's
// read watching handed to the upgrade, and a maker board flashed end to
// end through the device.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "device_rig.h"
#include "testkit/boot_code_sim.h"
#include "testkit/gpio_watch.h"
#include "testkit/output_capture.h"
#include "testkit/wait_until.h"
#include "upgrade_test_support.h"

namespace gnss_test {
namespace {

using testkit::BootCodeSim;

size_t VersionRequests(const Sim& sim) {
    size_t count = 0;
    for (const std::string& command : sim.Commands(Sim::Line::kCommand)) {
        count += command == "LOG VERSIONA\r\n" ? 1 : 0;
    }
    return count;
}

TEST(GnssDeviceFirmware, WithoutUpdaterNothingApplies) {
    CGnssImp device("/nonexistent");
    EXPECT_FALSE(device.CheckUpdate());
    EXPECT_EQ(0, device.GetBuildVer());
    EXPECT_EQ(0, device.GetFwpkgVer());
    EXPECT_EQ(-1, device.UpdateFirmware());
    EXPECT_FALSE(device.StopReading()) << "no data port";
    device.RestoreReading(true);
}

// A replaced adapter is unbound before it goes: the reset callback it
// installed no longer reaches the device.
TEST(GnssDeviceFirmware, AReplacedUpdaterIsUnboundAndDeleted) {
    testkit::SysRoot root;
    testkit::GpioWatch gpio(root, {CGnssImp::kResetLine});
    CGnssImp device((root / "dump").string());
    CGnssUpdateAdapter* first = device.CreateUpdater(0);
    ASSERT_NE(nullptr, first);
    device.SetGnssUpdater(first);
    first->SetGnssDevice(&device);
    GnssHwReset();
    ASSERT_TRUE(testkit::WaitUntil([&] { return gpio.Values(CGnssImp::kResetLine).size() == 2; }));
    device.SetGnssUpdater(device.CreateUpdater(1));
    GnssHwReset();
    EXPECT_EQ(2u, gpio.Values(CGnssImp::kResetLine).size());
}

// Stopped, the data port is read no more: what the board sends waits in
// the line until reading is restored.
TEST(GnssDeviceFirmware, StopReadingHoldsTheDataPortsReadersOff) {
    DeviceRig rig({});
    rig.sim.StartTicking(std::chrono::milliseconds(5));
    ASSERT_TRUE(rig.dataRouter.WaitForMessages(5));
    ASSERT_TRUE(rig.device->StopReading());
    const size_t seen = rig.dataRouter.Messages().size();
    const size_t written = rig.sim.Written(Sim::Line::kData).size();
    ASSERT_TRUE(testkit::WaitUntil([&] { return rig.sim.Written(Sim::Line::kData).size() > written + 1000; }));
    EXPECT_EQ(seen, rig.dataRouter.Messages().size());
    EXPECT_EQ(0u, rig.dataPort->GetAsync());
    EXPECT_FALSE(rig.device->StopReading()) << "it was not reading any more";
    rig.device->RestoreReading(false);
    EXPECT_EQ(0u, rig.dataPort->GetAsync());
    rig.device->RestoreReading(true);
    EXPECT_TRUE(rig.dataRouter.WaitForMessages(seen + 5));
}

// The controller's sequence: ask the board's build, find the package newer,
// stop the logs, upgrade with the board's reset line as the reset; the boot
// code's answers never reach the data port's router, and the board is asked
// for its build again afterwards.
TEST(GnssDeviceFirmware, UpdateFirmwareFlashesAMakerBoardThroughItsDataPort) {
    testkit::SysRoot root;
    testkit::GpioWatch gpio(root, {CGnssImp::kPowerLine, CGnssImp::kResetLine});
    const std::string image = upgrade_test::Pattern(3000);
    const std::filesystem::path flashed = root / "flashed";
    std::filesystem::create_directories(flashed);
    std::filesystem::create_directories(root.at("/data/misc/korvan/gnssfw/korvan"));
    testkit::WriteFile(root.at("/data/misc/korvan/gnssfw/korvan/fw_v1.2.345.pkg"), image);

    constexpr int kBoard = 13;
    DeviceRig rig({.board = kBoard});
    CGnssUpdateAdapter* updater = rig.device->CreateUpdater(kBoard);
    ASSERT_NE(nullptr, updater);
    rig.device->SetGnssUpdater(updater);
    updater->SetGnssDevice(rig.device.get());
    updater->SetMsgRouter(&rig.dataRouter);

    EXPECT_EQ(Sim::kVersionLineKvsBuild, rig.device->GetBuildVer());
    EXPECT_EQ(345, rig.device->GetFwpkgVer());
    EXPECT_TRUE(rig.device->CheckUpdate());
    EXPECT_EQ(1, rig.device->Unlogall(2));
    const size_t asked = VersionRequests(rig.sim);

    // From here the board's boot code answers on the data line.
    rig.sim.SetReading(Sim::Line::kData, false);
    auto boot = std::make_unique<BootCodeSim>(rig.sim.line(Sim::Line::kData), BootCodeSim::Family::kMaker, flashed);
    const size_t before = rig.dataRouter.Messages().size();
    testkit::OutputCapture log(STDOUT_FILENO);
    const int result = rig.device->UpdateFirmware();
    const std::string output = log.Take();
    ASSERT_EQ(0, result) << output;

    EXPECT_EQ(upgrade_test::Padded(image), testkit::ReadFile(flashed / "firmware.bin"));
    EXPECT_TRUE(boot->Commands().empty()) << "reset by the line, not by commands";
    EXPECT_EQ(1u, boot->RequestCount());
    EXPECT_EQ((std::vector<int>{0, 1}), gpio.Values(CGnssImp::kResetLine));
    EXPECT_TRUE(gpio.Values(CGnssImp::kPowerLine).empty());
    EXPECT_EQ(before, rig.dataRouter.Messages().size()) << "no boot byte reached the router";
    EXPECT_EQ(IO_WAIT_READ, rig.dataPort->GetAsync());

    EXPECT_EQ(Sim::kVersionLineKvsBuild, rig.device->GetBuildVer());
    EXPECT_EQ(asked + 1, VersionRequests(rig.sim)) << "the board is asked again";

    // The board runs its application again: the data port is read again.
    boot.reset();
    rig.sim.SetReading(Sim::Line::kData, true);
    rig.sim.Step();
    EXPECT_TRUE(rig.dataRouter.WaitForMessages(before + 1));
}

}  // namespace
}  // namespace gnss_test
