/*
 * Drives a Unicore board through text commands, switching it between rover, single, base and idle
 * and setting up static recording. Commands go out through SendCommand, logs through SetOutput or,
 * for whole tables of steps, SetOutputs. The modes share three fields: mode_ tells SetIdleMode
 * what to stop, bcastFormat_ which broadcast to turn off, and observationPeriod_, set by
 * SetStaticRecd, is handed over with every log table. A mode started after SetStaticRecd therefore
 * uses the period chosen there. The variant flag changes which logs are requested and stopped.
 */
#include "gnss/unicore_cmder.h"

#include <array>

#include "gnss/gnss_board.h"
#include "gnss/gnss_cmd_table.h"
#include "gnss/gnss_helper.h"
#include "logging/logger_helper.h"

namespace {

// Passed as the port of commands that name none.
constexpr int kNoPort = -1;
constexpr int kObs = GnssLogStep::kObservation;
constexpr int kOnce = CGnssCmder::kPeriodOnce;
constexpr int kOnChanged = CGnssCmder::kPeriodOnChanged;
constexpr int kStop = CGnssCmder::kPeriodStop;

// Rate codes of the compressed range log for static recording.
constexpr int kFastestNormalRate = -49;  // more observations a second track at most two systems
constexpr int kHighRateSystems = 2;
constexpr int kStaticEphemerisPeriod = 30;

// A satellite system as MASK and UNMASK name it.
struct UnicoreSystem {
    unsigned bit;  // of the system mask; set excludes the system
    const char* name;
    bool maskedAtHighRate;  // gets MASK when not kept at 50 Hz and above
    int ephemeris;          // log id
};

// The order matters at high rates, because StaticSystems keeps the first two systems that are not
// excluded. With an empty mask these are GPS and GLO; with GPS excluded, GLO and BDS.
constexpr std::array<UnicoreSystem, 5> kSystems = {{
    {0, "GPS", false, GNSS_CMD_GPSEPHEMB},
    {6, "GLO", false, GNSS_CMD_GLOEPHEMB},
    {12, "BDS", true, GNSS_CMD_BDSEPHEMB},
    {18, "GAL", true, GNSS_CMD_GALEPHEMB},
    {24, "QZSS", true, GNSS_CMD_QZSSEPHEMB},
}};
constexpr unsigned kSbasBit = 30;

// The shift binds tighter than the &, so this tests a single bit: mask 0x40 excludes GLO (bit 6)
// and nothing else. The bit must be below 32.
bool Excluded(unsigned mask, unsigned bit) { return (mask >> bit & 1u) != 0; }

// Systems and signals every active mode unmasks.
constexpr std::array<const char*, 5> kModeSignals = {"GAL", "QZSS", "L5", "B2", "E5a"};
constexpr const char* kRoverPulse = " PPS ENABLE2 GPS POSITIVE 100000 1000 0 0";
constexpr const char* kSinglePulse = " PPS ENABLE2 GPS POSITIVE 10000 1000 0 0";

// Steps with kObs have no fixed period of their own; observationPeriod_ is passed beside the table
// for them.
constexpr GnssLogStep kRoverLogs[] = {
    {GNSS_CMD_VERSIONB, kOnce},          {GNSS_CMD_SATVISB, 2, 2},
    {GNSS_CMD_RTKDATAB, kOnChanged, 2},  {GNSS_CMD_REFSTATIONB, 5, 2},
    {GNSS_CMD_RANGECMPB, kObs, 2, true},
};
// After kRoverLogs: positions, then the ephemerides on change ...
constexpr GnssLogStep kRoverPositions[] = {{GNSS_CMD_BESTPOSB, 1, 2}, {GNSS_CMD_BESTVELB, 1, 2}};
// ... or, on the variant, ephemerides and ionosphere every 30 s.
constexpr GnssLogStep kRoverVariantTail[] = {
    {GNSS_CMD_GPSEPHEMB, 30, 2}, {GNSS_CMD_GLOEPHEMB, 30, 2},  {GNSS_CMD_BDSEPHEMB, 30, 2},
    {GNSS_CMD_GALEPHEMB, 30, 2}, {GNSS_CMD_QZSSEPHEMB, 30, 2}, {GNSS_CMD_SBASEPHEMB, 30, 0},
    {GNSS_CMD_IONUTCB, 30, 2},   {GNSS_CMD_BD2IONUTCB, 30, 2},
};

constexpr GnssLogStep kSingleLogs[] = {
    {GNSS_CMD_VERSIONB, kOnce},
    {GNSS_CMD_SATVISB, 2, 2},
    {GNSS_CMD_BESTPOSB, 1},
    {GNSS_CMD_RANGECMPB, kObs, 2, true},
};

constexpr GnssLogStep kBaseLogs[] = {
    {GNSS_CMD_VERSIONB, kOnce},
    {GNSS_CMD_SATVISB, 2, 2},
    {GNSS_CMD_BESTPOSB, 1, 2},
    {GNSS_CMD_RANGECMPB, kObs, 2, true},
};

constexpr GnssLogStep kEphemeridesOnChange[] = {
    {GNSS_CMD_GPSEPHEMB, kOnChanged, 2}, {GNSS_CMD_GLOEPHEMB, kOnChanged, 2},  {GNSS_CMD_BDSEPHEMB, kOnChanged, 2},
    {GNSS_CMD_GALEPHEMB, kOnChanged, 2}, {GNSS_CMD_QZSSEPHEMB, kOnChanged, 2}, {GNSS_CMD_SBASEPHEMB, kOnChanged, 0},
};

// The ionosphere logs static recording asks for as commands, on change.
constexpr std::array<int, 3> kStaticIonosphere = {GNSS_CMD_GPSIONOB, GNSS_CMD_BDSIONOB, GNSS_CMD_GALIONOB};
constexpr GnssLogStep kStaticVisibility = {GNSS_CMD_SATVISB, 60, 2, true};

// What SetIdleMode stops of each mode, on COM1 and then on COM2.
constexpr std::array<int, 1> kPositionLogs = {GNSS_CMD_BESTPOSB};
// Names only part of what the rover mode starts: the range log and the ephemerides are not in it
// and are left running by SetIdleMode.
constexpr std::array<int, 4> kRoverOnlyLogs = {GNSS_CMD_BESTPOSB, GNSS_CMD_BESTVELB, GNSS_CMD_RTKDATAB,
                                               GNSS_CMD_REFSTATIONB};
// Has no position logs, because kRoverVariantTail does not start them, but adds the ionosphere
// logs that it does start.
constexpr std::array<int, 4> kRoverVariantOnlyLogs = {GNSS_CMD_RTKDATAB, GNSS_CMD_REFSTATIONB, GNSS_CMD_IONUTCB,
                                                      GNSS_CMD_BD2IONUTCB};

}  // namespace

CUnicoreCmder::CUnicoreCmder(const std::shared_ptr<CGnssCmdSendInterface>& sender, int variant)
    : CGnssCmder(sender, CGnssHelper::CreateGnssCmdPackerPtr(GNSS_BOARD_UNICORE)), variant_(variant != 0) {}

// Saves the configuration only after the COM command returned nonzero. The result is 1 when both
// commands returned nonzero, otherwise 0.
int CUnicoreCmder::ComInit(CBaseIo* io, int port, int baud, int retry) {
    if (SendCommand(io, GNSS_CMD_COM, port, retry, "%d \r\n", baud) == 0) {
        return 0;
    }
    return SendCommand(io, GNSS_CMD_SAVECONFIG, kNoPort, retry, "") != 0 ? 1 : 0;
}

int CUnicoreCmder::Unlogall(CBaseIo* io, int port) { return SendCommand(io, GNSS_CMD_UNLOGALL, port, 2, ""); }

int CUnicoreCmder::UpdateFixPos(CBaseIo* io, double lat, double lon, double height) {
    SendCommand(io, GNSS_CMD_MODE, kNoPort, 2, "BASE %.9lf %.9lf %.9lf", lat, lon, height);
    return 0;
}

int CUnicoreCmder::FactoryRst(CBaseIo* io) {
    SendCommand(io, GNSS_CMD_UNLOGALL, kLogPort, 3, "");
    SendCommand(io, GNSS_CMD_FRESET, kNoPort, 3, "");
    return 0;
}

// A negative angle selects the default of 5 degrees, and 0 to 90 is sent as given. A larger one,
// such as 91, sends nothing and still returns 0.
int CUnicoreCmder::SetMaskElev(CBaseIo* io, int degrees) {
    constexpr int kDefaultCutoff = 5;
    constexpr int kZenith = 90;
    if (degrees < 0) {
        degrees = kDefaultCutoff;
    }
    if (degrees <= kZenith) {
        SendCommand(io, GNSS_CMD_MASK, kNoPort, 1, "%d", degrees);
    }
    return 0;
}

// Sends a command for each system in the table, kept or excluded, so the outcome does not depend
// on an earlier mask. SBAS is switched by CONFIG instead: mask 0x40000000 (bit 30) disables it
// alone.
int CUnicoreCmder::SetMaskGnss(CBaseIo* io, unsigned mask) {
    for (const UnicoreSystem& system : kSystems) {
        SendCommand(io, Excluded(mask, system.bit) ? GNSS_CMD_MASK : GNSS_CMD_UNMASK, kNoPort, 1, "%s", system.name);
    }
    SendCommand(io, GNSS_CMD_CONFIG, kNoPort, 1, "%s", Excluded(mask, kSbasBit) ? "SBAS DISABLE" : "SBAS ENABLE AUTO");
    return 0;
}

int CUnicoreCmder::ResetRTK(CBaseIo* io) {
    SendCommand(io, GNSS_CMD_CONFIG, kNoPort, 1, "RTK RESET");
    return 0;
}

int CUnicoreCmder::SetImuPort(CBaseIo* io, bool on, int port) {
    // Switching off does not stop the log but slows it to a period of 1; -10 is a rate code, as
    // negative periods are.
    const int period = on ? -10 : 1;
    if (variant_) {
        SetOutput(io, GNSS_CMD_RANGECMPB, period, port, 2, true);
    } else {
        SetOutput(io, GNSS_CMD_BESTXYZB, period, port, 2, false);
    }
    return 0;
}

int CUnicoreCmder::SetNmeaOut(CBaseIo* io, bool on, const nmeacfg_tag* cfg) {
    SetNmeaOutputs(io, on, cfg, 2);
    return 0;
}

// Turns the interval into a period code and derives the rest from it. Code 1 gives observations at
// period 1 and ephemerides every 30 s; code -50 is below -49 and so also limits the systems. Code
// 0 falls back to observations at period 1, and only there does the variant matter: it keeps the
// 30 s ephemerides, with 2 as the retry value instead of 1.
int CUnicoreCmder::SetStaticRecd(CBaseIo* io, double interval, int mask) {
    const int rate = PeriodCode(interval);
    // Below 0.01 s: observations every second and ephemerides on change.
    const bool lowRate = rate == 0;
    // Kept in the member because later mode changes pass it on with their log tables.
    observationPeriod_ = lowRate ? 1 : rate;
    const EphemerisPlan plan = !lowRate   ? EphemerisPlan{kStaticEphemerisPeriod, 1}
                               : variant_ ? EphemerisPlan{kStaticEphemerisPeriod, 2}
                                          : EphemerisPlan{kOnChanged, 0};
    StaticSystems(io, static_cast<unsigned>(mask), rate < kFastestNormalRate, plan);
    SetOutput(io, GNSS_CMD_RANGECMPB, observationPeriod_, kLogPort, 2, true);
    for (const int id : kStaticIonosphere) {
        SendCommand(io, id, kNoPort, 2, "ONCHANGED");
    }
    SetOutputs(io, std::span(&kStaticVisibility, 1), kLogPort, observationPeriod_);
    return 0;
}

// Unmasks the kept systems and starts their ephemerides. With mask 0 at a high rate, GPS and GLO
// are kept, BDS, GAL and QZSS are masked with their ephemerides stopped, and SBAS is disabled. At
// normal rates an excluded system gets no command at all, so its state on the board stays as it
// was.
void CUnicoreCmder::StaticSystems(CBaseIo* io, unsigned mask, bool highRate, const EphemerisPlan& plan) {
    int kept = 0;
    for (const UnicoreSystem& system : kSystems) {
        if (!Excluded(mask, system.bit) && (!highRate || kept < kHighRateSystems)) {
            SendCommand(io, GNSS_CMD_UNMASK, kNoPort, 0, "%s", system.name);
            SetOutput(io, system.ephemeris, plan.period, kLogPort, plan.retry, false);
            ++kept;
        } else if (highRate && system.maskedAtHighRate) {
            SendCommand(io, GNSS_CMD_MASK, kNoPort, 0, "%s", system.name);
            SetOutput(io, system.ephemeris, kStop, kNoPort, 0, false);
        }
    }
    // SBAS counts as one more system.
    if (highRate && kept >= kHighRateSystems) {
        SendCommand(io, GNSS_CMD_CONFIG, kNoPort, 1, "SBAS DISABLE");
        SetOutput(io, GNSS_CMD_SBASEPHEMB, kStop, kNoPort, 0, false);
    } else if (!Excluded(mask, kSbasBit)) {
        SendCommand(io, GNSS_CMD_CONFIG, kNoPort, 1, "SBAS ENABLE AUTO");
        SetOutput(io, GNSS_CMD_SBASEPHEMB, plan.period, kLogPort, plan.retry, false);
    }
}

int CUnicoreCmder::SetBcastLevel(CBaseIo* io, int format, int level) {
    constexpr int kScatterSwitch = 7;
    // Returns before bcastFormat_ is stored, so the format remembered for SetIdleMode survives a
    // call with 7.
    if (format == kScatterSwitch) {
        return 0;
    }
    bcastFormat_ = format;
    SetBroadcastOutputs(io, format, level);
    return 0;
}

void CUnicoreCmder::UnmaskSignals(CBaseIo* io, int retry) {
    for (const char* signal : kModeSignals) {
        SendCommand(io, GNSS_CMD_UNMASK, kNoPort, retry, "%s", signal);
    }
}

// Rover and single both run the board in ROVER mode; they differ in the pulse settings given here
// and in the logs that follow.
void CUnicoreCmder::StartUnfixedMode(CBaseIo* io, const char* pulse) {
    SendCommand(io, GNSS_CMD_MODE, kNoPort, 2, "ROVER");
    SendCommand(io, GNSS_CMD_CONFIG, kNoPort, 2, "%s", pulse);
    UnmaskSignals(io, 1);
}

void CUnicoreCmder::SetModeLogs(CBaseIo* io, std::span<const GnssLogStep> logs) {
    SetOutputs(io, logs, kLogPort, observationPeriod_);
    EphemeridesOnChange(io);
}

void CUnicoreCmder::EphemeridesOnChange(CBaseIo* io) {
    SetOutputs(io, kEphemeridesOnChange, kLogPort, observationPeriod_);
}

int CUnicoreCmder::SetRoverMode(CBaseIo* io) {
    RTK_LOGD("Set Rover Mode");
    mode_ = kRover;
    StartUnfixedMode(io, kRoverPulse);
    SetOutputs(io, kRoverLogs, kLogPort, observationPeriod_);
    // The variant gets its ephemerides from the 30 s table, so the on-change set is requested only
    // in the other branch.
    if (variant_) {
        SetOutputs(io, kRoverVariantTail, kLogPort, observationPeriod_);
    } else {
        SetOutputs(io, kRoverPositions, kLogPort, observationPeriod_);
        EphemeridesOnChange(io);
    }
    return 0;
}

int CUnicoreCmder::SetSingleMode(CBaseIo* io) {
    RTK_LOGD("Set Single Mode");
    mode_ = kSingle;
    StartUnfixedMode(io, kSinglePulse);
    SetModeLogs(io, kSingleLogs);
    return 0;
}

int CUnicoreCmder::SetBaseMode(CBaseIo* io, const GnssBaseModeParam& param) {
    RTK_LOGD("Set Base Mode");
    mode_ = kBase;
    // A fixed base sends its known coordinates. Otherwise FIX NONE goes out first, and then the
    // board is told to work out its position with BASE TIME.
    if (param.fixed != 0) {
        SendCommand(io, GNSS_CMD_MODE, kNoPort, 2, "BASE %.9lf %.9lf %.9lf", param.latitude, param.longitude,
                    param.height);
    } else {
        SendCommand(io, GNSS_CMD_FIX, kNoPort, 2, "NONE");
        SendCommand(io, GNSS_CMD_MODE, kNoPort, 2, "BASE TIME 5 1.5 2.5");
    }
    // The offset is in thousandths of the height's unit: height 1.8 and offset 50 give "1.8500 0.0
    // 0.0". Dividing by 1000.0 keeps the fraction even for an integer offset.
    SendCommand(io, GNSS_CMD_ANTENNADELTAHEN, kNoPort, 2, "%.4lf 0.0 0.0",
                param.antennaHeight + param.antennaOffset / 1000.0);
    UnmaskSignals(io, 1);
    SetModeLogs(io, kBaseLogs);
    SetBcastLevel(io, param.format, param.level);
    return 0;
}

// Stops the logs listed for the current mode. When no mode is active, as on a second call in a
// row, it sends UNLOGALL to ports 1 and 2 instead.
int CUnicoreCmder::SetIdleMode(CBaseIo* io) {
    RTK_LOGD("Set Idle Mode");
    switch (mode_) {
        case kBase:
            SetBcastLevel(io, bcastFormat_, kBcastOff);
            // Must follow the call above, which needs the old format and may store it again.
            bcastFormat_ = -1;
            UnlogOnBothPorts(io, kPositionLogs);
            break;
        case kRover:
            UnlogOnBothPorts(io, variant_ ? kRoverVariantOnlyLogs : kRoverOnlyLogs);
            break;
        case kSingle:
            UnlogOnBothPorts(io, kPositionLogs);
            break;
        default:
            SendCommand(io, GNSS_CMD_UNLOGALL, 1, 2, "");
            SendCommand(io, GNSS_CMD_UNLOGALL, 2, 2, "");
            break;
    }
    mode_ = kIdle;
    return 0;
}

// Both ports are cleared whatever port the logs were started on, finishing port 1 before port 2.
void CUnicoreCmder::UnlogOnBothPorts(CBaseIo* io, std::span<const int> ids) {
    for (const int port : {1, 2}) {
        for (const int id : ids) {
            UnlogByKeyword(io, port, id);
        }
    }
}
