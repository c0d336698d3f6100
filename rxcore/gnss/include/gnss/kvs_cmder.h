#pragma once

#include <chrono>
#include <span>

#include "gnss/gnss_cmder.h"

// The command set of the maker's own boards. Each operation is a fixed
// sequence of commands and log requests (logs on COM2 unless said
// otherwise). The set remembers the observation period of the compressed
// range log (set by SetStaticRecd, used by the three active modes), the
// current mode (what SetIdleMode switches off) and the correction format
// last broadcast.
class CKvsCmder : public CGnssCmder {
public:
    // How long GetUserDatumInfo waits for each of its two reads.
    static constexpr std::chrono::milliseconds kDatumReadTimeout{300};

    explicit CKvsCmder(const std::shared_ptr<CGnssCmdSendInterface>& sender);

    int ComInit(CBaseIo* io, int port, int baud, int retry) override;
    int SetBaseMode(CBaseIo* io, const GnssBaseModeParam& param) override;
    int UpdateFixPos(CBaseIo* io, double lat, double lon, double height) override;
    int SetRoverMode(CBaseIo* io) override;
    int SetIdleMode(CBaseIo* io) override;
    int SetSingleMode(CBaseIo* io) override;
    int SetStaticRecd(CBaseIo* io, double interval, int mask) override;
    int SetImuPort(CBaseIo* io, bool on, int port) override;
    // Levels 0..2 (255 counts as 0); others send nothing.
    int SetRtkQual(CBaseIo* io, int level) override;
    int UpdateStreamFromVRS(CBaseIo* io, bool on) override;
    int FactoryRst(CBaseIo* io) override;
    // Above 90 degrees or negative: the board's default cut-off.
    int SetMaskElev(CBaseIo* io, int degrees) override;
    int SetRTCMMaskElev(CBaseIo* io, int degrees) override;
    int SetMaskGnss(CBaseIo* io, unsigned mask) override;
    // The eight sentences at the periods of `cfg`, or at their defaults when
    // off or without a record: this never stops the board's NMEA output.
    int SetNmeaOut(CBaseIo* io, bool on, const nmeacfg_tag* cfg) override;
    int PPPSolutionOut(CBaseIo* io, int mode) override;
    int ResetRTK(CBaseIo* io) override;
    int FlushDebug(CBaseIo* io) override;
    // Asks "USERDATUM" straight on the channel, with the channel's own
    // watching switched off meanwhile and restored after; the text read
    // when it holds "USERDATUM" (two tries), else empty.
    std::string GetUserDatumInfo(CBaseIo* io) override;
    // The outputs of correction format `format` every level + 1 seconds
    // (station messages every 10 s); kBcastOff stops them; format 7 is the
    // scatter switch.
    int SetBcastLevel(CBaseIo* io, int format, int level) override;
    // UNLOGALL on the port; SendCommand's result.
    int Unlogall(CBaseIo* io, int port) override;
    int RequestPPPTrackStat(CBaseIo* io) override;

    int ObservationPeriod() const { return observationPeriod_; }
    int CurrentMode() const { return mode_; }
    int BroadcastFormat() const { return bcastFormat_; }

private:
    enum Mode { kIdle = 0, kBase = 1, kRover = 2, kSingle = 3 };

    // Single and rover mode: no averaging, no fixed position, the mode's
    // pulse and logs, the ephemerides.
    void StartUnfixedMode(CBaseIo* io, Mode mode, const GnssCmdStep& pulse, std::span<const GnssLogStep> logs);
    // Every system's ephemeris log on change.
    void EphemeridesOnChange(CBaseIo* io, int retry);
    // The systems and their ephemeris logs for static recording, by branch.
    void StaticSystems(CBaseIo* io, unsigned mask, int observationPeriod);
    void StaticSystemsOnChange(CBaseIo* io, unsigned mask);

    int observationPeriod_ = 5;
    int mode_ = kSingle;
    int bcastFormat_ = -1;
};
