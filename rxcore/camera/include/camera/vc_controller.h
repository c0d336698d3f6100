#pragma once

// What the vision bridge asks of the receiver controller: its stores, the GPS
// time, the camera trigger of the IMU micro-controller, the tilt switch
// before camera work and the rover information for the camera library. The
// controller hands in an adapter over itself; tests hand in a fake.

#include <cstdint>
#include <memory>

class CDeviceInfoStore;
class CRtkCfg;
namespace vc {
struct RoverInfoParam;
}

class IVcController {
public:
    virtual ~IVcController() = default;

    // The device information store (may be none) and the configuration store.
    virtual std::shared_ptr<CDeviceInfoStore> GetDeviceInfo() = 0;
    virtual CRtkCfg* GetRtkCfg() = 0;
    // GPS time of week now, in us; and GPS time of week minus system counter, in us.
    virtual int64_t GetCurGpsTow() = 0;
    virtual int64_t GetGpsTowAdjustVal() = 0;
    // PhgMethodT: 0 combined IMU/GNSS packets, 1 raw records.
    virtual int GetPhgMethod() = 0;
    // Mode 1 on at freq Hz, 0 off.
    virtual int SetCameraTrigger(int mode, int freq) = 0;
    virtual int ChangeConfigForVc() = 0;
    virtual void GetRoverInfoForVc(vc::RoverInfoParam& info) = 0;
};
