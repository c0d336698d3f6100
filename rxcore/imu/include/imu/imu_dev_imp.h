#pragma once

#include "imu/imu_murata.h"

// The IMU micro-controller of this board: "/dev/ttyHS1" at 460800 baud,
// framed link, IMU type 5, packages in "/data/misc/korvan/mcufw"; power and
// boot mode through GPIO lines. Every hook returns 0.
class CImuDevImp : public CImuMurata {
public:
    static constexpr int kPowerLine = 386;       // 0 holds the MCU down, 1 lets it run
    static constexpr int kBootSelectLine = 483;  // 1 its serial bootloader, 0 its application
    static constexpr int kUpgradeLine = 485;     // driven to 0 before an upgrade

    static MurataInitData BoardInitData();

    explicit CImuDevImp(const ImuTunables& tunables = {});
    ~CImuDevImp() override;

    int HwInit() override;
    int HwDown() override;
    int HwBeforeUpgrade() override;
    int HwAfterUpgrade() override;
};
