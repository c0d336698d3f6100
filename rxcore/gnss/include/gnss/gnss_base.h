#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

#include "gnss/gnss_cmder.h"
#include "gnss/gnss_update_adapter.h"
#include "gnss/gnss_update_device.h"
#include "iobase/rtk_types.h"

class CBaseIo;

// The GNSS board as the controller drives it: the serial data port on which
// the board streams its logs and takes corrections (owned), the command
// port on which configuration commands travel (the controller's; the data
// port stands in when there is none), the board family's command set and
// the firmware updater adapter (both owned), and the work mode last set.
//
// One mutex serialises every board access: hardware sequences, command-set
// calls (a command may wait seconds for its answer), port replacement and
// data-port writes. Operations a periodic caller must not stall on give up
// at once when the mutex is busy (marked "try" below). The firmware
// operations run without it, on an adapter held under a small lock of its
// own, so an upgrade can reset the board through HwReset.
class CGnssBase : public CGnssUpdateDevice {
public:
    enum Mode { kIdle = 0, kBase = 1, kRover = 2, kSingle = 3 };

    explicit CGnssBase(const std::string& dumpDirectory);
    // Unbinds and deletes the updater, closes and deletes the data port,
    // deletes the command set; the command port is left as it is.
    ~CGnssBase() override;
    CGnssBase(const CGnssBase&) = delete;
    CGnssBase& operator=(const CGnssBase&) = delete;

    virtual int HwInit() = 0;
    // 1 when the board's power line reads low, else 0.
    virtual int HwCheck() = 0;
    virtual int HwDown() = 0;
    int HwReset() override = 0;
    // The command port's descriptor, else the data port's, else -1.
    int GetHandle() override;

    // Set-up, each under the mutex. The command set and the updater adapter
    // become the device's; the one replaced is deleted (an adapter after
    // being unbound from the board). A replaced data port is closed and
    // deleted; a replaced command port is left to its owner.
    int SetGnssCmder(CGnssCmder* cmder);
    int SetGnssUpdater(CGnssUpdateAdapter* updater);
    int SetCmdIo(CBaseIo* io);
    int SetDataIo(CBaseIo* io);
    int SwInit() { return 0; }

    // Forwarded to the command set with the command port (the data port
    // when there is none). Without command set they do nothing and return
    // 0, except ComInit and Unlogall (-1).
    int ComInit(int port, int baud, int retry);
    int Unlogall(int port);
    // The mode changes also without command set or port; the board is told
    // only when both exist.
    int SetIdleMode();
    int SetRoverMode();
    int SetSingleMode();
    // Needs command set and port, else changes nothing at all. Takes the
    // record's broadcast level and correction format; base fixed when the
    // record's position is given.
    int SetBaseMode(const GnssBaseModeParam& param);
    // In base mode only.
    int UpdateFixPos(double lat, double lon, double height);
    int SetMaskElev(int degrees);
    int SetRTCMMaskElev(int degrees);
    // The mask is kept (also without command set) for SetStaticRecd.
    int SetMaskGnss(unsigned mask);
    int SetStaticRecd(double interval);
    int SetNmeaOut(bool on, const nmeacfg_tag* cfg);
    int SetImuPort(bool on, int port);
    int SetRtkQual(int level);
    int UpdateStreamFromVRS(bool on);
    int PPPSolutionOut(int mode);
    int ResetRTK();
    int FlushDebug();
    int FactoryReset();
    // Try; -1 when busy.
    int RequestPPPTrackStat();
    // Try, base mode only (-1 otherwise or when busy): the broadcast level
    // moves down by `step` (up for a negative one) within 0..3, and the
    // board is told when it changed.
    int BcastLevelAdjust(int step);
    // Try, base mode only: the scatter switch (format 7) at `value`.
    int SetBaseScatter(int value);
    // Try: asks the board when the mutex is free; `version` gets the last
    // version text known in every case.
    void GetFwVer(std::string& version) override;
    // Try: the board's user datum line; empty when busy or without command
    // set.
    void GetUserDatumInfo(std::string& datum);

    // The data port. SendData writes corrections with a 50 ms timed write:
    // the count written (0 when nothing was, or without an open port); its
    // line is logged when `logged` (the corrections' channel's lines let it
    // pass).
    int SendData(const char* data, int len, bool logged = true);
    // Plain write and read; -1 for bad arguments or a missing or closed port.
    int Write(const char* data, int len);
    int Read(char* buffer, int len);
    // 0 while the data port is open, else -1.
    int GetStat();
    // Try (-1 when busy): closes, reopens and watches again the data port,
    // then the command port.
    int Reset();
    // Starts ("<dump directory>/GNSSDATA_<YYYYMMDD-hhmmss>.bin", the
    // directory created when missing) or stops the data port's dump. The
    // name is not used. 0.
    int LogDump(bool on, std::string name);

    // Firmware operations on the updater adapter, without the mutex:
    // whether an upgrade applies (false), the board's and the package's
    // builds (0), the upgrade's result (-1) -- in brackets without adapter.
    bool CheckUpdate();
    int GetBuildVer();
    int GetFwpkgVer();
    int UpdateFirmware();

    // What an upgrade needs of the device: the data port's read watching off
    // (returning once the event monitor no longer reads it) and back.
    bool StopReading() override;
    void RestoreReading(bool wasReading) override;

    int GnssMode() const { return mode_; }
    bool BaseFixed() const { return baseFixed_; }

protected:
    std::unique_lock<std::mutex> Lock() { return std::unique_lock(mutex_); }
    // The data port's descriptor or -1; under the mutex.
    int DataHandle();

private:
    // Under the mutex: `call` with the command set and the command port when
    // there is a command set; 0.
    template <class Call>
    int Forward(Call&& call);
    // As Forward when the mutex is free, and in base mode only when
    // `baseOnly`; -1 otherwise.
    template <class Call>
    int TryForward(bool baseOnly, Call&& call);
    // Under the mutex: tells the board when command set and port exist, and
    // changes the mode (no base position) in any case; 0.
    int ChangeMode(Mode mode, int (CGnssCmder::*operation)(CBaseIo*));
    // The port commands go to; under the mutex.
    CBaseIo* CommandPort() const;
    bool CanCommand() const { return cmder_ && CommandPort() != nullptr; }
    std::shared_ptr<CGnssUpdateAdapter> Updater() const;

    CBaseIo* cmdIo_ = nullptr;
    std::unique_ptr<CBaseIo> dataIo_;
    std::atomic<bool> baseFixed_{false};
    std::atomic<int> mode_{kBase};
    std::atomic<unsigned> systemMask_{0};
    int bcastLevel_ = 0;
    int correctionFormat_ = 5;
    std::unique_ptr<CGnssCmder> cmder_;
    const std::string dumpDirectory_;
    std::mutex mutex_;

    // The firmware version text and the updater adapter are read without
    // the device mutex.
    mutable std::mutex sharedMutex_;
    std::string fwVersion_;
    std::shared_ptr<CGnssUpdateAdapter> updater_;
};
