#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <string>

#include "imu/imu_tunables.h"
#include "iobase/uart.h"

class CDataMsg;

// What a device fills in for the IMU micro-controller's channel.
struct MurataInitData {
    std::string devPath;  // system path of the serial device
    int imuType = 0;
    int baud = 0;
    bool framed = false;    // the link in the maker's frames
    std::string updateDir;  // system path of the firmware packages
};

// What the upgrade callback is told.
enum ImuUpgradeStatT {
    IMU_UPGRADE_START = 0,
    IMU_UPGRADE_FINISH = 1,
};

// The IMU micro-controller (MCU) as a serial channel. It owns a CTiltParser
// (imu/tilt_parser.h) and dispatches what it finds to its router (the
// controller): version answers and GNSS board answers (data types 13 and
// 12) to SendData, everything else to SendMsg with the channel's connection
// id as source. Until the MCU's firmware version is known it learns it from
// the data packets. It finds a newer firmware package in its update
// directory and flashes it through the MCU's serial bootloader; the four
// hardware hooks that power it and select its boot mode are the device's.
//
// Upgrade state: -1 at construction, 1 after the first successful Open
// (waiting for the version), 30 once the version is known, 0 after a
// successful upgrade or a check that found no need, 1 again after a failed
// flash.
//
// Dispatch runs on the event-monitor thread; the version and the upgrade
// state are shared with the controller's thread, which runs the upgrade.
class CImuMurata : public CUart {
public:
    explicit CImuMurata(const MurataInitData& init, const ImuTunables& tunables = {});
    ~CImuMurata() override;

    // Opens the port; the first success moves the upgrade state from -1 to
    // 1. The port's result.
    int Open() override;
    // Kept by the channel only: the parser queues everything and Dispatch
    // hands it on.
    void MsgRouter(CRouter* router) override;
    using CUart::MsgRouter;
    // -1 for no bytes, else 0.
    int Dispatch(const char* data, int length) override;

    int GetImuType() const { return _imuType; }
    // The learned firmware version, 0 while unknown.
    int GetFwVer() const { return _fwVersion; }
    int UpgradeState() const { return _upgradeState; }

    // The first regular file in the update directory whose name ends in
    // ".bin", found once; empty when none.
    std::string GetUpdPack();
    // The package's build: the digits after the first 'v' of its file name;
    // 0 without a package.
    int GetPackVer();
    // Records `current` as the firmware version; whether the package is
    // newer. The second form uses the version recorded.
    bool CheckUpd(int current);
    bool CheckUpd();

    // Puts the MCU into its bootloader, flashes the package and leaves the
    // bootloader: the flashing result (0 or -1); 0 and nothing touched
    // without a package.
    int LoadFlash();
    // The whole upgrade with the channel closed (and out of the event
    // monitor): 0, -1 when flashing failed (the old firmware keeps running),
    // -2 when the channel cannot be opened again. Blocks the caller for the
    // waits and the flashing. Not on the event-monitor thread.
    int ImuUpgrade();
    // The polling form of the check: -1 before the first open, 1 while
    // waiting for the version (counting up to 30), else the upgrade's result
    // or 0 when the firmware is current.
    int ImuChkUpd();
    void SetImuUpgradeCallbackFunc(std::function<void(ImuUpgradeStatT)> callback);

    // Starts the raw traffic dump into a new file in the directory when the
    // environment variable LOG_IMU_IO_SWITCH holds a positive decimal
    // number: 0; -1 when it is unset, not a number, or 0 or less.
    int logDump(const std::string& dir);
    using CUart::logDump;

    // The hardware: power the MCU up into its application, hold it down,
    // enter and leave its bootloader.
    virtual int HwInit() = 0;
    virtual int HwDown() = 0;
    virtual int HwBeforeUpgrade() = 0;
    virtual int HwAfterUpgrade() = 0;

protected:
    const ImuTunables _tunables;

private:
    void LearnVersion(const CDataMsg& data);
    void Notify(ImuUpgradeStatT stat);

    const int _imuType;
    const std::string _devicePath;  // mapped into the sandbox root
    const std::string _updateDir;   // likewise
    std::atomic<int> _fwVersion{0};
    std::atomic<int> _upgradeState{-1};
    std::mutex _packageMutex;
    std::string _packagePath;
    int _packageVersion = 0;
    std::mutex _callbackMutex;
    std::function<void(ImuUpgradeStatT)> _callback;
};
