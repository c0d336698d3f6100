#pragma once

#include <chrono>

#include "imu/stm32_boot.h"

// Every wait of the IMU device, its hardware hooks, its command sender and
// the bootloader run it starts. The defaults are the hardware's; tests
// shorten them.
struct ImuTunables {
    using ms = std::chrono::milliseconds;

    // CImuMurata::ImuUpgrade: each of the three count-down steps before
    // flashing, and the pause after powering down and after starting again.
    ms upgradeCountdownStep{1000};
    ms powerCycleStep{1000};
    // CImuDevImp: the reset pulse of HwInit, each of the three steps of
    // HwBeforeUpgrade, the settling time of HwAfterUpgrade.
    ms resetPulse{100};
    ms bootEntryStep{1000};
    ms bootExitSettle{3000};
    // CImuCmdSender: write limits of the trigger and the version request,
    // and the wait for the version answer.
    ms triggerWriteLimit{500};
    ms versionWriteLimit{1000};
    ms versionAnswerWait{2000};
    // The bootloader's answers.
    McuBootWaits boot;
};
