#pragma once

// What the device tests share: a sandbox root whose /dev/ttyHS1 is the
// simulated micro-controller's line and which has the firmware package
// directory, short waits, and a router that hands version answers to a
// command sender as the controller does.

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "boot_test_util.h"
#include "imu/imu_cmd_sender.h"
#include "imu/imu_dev_imp.h"
#include "imu/imu_tunables.h"
#include "iobase/data_msg.h"
#include "iobase/rtk_types.h"
#include "testkit/pty_pair.h"
#include "testkit/recording_router.h"
#include "testkit/temp_dir.h"

namespace imu_test {

using namespace std::chrono_literals;

inline constexpr const char* kDevice = "/dev/ttyHS1";
inline constexpr const char* kPackageDir = "/data/misc/korvan/mcufw";

class ImuRoot : public testkit::SysRoot {
public:
    explicit ImuRoot(const testkit::PtyPair& line) {
        std::filesystem::create_directories(at("/dev"));
        std::filesystem::create_symlink(line.slavePath(), at(kDevice));
        std::filesystem::create_directories(PackageDir());
    }
    std::filesystem::path PackageDir() const { return at(kPackageDir); }
    std::filesystem::path AddPackage(const std::string& name, const std::string& bytes) const {
        testkit::WriteFile(PackageDir() / name, bytes);
        return PackageDir() / name;
    }
};

// The (line, value) writes of a whole upgrade: into the bootloader, out of
// it, powered down and started again.
inline std::vector<std::pair<int, int>> UpgradeGpioSequence() {
    constexpr int kPower = CImuDevImp::kPowerLine;
    constexpr int kBoot = CImuDevImp::kBootSelectLine;
    constexpr int kUpgrade = CImuDevImp::kUpgradeLine;
    return {{kPower, 0}, {kBoot, 1}, {kUpgrade, 0}, {kPower, 1}, {kBoot, 0},
            {kPower, 0}, {kBoot, 0}, {kPower, 0},   {kPower, 1}};
}

// Waits short enough for tests, long enough for the simulators under load.
inline ImuTunables QuickTunables() {
    ImuTunables tunables;
    tunables.upgradeCountdownStep = 10ms;
    tunables.powerCycleStep = 80ms;
    tunables.resetPulse = 80ms;
    tunables.bootEntryStep = 300ms;  // the part switches to its bootloader meanwhile
    tunables.bootExitSettle = 80ms;
    tunables.versionAnswerWait = 3s;
    tunables.boot = boot_test::QuickWaits();
    tunables.boot.initAnswer = 2s;
    return tunables;
}

// Records everything and, as the controller does, hands version answers to
// the command sender at once.
class ControllerRouter : public testkit::RecordingRouter {
public:
    int SendData(std::shared_ptr<CDataMsg> data) override {
        if (CImuCmdSender* sender = sender_; sender != nullptr && data->_dataType == DATA_TYPE_MCU_VERSION) {
            sender->SetVersionData(data->GetBuff(), data->Size());
        }
        return RecordingRouter::SendData(std::move(data));
    }
    void SetSender(CImuCmdSender* sender) { sender_ = sender; }

private:
    std::atomic<CImuCmdSender*> sender_{nullptr};
};

}  // namespace imu_test
