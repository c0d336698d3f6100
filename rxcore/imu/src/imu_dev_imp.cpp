/*
 * Supplies the board's serial port settings and drives the GPIO lines that power the IMU's
 * micro-controller and choose how it starts. The upgrade sequence in CImuMurata calls these hooks
 * around flashing and the power cycle.
 */
#include "imu/imu_dev_imp.h"

#include <thread>

#include "iobase/cutil.h"

namespace {

constexpr char kDevicePath[] = "/dev/ttyHS1";
constexpr int kImuType = 5;
constexpr int kBaud = 460800;
constexpr char kUpdateDir[] = "/data/misc/korvan/mcufw";

void Wait(std::chrono::milliseconds wait) { std::this_thread::sleep_for(wait); }

}  // namespace

MurataInitData CImuDevImp::BoardInitData() { return {kDevicePath, kImuType, kBaud, true, kUpdateDir}; }

CImuDevImp::CImuDevImp(const ImuTunables& tunables) : CImuMurata(BoardInitData(), tunables) {}

// Out of the event monitor's hands before this object's part goes.
CImuDevImp::~CImuDevImp() { RemoveFromIoList(); }

int CImuDevImp::HwInit() {
    CUtil::GpioSetVal(kBootSelectLine, 0);
    CUtil::GpioSetVal(kPowerLine, 0);
    // Power stays off for this time, with the boot-select line already at 0 when it returns.
    Wait(_tunables.resetPulse);
    CUtil::GpioSetVal(kPowerLine, 1);
    return 0;
}

int CImuDevImp::HwDown() {
    CUtil::GpioSetVal(kPowerLine, 0);
    return 0;
}

int CImuDevImp::HwBeforeUpgrade() {
    CUtil::GpioSetVal(kPowerLine, 0);
    Wait(_tunables.bootEntryStep);
    // Both lines are set while power is off, so their levels are in place when it comes back.
    CUtil::GpioSetVal(kBootSelectLine, 1);
    CUtil::GpioSetVal(kUpgradeLine, 0);
    Wait(_tunables.bootEntryStep);
    CUtil::GpioSetVal(kPowerLine, 1);
    Wait(_tunables.bootEntryStep);
    return 0;
}

int CImuDevImp::HwAfterUpgrade() {
    CUtil::GpioSetVal(kBootSelectLine, 0);
    Wait(_tunables.bootExitSettle);
    return 0;
}
