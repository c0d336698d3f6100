#pragma once

#include <climits>
#include <memory>
#include <span>
#include <string>

#include "gnss/gnss_cmd_packer.h"
#include "gnss/gnss_cmd_sender.h"
#include "iobase/rtk_types.h"

class CBaseIo;

// The base-mode record the board device hands to SetBaseMode.
struct GnssBaseModeParam {
    int format = 5;              // correction format code 0..7 (BASE_FMT; 7 the scatter switch)
    int fixed = 0;               // 1: the position below is given; else the board averages its own
    double latitude = 0.0;       // degrees
    double longitude = 0.0;      // degrees
    double height = 0.0;         // m
    double antennaHeight = 0.0;  // m; 0 when the position is not fixed
    int level = 0;               // correction rate step 0..3; kBcastOff: off
    int antPosRef = 1;           // ANT_POSREF: 1 phase centre, 2 antenna reference point
    std::string antennaName = "ADVNULLANTENNA";
    double antennaOffset = 64.25;  // mm
};

// A log request of a fixed sequence; kObservation stands for the command
// set's observation period.
struct GnssLogStep {
    static constexpr int kObservation = INT_MIN;
    int id;
    int period;
    int retry = 0;
    bool hold = false;
};

// A command of a fixed sequence, its arguments as one text.
struct GnssCmdStep {
    int id;
    int port;
    int retry;
    const char* args;
};

// One correction output of a broadcast format: observation messages go out
// every level + 1 seconds, station messages every 10 s.
struct GnssBcastLog {
    static constexpr int kStationPeriod = 10;
    int id;
    bool station;
    int Period(int level) const { return station ? kStationPeriod : level + 1; }
};

// The outputs of correction format 0 "CMR", 1 "CMRPLUS", 3 "RTCM2.3",
// 4 "RTCM3", 5 "RTCM3.2" and 6 "RTD" (BASE_FMT); none for 2 "sCMRx" and
// any other code.
std::span<const GnssBcastLog> GnssBroadcastLogs(int format);

// The command set of one board family: every board operation of the
// controller becomes the family's commands and log requests, packed by the
// family's packer and written by the sender, which waits for the board's
// answers. Operations take the channel to write to; the set keeps none.
// Configuration operations return 0 whatever the board answered; only
// SendCommand and SetOutput (and what a family builds on them) report
// packing and writing failures.
//
// Periods of log requests are codes: 0 stop, n > 0 every n seconds, -n n
// times a second, 65535 on change, 65534 once.
class CGnssCmder {
public:
    static constexpr int kBcastOff = -999;
    static constexpr int kPeriodStop = 0;
    static constexpr int kPeriodOnChanged = 65535;
    static constexpr int kPeriodOnce = 65534;

    CGnssCmder(const std::shared_ptr<CGnssCmdSendInterface>& sender, std::unique_ptr<CGnssCmdPacker> packer);
    virtual ~CGnssCmder();
    CGnssCmder(const CGnssCmder&) = delete;
    CGnssCmder& operator=(const CGnssCmder&) = delete;

    virtual int ComInit(CBaseIo* io, int port, int baud, int retry);
    virtual int SetBaseMode(CBaseIo* io, const GnssBaseModeParam& param) = 0;
    virtual int UpdateFixPos(CBaseIo* io, double lat, double lon, double height) = 0;
    virtual int SetRoverMode(CBaseIo* io) = 0;
    virtual int SetIdleMode(CBaseIo* io);
    virtual int SetSingleMode(CBaseIo* io);
    // `interval` in seconds; a set bit of `mask` excludes a system (bit 0
    // GPS, 6 GLONASS, 12 BeiDou, 18 Galileo, 24 QZSS, 30 SBAS).
    virtual int SetStaticRecd(CBaseIo* io, double interval, int mask) = 0;
    virtual int SetImuPort(CBaseIo* io, bool on, int port);
    virtual int SetRtkQual(CBaseIo* io, int level);
    virtual int UpdateStreamFromVRS(CBaseIo* io, bool on);
    virtual int FactoryRst(CBaseIo* io);
    virtual int SetMaskElev(CBaseIo* io, int degrees);
    virtual int SetRTCMMaskElev(CBaseIo* io, int degrees);
    virtual int SetMaskGnss(CBaseIo* io, unsigned mask);
    virtual int SetNmeaOut(CBaseIo* io, bool on, const nmeacfg_tag* cfg);
    virtual int PPPSolutionOut(CBaseIo* io, int mode);
    virtual int ResetRTK(CBaseIo* io);
    virtual int FlushDebug(CBaseIo* io);
    // The sender's version query; empty without sender or channel.
    virtual std::string GetFwVer(CBaseIo* io);
    virtual std::string GetUserDatumInfo(CBaseIo* io);
    virtual int SetBcastLevel(CBaseIo* io, int format, int level);
    virtual int Unlogall(CBaseIo* io, int port) = 0;
    virtual int RequestPPPTrackStat(CBaseIo* io);
    // The packer's keyword of an id; null without packer.
    virtual const char* GetDataFmtTag(int id);

    // Switches one log. 1 when the sender reports it sent, 0 when not, -1
    // without packer, sender or channel, or when the family cannot pack the
    // id (logged as "pack command error: cmd=%d, port=%d", nothing written).
    virtual int SetOutput(CBaseIo* io, int id, int period, int port, int retry, bool hold);
    // Sends command `id` with printf-style arguments; results as SetOutput.
    // Id 167 (PPP source) is sent with logging off. A null format packs as
    // the family's packer says (nothing on the maker's boards).
    virtual int SendCommand(CBaseIo* io, int id, int port, int retry, const char* format, ...);

    // The period code of a period in seconds: whole seconds from 1 s up
    // (rounded, halves away from zero), minus the rounded rate from 0.01 s
    // up to 1 s (0.2 s gives -5); 0 (no code) below 0.01 s.
    static int PeriodCode(double seconds);
    // PeriodCode, or `fallback` where it gives no code.
    static int PeriodCodeOr(double seconds, int fallback);

protected:
    // Logs of the NMEA plans and the correction broadcast go to COM2.
    static constexpr int kLogPort = 2;

    // Each step on `port`, in order.
    void SetOutputs(CBaseIo* io, std::span<const GnssLogStep> steps, int port, int observationPeriod);
    void SendCommands(CBaseIo* io, std::span<const GnssCmdStep> steps);
    // "Method Not Implemented." at error level; 0.
    static int NotImplemented();

    // The eight NMEA sentences on COM2, no hold: at the periods of `cfg`
    // (PeriodCodeOr with each sentence's default) in the order GGA, GSV,
    // GSA, GST, GLL, RMC, VTG, ZDA; when off or without a record at their
    // defaults (1, 5, 5, 3, 1, 1, 1, 1 s) in the order GGA, GSV, GSA, GST,
    // RMC, VTG, GLL, ZDA. This never stops the board's NMEA output.
    void SetNmeaOutputs(CBaseIo* io, bool on, const nmeacfg_tag* cfg, int retry);
    // The outputs of correction format `format` (GnssBroadcastLogs) on COM2
    // with 0 retries, every level + 1 seconds (station messages every
    // 10 s); kBcastOff stops each of them instead.
    void SetBroadcastOutputs(CBaseIo* io, int format, int level);
    // UNLOG of log `id` by its keyword on `port`, 2 retries; SendCommand's
    // result. A log without keyword on this family is refused as a pack
    // error: an UNLOG without argument would stop more than asked.
    int UnlogByKeyword(CBaseIo* io, int port, int id);

private:
    int Send(CBaseIo* io, int id, int port, CGnssCmd cmd);

    std::shared_ptr<CGnssCmdSendInterface> sender_;
    std::unique_ptr<CGnssCmdPacker> packer_;
};
