// The whole micro-controller upgrade on the simulated part whose
// application and bootloader share the line and answer to the GPIO lines.
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "boot_test_util.h"
#include "gtest/gtest.h"
#include "imu/imu_dev_imp.h"
#include "imu_test_util.h"
#include "testkit/mcu_line_sim.h"
#include "testkit/output_capture.h"
#include "testkit/wait_until.h"

namespace {

using namespace imu_test;
using testkit::McuLineSim;
using Fault = testkit::Stm32BootKnobs::Fault;

// Runs a complete upgrade on a simulated part that reports 1011 and, once flashed, 1012. Bringup
// has to come first: the device compares the package with the running version, so it must have
// learned that from the part's traffic. ImuUpgrade then takes the part into its bootloader over
// the GPIO lines, writes the image and opens the line again. It returns 0 on success, -1 when
// flashing fails and -2 when the line cannot be reopened, and both callbacks come in all three
// cases.
McuLineSim::Options PartOptions() {
    McuLineSim::Options options;
    options.application.version = 1011;
    options.versionAfterFlash = 1012;
    return options;
}

// The device whose link to the part disappears while it is powered down,
// so that opening it again fails.
class LinkLostDevice : public CImuDevImp {
public:
    LinkLostDevice(const ImuTunables& tunables, std::filesystem::path link)
        : CImuDevImp(tunables), _link(std::move(link)) {}
    // Leaves the I/O list while the object is still whole; after this body _link is destroyed, and
    // then the base class.
    ~LinkLostDevice() override { RemoveFromIoList(); }
    // Removing the link does not disturb a descriptor that is already open; it makes the next open
    // by path fail, which is the reopening after the upgrade.
    int HwDown() override {
        std::filesystem::remove(_link);
        return CImuDevImp::HwDown();
    }

private:
    std::filesystem::path _link;
};

class ImuUpgradeTest : public ::testing::Test {
protected:
    // 3001 is 4 * 750 + 1, so the last block needs three bytes of padding and the padding rule
    // gets tested.
    void SetUp() override { image = root.AddPackage("mcu_v1012.bin", boot_test::Image(3001)); }

    // Opens the device as the controller does and waits until it knows the
    // running firmware.
    void Bringup(CImuDevImp& imu) {
        imu.MsgRouter(&router);
        imu.SetImuUpgradeCallbackFunc([this](ImuUpgradeStatT stat) {
            // The callback may run on another thread than the test, so the list is locked here and
            // copied out under the same lock.
            const std::lock_guard lock(mutex);
            callbacks.push_back(stat);
        });
        ASSERT_EQ(imu.Open(), 0);
        imu.SetAsync(IO_WAIT_READ, true);
        part->application().StartTicking(50ms);
        ASSERT_TRUE(testkit::WaitUntil([&] { return imu.GetFwVer() == 1011; }));
        ASSERT_TRUE(imu.CheckUpd());
    }
    std::vector<ImuUpgradeStatT> Callbacks() {
        const std::lock_guard lock(mutex);
        return callbacks;
    }
    std::vector<std::pair<int, int>> GpioSequence() const {
        std::vector<std::pair<int, int>> sequence;
        for (const auto& write : part->GpioWrites()) {
            sequence.emplace_back(write.line, write.value);
        }
        return sequence;
    }

    testkit::PtyPair line;
    ImuRoot root{line};
    std::filesystem::path image;
    std::unique_ptr<McuLineSim> part = std::make_unique<McuLineSim>(line, root.path(), PartOptions());
    ControllerRouter router;
    std::mutex mutex;
    std::vector<ImuUpgradeStatT> callbacks;
};

TEST_F(ImuUpgradeTest, FlashesThePackageAndLearnsTheNewVersion) {
    CImuDevImp imu(QuickTunables());
    Bringup(imu);
    EXPECT_EQ(imu.ImuUpgrade(), 0);
    EXPECT_EQ(Callbacks(), (std::vector<ImuUpgradeStatT>{IMU_UPGRADE_START, IMU_UPGRADE_FINISH}));
    const std::string bytes = testkit::ReadFile(image);
    EXPECT_EQ(part->bootloader().Flash(testkit::Stm32BootSim::kFlashBase, bytes.size()), bytes);
    EXPECT_EQ(part->bootloader().Programmed(), bytes + "\xFF\xFF\xFF");  // the last block padded to 4 bytes
    EXPECT_EQ(GpioSequence(), UpgradeGpioSequence());
    EXPECT_TRUE(part->WaitForMode(McuLineSim::Mode::kApplication));
    // A learned version normally stays, so 1012 shows that the upgrade made the device learn it
    // afresh. With package and firmware now equal, CheckUpd gives false.
    EXPECT_TRUE(testkit::WaitUntil([&] { return imu.GetFwVer() == 1012; }));
    EXPECT_EQ(imu.UpgradeState(), 0);
    EXPECT_FALSE(imu.CheckUpd());
}

TEST_F(ImuUpgradeTest, AFailedFlashKeepsTheOldFirmwareAndWaitsAgain) {
    part->bootloader().SetKnobs(testkit::Stm32BootKnobs::Failing(Fault::kNack, 2));  // the erase
    CImuDevImp imu(QuickTunables());
    Bringup(imu);
    EXPECT_EQ(imu.ImuUpgrade(), -1);
    // FINISH says that the attempt is over, not that it worked; the return value tells the
    // difference. The state goes back to 1 and the line is open again.
    EXPECT_EQ(Callbacks(), (std::vector<ImuUpgradeStatT>{IMU_UPGRADE_START, IMU_UPGRADE_FINISH}));
    EXPECT_EQ(imu.UpgradeState(), 1);
    EXPECT_TRUE(imu.IsOpen());
    EXPECT_EQ(imu.GetFwVer(), 1011);
    EXPECT_EQ(part->bootloader().Programmed(), "");
}

TEST_F(ImuUpgradeTest, AChannelThatCannotBeOpenedAgainEndsWithMinusTwo) {
    LinkLostDevice imu(QuickTunables(), root.at(kDevice));
    Bringup(imu);
    testkit::OutputCapture log(STDOUT_FILENO);
    EXPECT_EQ(imu.ImuUpgrade(), -2);
    EXPECT_NE(log.Take().find("IMU device open failed."), std::string::npos);
    EXPECT_EQ(Callbacks(), (std::vector<ImuUpgradeStatT>{IMU_UPGRADE_START, IMU_UPGRADE_FINISH}));
    EXPECT_FALSE(imu.IsOpen());
}

}  // namespace
