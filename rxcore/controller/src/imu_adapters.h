#pragma once

// The IMU library's classes behind the controller's interfaces: thin
// adapters the program's device factory hands out. Tests build them with
// short waits.

#include <memory>
#include <string>

#include "controller/imu_devices.h"
#include "imu/imu_tunables.h"
#include "imu/tilt_calc.h"

namespace imuglue {

std::shared_ptr<IImuDevice> MakeImuDevice(const ImuTunables& tunables = {});
// The sender on the device's channel, framed as the device's link is.
std::shared_ptr<IImuCmdSender> MakeImuCmdSender(IImuDevice& device, const ImuTunables& tunables = {});
std::shared_ptr<ITiltCalc> MakeTiltCalc(const std::string& dumpDir, int phgMethod, TiltTunables tunables = {});
std::shared_ptr<IBubble> MakeBubble();
// The class-wide settings of the tilt calculation and the bubble.
ITiltStatics& TiltStatics();

}  // namespace imuglue
