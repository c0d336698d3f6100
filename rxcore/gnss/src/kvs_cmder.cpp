/*
 * Runs the KVS boards by sending command sequences for the operating modes, static recording,
 * satellite systems, PPP and the datum query. The current mode is kept in mode_, from which
 * SetIdleMode decides what to remove. SetStaticRecd sets observationPeriod_, which later mode
 * changes use for their range log, and SetBcastLevel keeps the broadcast format in bcastFormat_ so
 * that idle can stop it. Commands go through the base class, except the datum query, which talks
 * to the port itself. The mode methods return 0 whether or not the receiver accepted the commands.
 */
#include "gnss/kvs_cmder.h"

#include <array>
#include <cstring>

#include "gnss/gnss_board.h"
#include "gnss/gnss_cmd_table.h"
#include "gnss/gnss_helper.h"
#include "iobase/base_io.h"
#include "logging/logger_helper.h"

namespace {

constexpr int kNoPort = -1;
constexpr int kObs = GnssLogStep::kObservation;
constexpr int kOnce = CGnssCmder::kPeriodOnce;
constexpr int kOnChanged = CGnssCmder::kPeriodOnChanged;
// Must match the name that BaseRecord fills in, or base mode would subtract the antenna offset
// from the height.
constexpr const char* kNullAntenna = "ADVNULLANTENNA";

// Rate codes of the compressed range log for static recording.
constexpr int kFastestNormalRate = -49;  // more observations a second track at most two systems
constexpr int kStaticEphemerisPeriod = 30;
constexpr int kHighRateSystems = 2;

// A satellite system as the assignment commands name it.
struct KvsSystem {
    unsigned bit;            // of the system mask; set excludes the system
    const char* maskName;    // SetMaskGnss
    const char* staticName;  // SetStaticRecd
    bool idledAtHighRate;    // gets IDLE when excluded at 50 Hz and above
    int ephemeris;           // log id
};

// The order matters at high rate, where StaticSystems takes the first two systems that are not
// excluded.
constexpr std::array<KvsSystem, 6> kSystems = {{
    {0, "GPS", "GPS", false, GNSS_CMD_GPSEPHEMB},
    {6, "GLO", "GLONASS", false, GNSS_CMD_GLOEPHEMB},
    {12, "BDS", "BDS", true, GNSS_CMD_BDSEPHEMB},
    {18, "GAL", "GAL", true, GNSS_CMD_GALEPHEMB},
    {24, "QZSS", "QZSS", true, GNSS_CMD_QZSSEPHEMB},
    {30, "SBAS", "SBAS", true, GNSS_CMD_SBASEPHEMB},
}};

// A mask of 0x1040 has bits 6 and 12 set and so excludes GLO and BDS.
bool Excluded(unsigned mask, const KvsSystem& system) { return (mask >> system.bit & 1u) != 0; }

constexpr GnssCmdStep kPositionFree[] = {
    {GNSS_CMD_POSAVE, kNoPort, 0, "OFF"},
    {GNSS_CMD_FIX, kNoPort, 0, "NONE"},
};
constexpr GnssCmdStep kSinglePulse = {GNSS_CMD_PPSCONTROL, kNoPort, 0, "ENABLE POSITIVE 1000 10000"};
constexpr GnssCmdStep kRoverPulse = {GNSS_CMD_PPSCONTROL, kNoPort, 0, "ENABLE_FINETIME POSITIVE 1000 100000"};

// kObs is replaced by observationPeriod_ when the table is sent, so the range log follows the last
// static recording rate.
constexpr GnssLogStep kSingleLogs[] = {
    {GNSS_CMD_VERSIONB, kOnce}, {GNSS_CMD_TEMPSENSORB, 5}, {GNSS_CMD_SATVISB, 5},
    {GNSS_CMD_SATVISALL, 5},    {GNSS_CMD_BESTPOSB, 1},    {GNSS_CMD_RANGECMPB, kObs, 0, true},
};

constexpr GnssLogStep kRoverLogs[] = {
    {GNSS_CMD_VERSIONB, kOnce},
    {GNSS_CMD_TEMPSENSORB, 5},
    {GNSS_CMD_SATVISB, 5},
    {GNSS_CMD_SATVISALL, 5},
    {GNSS_CMD_BASEANTENNAB, 20},
    {GNSS_CMD_RTKDATAB, kOnChanged},  // no keyword on these boards: refused as a pack error
    {GNSS_CMD_REFSTATIONB, 5},
    {GNSS_CMD_RANGECMPB, kObs, 2, true},
    {GNSS_CMD_BESTPOSB, 1, 2},
    {GNSS_CMD_BESTVELB, 1},
};
// After the ephemerides.
constexpr GnssLogStep kRoverTail[] = {{GNSS_CMD_RTKINFO, 1, 2}};

constexpr GnssLogStep kBaseLogs[] = {
    {GNSS_CMD_VERSIONB, kOnce}, {GNSS_CMD_TEMPSENSORB, 5}, {GNSS_CMD_SATVISB, 5},
    {GNSS_CMD_SATVISALL, 5},    {GNSS_CMD_BESTPOSB, 1, 2}, {GNSS_CMD_RANGECMPB, kObs, 0, true},
};

// Ionosphere and satellite visibility, after the observations of every
// static branch.
constexpr GnssLogStep kStaticTail[] = {
    {GNSS_CMD_GPSIONO, kOnChanged, 2},  // "IONUTCB" on these boards
    {GNSS_CMD_BDSIONO, kOnChanged, 2},  // "BDSIONOB"
    {GNSS_CMD_SATVISB, 5, 2},
    {GNSS_CMD_SATVISALL, 5},  // "SATVISALLB"
};

// What the rover mode switches on beyond the single mode's logs.
constexpr std::array<int, 4> kRoverOnlyLogs = {GNSS_CMD_BASEANTENNAB, GNSS_CMD_RTKDATAB, GNSS_CMD_REFSTATIONB,
                                               GNSS_CMD_BESTVELB};

constexpr int kDatumBufferSize = 1024;
constexpr std::string_view kDatumCommand = "USERDATUM\r\n";
constexpr int kDatumTries = 2;

}  // namespace

CKvsCmder::CKvsCmder(const std::shared_ptr<CGnssCmdSendInterface>& sender)
    : CGnssCmder(sender, CGnssHelper::CreateGnssCmdPackerPtr(GNSS_BOARD_KVS)) {}

int CKvsCmder::ComInit(CBaseIo* io, int port, int baud, int retry) {
    SendCommand(io, GNSS_CMD_COM, port, retry, "%d", baud);
    SendCommand(io, GNSS_CMD_ASSERT, kNoPort, retry, "%s", "enable enable enable");
    SendCommand(io, GNSS_CMD_RFSPECTRUMCONTROL, kNoPort, 0, "enable");
    // Saving comes last so that the settings sent before it are included.
    SendCommand(io, GNSS_CMD_SAVECONFIG, kNoPort, 2, "");
    return 0;
}

int CKvsCmder::Unlogall(CBaseIo* io, int port) { return SendCommand(io, GNSS_CMD_UNLOGALL, port, 2, ""); }

int CKvsCmder::UpdateFixPos(CBaseIo* io, double lat, double lon, double height) {
    SendCommand(io, GNSS_CMD_FIX, kNoPort, 2, "POSITION %.9lf %.9lf %.9lf", lat, lon, height);
    return 0;
}

int CKvsCmder::SetImuPort(CBaseIo* io, bool on, int port) {
    // On asks for ten outputs a second; off goes back to one a second rather than stopping the
    // log.
    SetOutput(io, GNSS_CMD_BESTXYZB, on ? -10 : 1, port, 2, true);
    return 0;
}

// 255 is sent as level 0. The cast turns negative numbers into large ones, so -1 and 3 alike send
// nothing.
int CKvsCmder::SetRtkQual(CBaseIo* io, int level) {
    constexpr int kAnyLevel = 255;
    constexpr unsigned kHighestLevel = 2;
    if (level == kAnyLevel) {
        level = 0;
    }
    if (static_cast<unsigned>(level) <= kHighestLevel) {
        SendCommand(io, GNSS_CMD_RTKQUALITYLEVEL, kNoPort, 0, "level%d", level);
    }
    return 0;
}

int CKvsCmder::UpdateStreamFromVRS(CBaseIo* io, bool on) {
    SendCommand(io, GNSS_CMD_SETSTREAMFROMVRS, kNoPort, 0, "%s", on ? "true" : "false");
    return 0;
}

int CKvsCmder::FactoryRst(CBaseIo* io) {
    SendCommand(io, GNSS_CMD_UNLOGALL, kLogPort, 2, "");
    SendCommand(io, GNSS_CMD_RFSPECTRUMCONTROL, kNoPort, 0, "enable");
    SendCommand(io, GNSS_CMD_RESET, kNoPort, 0, "");
    return 0;
}

int CKvsCmder::SetRTCMMaskElev(CBaseIo*, int) { return 0; }

int CKvsCmder::SetMaskElev(CBaseIo* io, int degrees) {
    constexpr unsigned kZenith = 90;
    // The cast treats negative angles like those over 90: -1 becomes 4294967295 and selects the
    // default, while 0 and 90 are sent as given.
    if (static_cast<unsigned>(degrees) > kZenith) {
        SendCommand(io, GNSS_CMD_ECUTOFF, kNoPort, 0, "ALL DEFAULT");
    } else {
        SendCommand(io, GNSS_CMD_ECUTOFF, kNoPort, 0, "ALL %d", degrees);
    }
    return 0;
}

// Each system gets a command, so one that an earlier call idled comes back once its bit is clear.
// A mask of 0x40 idles GLO and sets the other five to AUTO.
int CKvsCmder::SetMaskGnss(CBaseIo* io, unsigned mask) {
    for (const KvsSystem& system : kSystems) {
        SendCommand(io, GNSS_CMD_ASSIGNALL, kNoPort, 1, "%s %s", system.maskName,
                    Excluded(mask, system) ? "IDLE" : "AUTO");
    }
    return 0;
}

int CKvsCmder::ResetRTK(CBaseIo* io) {
    SendCommand(io, GNSS_CMD_RTKRESET, kNoPort, 0, "");
    return 0;
}

int CKvsCmder::FlushDebug(CBaseIo* io) {
    SendCommand(io, GNSS_CMD_DISKCONTROL, kNoPort, 0, "FILE0 NEWPART");
    return 0;
}

int CKvsCmder::RequestPPPTrackStat(CBaseIo* io) {
    SetOutput(io, GNSS_CMD_PPPTRACKSTAT, 15, kLogPort, 0, false);
    SetOutput(io, GNSS_CMD_PPPTLBANDTABLE, 60, kLogPort, 0, false);
    return 0;
}

// Mode 14 enables Ntrip with age 0, mode 13 disables it with age 0, and other positive modes such
// as 1 disable it with age 30. Zero or less takes the logs back and disables both sources, but
// does not touch the age.
int CKvsCmder::PPPSolutionOut(CBaseIo* io, int mode) {
    if (mode > 0) {
        const bool ntrip = mode == 14 || mode == 15;
        const bool ageless = mode == 13 || ntrip;
        SetOutput(io, GNSS_CMD_PPPSOLUTIONB, 1, kLogPort, 0, false);
        SetOutput(io, GNSS_CMD_PPPSUBSCRIPTB, kOnChanged, kLogPort, 0, false);
        SendCommand(io, GNSS_CMD_LOG, kNoPort, 2, "FILE SPELDDS");
        SendCommand(io, GNSS_CMD_PPPSOURCE, kNoPort, 2, ntrip ? "Ntrip enable COM2" : "Ntrip disable COM2");
        SendCommand(io, GNSS_CMD_PPPSOURCE, kNoPort, 2, "InmarSat enable");
        SendCommand(io, GNSS_CMD_MAXRTKPPPAGE, kNoPort, 2, ageless ? "0" : "30");
        return 0;
    }
    UnlogByKeyword(io, kLogPort, GNSS_CMD_PPPSOLUTIONB);
    UnlogByKeyword(io, kLogPort, GNSS_CMD_PPPSUBSCRIPTB);
    SendCommand(io, GNSS_CMD_UNLOG, kNoPort, 2, "FILE SPELDDS");
    SendCommand(io, GNSS_CMD_UNLOGALL, kNoPort, 2, "FILE");
    SendCommand(io, GNSS_CMD_PPPSOURCE, kNoPort, 2, "Ntrip disable COM2");
    SendCommand(io, GNSS_CMD_PPPSOURCE, kNoPort, 2, "InmarSat disable");
    return 0;
}

int CKvsCmder::SetNmeaOut(CBaseIo* io, bool on, const nmeacfg_tag* cfg) {
    SetNmeaOutputs(io, on, cfg, 0);
    return 0;
}

// An interval of 0.05 gives rate -20 and timed ephemerides. One below 0.01 gives 0: the
// ephemerides then go out on change and the observations once a second. The rate is kept for later
// mode changes.
int CKvsCmder::SetStaticRecd(CBaseIo* io, double interval, int mask) {
    const int rate = PeriodCode(interval);
    if (rate == 0) {
        StaticSystemsOnChange(io, static_cast<unsigned>(mask));
        observationPeriod_ = 1;
    } else {
        StaticSystems(io, static_cast<unsigned>(mask), rate);
        observationPeriod_ = rate;
    }
    SetOutput(io, GNSS_CMD_RANGECMPB, observationPeriod_, kLogPort, 2, true);
    SetOutputs(io, kStaticTail, kLogPort, observationPeriod_);
    return 0;
}

void CKvsCmder::StaticSystems(CBaseIo* io, unsigned mask, int observationPeriod) {
    // Codes fall as the rate rises: 0.02 s gives -50 and counts as high, -49 does not.
    const bool highRate = observationPeriod < kFastestNormalRate;
    int tracked = 0;
    for (const KvsSystem& system : kSystems) {
        // At high rate with an empty mask, GPS and GLO are tracked and the other four get IDLE.
        // With GPS excluded, GLO and BDS are tracked, and GPS gets no command because it is not
        // marked for idling.
        if (!Excluded(mask, system) && (!highRate || tracked < kHighRateSystems)) {
            SendCommand(io, GNSS_CMD_ASSIGNALL, kNoPort, 0, "%s AUTO", system.staticName);
            SetOutput(io, system.ephemeris, kStaticEphemerisPeriod, kLogPort, 1, false);
            ++tracked;
        } else if (highRate && system.idledAtHighRate) {
            SendCommand(io, GNSS_CMD_ASSIGNALL, kNoPort, 0, "%s IDLE", system.staticName);
        }
    }
}

void CKvsCmder::StaticSystemsOnChange(CBaseIo* io, unsigned mask) {
    for (const KvsSystem& system : kSystems) {
        if (!Excluded(mask, system)) {
            SendCommand(io, GNSS_CMD_ASSIGNALL, kNoPort, 0, "%s AUTO", system.staticName);
            SetOutput(io, system.ephemeris, kOnChanged, kLogPort, 0, false);
        }
    }
}

int CKvsCmder::SetSingleMode(CBaseIo* io) {
    RTK_LOGD("Set Single Mode");
    StartUnfixedMode(io, kSingle, kSinglePulse, kSingleLogs);
    return 0;
}

int CKvsCmder::SetRoverMode(CBaseIo* io) {
    RTK_LOGD("Set Rover Mode");
    StartUnfixedMode(io, kRover, kRoverPulse, kRoverLogs);
    SetOutputs(io, kRoverTail, kLogPort, observationPeriod_);
    return 0;
}

// Frees the position before the logs start, so that a fix left by base mode does not stay in
// force. The ephemerides of all six systems follow, whatever mask static recording used.
void CKvsCmder::StartUnfixedMode(CBaseIo* io, Mode mode, const GnssCmdStep& pulse, std::span<const GnssLogStep> logs) {
    mode_ = mode;
    SendCommands(io, kPositionFree);
    SendCommands(io, std::span(&pulse, 1));
    SetOutputs(io, logs, kLogPort, observationPeriod_);
    EphemeridesOnChange(io, 0);
}

void CKvsCmder::EphemeridesOnChange(CBaseIo* io, int retry) {
    for (const KvsSystem& system : kSystems) {
        SetOutput(io, system.ephemeris, kOnChanged, kLogPort, retry, false);
    }
}

int CKvsCmder::SetBaseMode(CBaseIo* io, const GnssBaseModeParam& param) {
    RTK_LOGD("Set Base Mode");
    mode_ = kBase;
    SendCommand(io, GNSS_CMD_THISANTENNATYPE, kNoPort, 0, "%s NONE", param.antennaName.c_str());
    // The two position sources exclude each other: POSAVE goes off before a position is fixed, and
    // the fix is released before POSAVE goes on.
    if (param.fixed == 1) {
        // Dividing by 1000 brings the offset to the unit of the height: 64.25 becomes 0.06425, so
        // a height of 100 is sent as 99.93575. The null antenna takes nothing off.
        const double offset = param.antennaName == kNullAntenna ? 0.0 : param.antennaOffset / 1000.0;
        SendCommand(io, GNSS_CMD_POSAVE, kNoPort, 0, "%s", "OFF");
        SendCommand(io, GNSS_CMD_FIX, kNoPort, 0, "POSITION %.9lf %.9lf %.9lf", param.latitude, param.longitude,
                    param.height - offset);
    } else {
        SendCommand(io, GNSS_CMD_FIX, kNoPort, 0, "%s", "NONE");
        SendCommand(io, GNSS_CMD_POSAVE, kNoPort, 0, "%s", "ON 0.01  1.5 2.5");
    }
    SendCommand(io, GNSS_CMD_THISANTENNASET, kNoPort, 2, "height %.4lf ", param.antennaHeight);
    SetOutputs(io, kBaseLogs, kLogPort, observationPeriod_);
    EphemeridesOnChange(io, 1);
    SetBcastLevel(io, param.format, param.level);
    return 0;
}

// Until the end mode_ still names the mode being left. Single mode's logs keep running, rover
// loses only the kRoverOnlyLogs on ports 1 and 2, and base loses its broadcast. From any other
// mode, for example on a second idle call, both ports are cleared.
int CKvsCmder::SetIdleMode(CBaseIo* io) {
    RTK_LOGD("Set Idle Mode");
    SendCommands(io, kPositionFree);
    switch (mode_) {
        case kSingle:
            break;
        case kRover:
            for (const int port : {1, 2}) {
                for (const int id : kRoverOnlyLogs) {
                    UnlogByKeyword(io, port, id);
                }
            }
            break;
        case kBase:
            SetBcastLevel(io, bcastFormat_, kBcastOff);
            // With -1 GnssBroadcastLogs gives no logs, so a later switch-off without a new format
            // sends nothing.
            bcastFormat_ = -1;
            break;
        default:
            SendCommand(io, GNSS_CMD_UNLOGALL, 1, 2, "");
            SendCommand(io, GNSS_CMD_UNLOGALL, 2, 2, "");
            break;
    }
    SendCommand(io, GNSS_CMD_SAVECONFIG, kNoPort, 2, "");
    mode_ = kIdle;
    return 0;
}

int CKvsCmder::SetBcastLevel(CBaseIo* io, int format, int level) {
    constexpr int kScatterSwitch = 7;
    constexpr int kRtcm32 = 5;
    // The scatter switch is one command without a log list. It returns before bcastFormat_ is set,
    // so SetIdleMode still knows a broadcast that is running.
    if (format == kScatterSwitch) {
        SendCommand(io, GNSS_CMD_SCATTERMSG, kNoPort, 2, level == kBcastOff ? "FALSE" : "TRUE");
        return 0;
    }
    bcastFormat_ = format;
    SetBroadcastOutputs(io, format, level);
    if (format == kRtcm32 && level >= 0) {
        SendCommand(io, GNSS_CMD_ASSIGNFREQ, kNoPort, 2, "rtcm BDS B2 idle");
    }
    return 0;
}

// Writes to the port and reads the reply itself, without the sender's queue. Empty text means no
// port or no matching reply in two tries.
std::string CKvsCmder::GetUserDatumInfo(CBaseIo* io) {
    if (io == nullptr) {
        return {};
    }
    const int watched = io->GetAsync();
    // The port's watch flags are dropped during the exchange so that the reply is left for
    // TimedRead; a return before they are put back would leave them off.
    io->SetAsync(IO_WAIT_READ | IO_WAIT_WRITE, false);
    std::string datum;
    for (int n = 0; n < kDatumTries && datum.empty(); ++n) {
        io->Flush(1);
        RTK_LOGD("Cmd--->: %s", std::string(kDatumCommand).c_str());
        io->Write(kDatumCommand.data(), static_cast<int>(kDatumCommand.size()));
        // The zeroed buffer keeps one byte out of the read, so strstr finds a terminator even
        // after a full 1023 bytes.
        char buffer[kDatumBufferSize] = {};
        const auto timeout = std::chrono::duration_cast<std::chrono::microseconds>(kDatumReadTimeout);
        const int read = io->TimedRead(buffer, sizeof buffer - 1, static_cast<unsigned long>(timeout.count()));
        if (read > 0 && std::strstr(buffer, "USERDATUM") != nullptr) {
            datum.assign(buffer, static_cast<size_t>(read));
        }
    }
    if (!datum.empty()) {
        RTK_LOGD("Cmd Resp--->: %s", datum.c_str());
    }
    io->Flush(1);
    io->SetAsync(watched, true);
    return datum;
}
