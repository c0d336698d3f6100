#pragma once

#include <span>

#include "gnss/gnss_cmder.h"

// The command set of Unicore boards. Each operation is a fixed sequence of
// commands and log requests (logs on COM2 unless said otherwise), packed
// in Unicore's text. The set remembers the observation period of the
// compressed range log (set by SetStaticRecd, used by the three active
// modes), the current mode (what SetIdleMode switches off) and the
// correction format last broadcast.
//
// The variant flag selects the alternative output plans of some boards:
// the IMU port carries the compressed range log instead of positions,
// static recording logs ephemerides every 30 s rather than on change, and
// the rover logs ephemerides and ionosphere every 30 s rather than
// positions and ephemerides on change.
class CUnicoreCmder : public CGnssCmder {
public:
    CUnicoreCmder(const std::shared_ptr<CGnssCmdSendInterface>& sender, int variant = 0);

    // COM then, once the board took it, SAVECONFIG: 1 when that was sent
    // too, 0 otherwise (nothing more is sent when COM was not).
    int ComInit(CBaseIo* io, int port, int baud, int retry) override;
    int SetBaseMode(CBaseIo* io, const GnssBaseModeParam& param) override;
    int UpdateFixPos(CBaseIo* io, double lat, double lon, double height) override;
    int SetRoverMode(CBaseIo* io) override;
    int SetIdleMode(CBaseIo* io) override;
    int SetSingleMode(CBaseIo* io) override;
    int SetStaticRecd(CBaseIo* io, double interval, int mask) override;
    int SetImuPort(CBaseIo* io, bool on, int port) override;
    int FactoryRst(CBaseIo* io) override;
    // Negative: 5 degrees; above 90: nothing.
    int SetMaskElev(CBaseIo* io, int degrees) override;
    int SetMaskGnss(CBaseIo* io, unsigned mask) override;
    int SetNmeaOut(CBaseIo* io, bool on, const nmeacfg_tag* cfg) override;
    int ResetRTK(CBaseIo* io) override;
    // The outputs of correction format `format` every level + 1 seconds
    // (station messages every 10 s); kBcastOff stops them; format 7 (the
    // scatter switch) is not on these boards.
    int SetBcastLevel(CBaseIo* io, int format, int level) override;
    // UNLOGALL on the port; SendCommand's result.
    int Unlogall(CBaseIo* io, int port) override;

    int ObservationPeriod() const { return observationPeriod_; }
    int CurrentMode() const { return mode_; }
    int BroadcastFormat() const { return bcastFormat_; }

private:
    enum Mode { kIdle = 0, kBase = 1, kRover = 2, kSingle = 3 };

    // MODE ROVER, the pulse, the systems and signals every mode unmasks.
    void StartUnfixedMode(CBaseIo* io, const char* pulse);
    void UnmaskSignals(CBaseIo* io, int retry);
    // The logs of an active mode, and every system's ephemeris on change.
    void SetModeLogs(CBaseIo* io, std::span<const GnssLogStep> logs);
    void EphemeridesOnChange(CBaseIo* io);
    // How static recording logs the ephemerides of the systems it keeps.
    struct EphemerisPlan {
        int period;
        int retry;
    };
    // The systems and their ephemeris logs for static recording; at a high
    // rate at most two systems are kept.
    void StaticSystems(CBaseIo* io, unsigned mask, bool highRate, const EphemerisPlan& plan);
    void UnlogOnBothPorts(CBaseIo* io, std::span<const int> ids);

    const bool variant_;
    int observationPeriod_ = 1;
    int mode_ = kIdle;
    int bcastFormat_ = -1;
};
