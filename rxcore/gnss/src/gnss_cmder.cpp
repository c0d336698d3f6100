/*
 * Turns receiver operations into commands for the family classes built on it. SetOutput and
 * SendCommand have the packer make the text, and Send passes it to the sender; they return -1 when
 * no command could be made, 0 when sending failed and 1 when it went through. The table-driven
 * methods run lists of such commands and ignore the single results, so one refused step does not
 * stop the rest. The operations that only return a value here are left to the family classes, and
 * some of them also log an error.
 */
#include "gnss/gnss_cmder.h"

#include <array>
#include <cmath>
#include <cstdarg>

#include "gnss/gnss_cmd_table.h"
#include "iobase/base_io.h"
#include "logging/logger_helper.h"

namespace {

constexpr double kShortestPeriod = 0.01;  // s

constexpr GnssBcastLog kCmrLogs[] = {
    {GNSS_CMD_CMROBS, false}, {GNSS_CMD_CMRGLOOBS, false}, {GNSS_CMD_CMRREF, true}, {GNSS_CMD_CMRDESC, true}};
constexpr GnssBcastLog kCmrPlusLogs[] = {{GNSS_CMD_CMRPLUS, false}};
constexpr GnssBcastLog kRtcm23Logs[] = {{GNSS_CMD_RTCM3, true}, {GNSS_CMD_RTCM1819, false}};
constexpr GnssBcastLog kRtcm3Logs[] = {{GNSS_CMD_RTCM1004, false},
                                       {GNSS_CMD_RTCM1006, true},
                                       {GNSS_CMD_RTCM1012, false},
                                       {GNSS_CMD_RTCM1013, true},
                                       {GNSS_CMD_RTCM1033, true}};
constexpr GnssBcastLog kRtcm32Logs[] = {
    {GNSS_CMD_RTCM1006, true},  {GNSS_CMD_RTCM1013, true},  {GNSS_CMD_RTCM1030, true},
    {GNSS_CMD_RTCM1033, true},  {GNSS_CMD_RTCM1074, false}, {GNSS_CMD_RTCM1084, false},
    {GNSS_CMD_RTCM1094, false}, {GNSS_CMD_RTCM1114, false}, {GNSS_CMD_RTCM1124, false}};
constexpr GnssBcastLog kRtdLogs[] = {
    {GNSS_CMD_RTCM1, false}, {GNSS_CMD_RTCM3, true}, {GNSS_CMD_RTCM31, false}, {GNSS_CMD_RTCM32, true}};

// The member pointer names the field of nmeacfg_tag with this sentence's period in seconds; the
// fallback applies when that period gives code 0.
struct NmeaSentence {
    int id;
    double nmeacfg_tag::*period;
    int fallback;  // period code
};

// In the order the configured periods are sent.
constexpr std::array<NmeaSentence, 8> kNmeaSentences = {{
    {GNSS_CMD_GPGGA, &nmeacfg_tag::gga, 1},
    {GNSS_CMD_GPGSV, &nmeacfg_tag::gsv, 5},
    {GNSS_CMD_GPGSA, &nmeacfg_tag::gsa, 5},
    {GNSS_CMD_GPGST, &nmeacfg_tag::gst, 3},
    {GNSS_CMD_GPGLL, &nmeacfg_tag::gll, 1},
    {GNSS_CMD_GPRMC, &nmeacfg_tag::rmc, 1},
    {GNSS_CMD_GPVTG, &nmeacfg_tag::vtg, 1},
    {GNSS_CMD_GPZDA, &nmeacfg_tag::zda, 1},
}};
// The defaults go out in another order: GGA, GSV, GSA, GST, RMC, VTG, GLL, ZDA.
constexpr std::array<size_t, 8> kDefaultNmeaOrder = {0, 1, 2, 3, 5, 6, 4, 7};

// By format code 0..6; "sCMRx" (2) has none.
constexpr std::array<std::span<const GnssBcastLog>, 7> kBroadcastLogs = {
    kCmrLogs, kCmrPlusLogs, std::span<const GnssBcastLog>(), kRtcm23Logs, kRtcm3Logs, kRtcm32Logs, kRtdLogs};

}  // namespace

// A format outside 0..6, such as the -1 that CKvsCmder stores when it goes idle, gives an empty
// list, so callers loop over nothing.
std::span<const GnssBcastLog> GnssBroadcastLogs(int format) {
    if (format < 0 || format >= static_cast<int>(kBroadcastLogs.size())) {
        return {};
    }
    return kBroadcastLogs[static_cast<size_t>(format)];
}

CGnssCmder::CGnssCmder(const std::shared_ptr<CGnssCmdSendInterface>& sender, std::unique_ptr<CGnssCmdPacker> packer)
    : sender_(sender), packer_(std::move(packer)) {}

CGnssCmder::~CGnssCmder() = default;

int CGnssCmder::NotImplemented() {
    RTK_LOGE("Method Not Implemented.");
    return 0;
}

int CGnssCmder::ComInit(CBaseIo*, int, int, int) { return NotImplemented(); }
int CGnssCmder::SetIdleMode(CBaseIo*) { return NotImplemented(); }
int CGnssCmder::SetSingleMode(CBaseIo*) { return NotImplemented(); }
int CGnssCmder::SetImuPort(CBaseIo*, bool, int) { return 0; }
int CGnssCmder::SetRtkQual(CBaseIo*, int) { return 0; }
int CGnssCmder::UpdateStreamFromVRS(CBaseIo*, bool) { return 0; }
int CGnssCmder::FactoryRst(CBaseIo*) { return NotImplemented(); }
int CGnssCmder::SetMaskElev(CBaseIo*, int) { return NotImplemented(); }
int CGnssCmder::SetRTCMMaskElev(CBaseIo*, int) { return 0; }
int CGnssCmder::SetMaskGnss(CBaseIo*, unsigned) { return NotImplemented(); }
int CGnssCmder::SetNmeaOut(CBaseIo*, bool, const nmeacfg_tag*) { return NotImplemented(); }
int CGnssCmder::PPPSolutionOut(CBaseIo*, int) { return 0; }
int CGnssCmder::ResetRTK(CBaseIo*) { return 0; }
int CGnssCmder::FlushDebug(CBaseIo*) { return 0; }
std::string CGnssCmder::GetUserDatumInfo(CBaseIo*) { return {}; }
int CGnssCmder::SetBcastLevel(CBaseIo*, int, int) { return 0; }
int CGnssCmder::RequestPPPTrackStat(CBaseIo*) { return 0; }

std::string CGnssCmder::GetFwVer(CBaseIo* io) {
    return sender_ && io != nullptr ? sender_->GetFwVer(io) : std::string();
}

const char* CGnssCmder::GetDataFmtTag(int id) { return packer_ ? packer_->GetDataFmtTag(id) : nullptr; }

int CGnssCmder::SetOutput(CBaseIo* io, int id, int period, int port, int retry, bool hold) {
    if (!packer_ || !sender_ || io == nullptr) {
        return -1;
    }
    return Send(io, id, port, packer_->PackOutput(id, period, port, retry, hold));
}

int CGnssCmder::SendCommand(CBaseIo* io, int id, int port, int retry, const char* format, ...) {
    if (!packer_ || !sender_ || io == nullptr) {
        return -1;
    }
    va_list args;
    va_start(args, format);
    // The packer has to use args before va_end, so the text is finished here and Send takes only
    // the result.
    CGnssCmd cmd = packer_->PackCommandV(id, port, retry, format, args);
    va_end(args);
    return Send(io, id, port, std::move(cmd));
}

// An empty text means that the packer had no command for this id, and it must not reach the
// sender.
int CGnssCmder::Send(CBaseIo* io, int id, int port, CGnssCmd cmd) {
    if (cmd.text.empty()) {
        RTK_LOGE("pack command error: cmd=%d, port=%d", id, port);
        return -1;
    }
    // Keeps this command and its answers out of the sender's log lines.
    if (id == GNSS_CMD_PPPSOURCE) {
        cmd.log = false;
    }
    return sender_->SendCommand(io, cmd, false) ? 1 : 0;
}

// With on set and a record given, each period is turned into a code, and one that gives 0 takes
// the sentence's fallback: gsv = 0 sends code 5, gsv = 0.2 sends -5. Otherwise the fallbacks go
// out in the default order.
void CGnssCmder::SetNmeaOutputs(CBaseIo* io, bool on, const nmeacfg_tag* cfg, int retry) {
    if (on && cfg != nullptr) {
        for (const NmeaSentence& sentence : kNmeaSentences) {
            SetOutput(io, sentence.id, PeriodCodeOr(cfg->*sentence.period, sentence.fallback), kLogPort, retry, false);
        }
        return;
    }
    for (const size_t index : kDefaultNmeaOrder) {
        SetOutput(io, kNmeaSentences[index].id, kNmeaSentences[index].fallback, kLogPort, retry, false);
    }
}

// One list serves both directions, so switching off with the format that was switched on removes
// the same logs.
void CGnssCmder::SetBroadcastOutputs(CBaseIo* io, int format, int level) {
    for (const GnssBcastLog& log : GnssBroadcastLogs(format)) {
        if (level == kBcastOff) {
            UnlogByKeyword(io, kLogPort, log.id);
        } else {
            SetOutput(io, log.id, log.Period(level), kLogPort, 0, false);
        }
    }
}

// UNLOG takes the keyword of the log as its argument, so a log that this family lacks is refused
// before anything is sent.
int CGnssCmder::UnlogByKeyword(CBaseIo* io, int port, int id) {
    const char* keyword = GetDataFmtTag(id);
    if (keyword == nullptr) {
        RTK_LOGE("pack command error: cmd=%d, port=%d", GNSS_CMD_UNLOG, port);
        return -1;
    }
    return SendCommand(io, GNSS_CMD_UNLOG, port, 2, "%s", keyword);
}

// A step with kObservation takes the caller's rate instead of a fixed one, so the same table
// serves different observation rates.
void CGnssCmder::SetOutputs(CBaseIo* io, std::span<const GnssLogStep> steps, int port, int observationPeriod) {
    for (const GnssLogStep& step : steps) {
        const int period = step.period == GnssLogStep::kObservation ? observationPeriod : step.period;
        SetOutput(io, step.id, period, port, step.retry, step.hold);
    }
}

void CGnssCmder::SendCommands(CBaseIo* io, std::span<const GnssCmdStep> steps) {
    for (const GnssCmdStep& step : steps) {
        // The text goes through %s so that a percent sign in it is not taken for a conversion.
        SendCommand(io, step.id, step.port, step.retry, "%s", step.args);
    }
}

// Codes from 1 up are whole seconds, negative ones are counts per second, and 0 means no usable
// period. So 2.5 gives 3, 0.2 gives -5, 0.01 gives -100, and 0.005 or a negative value gives 0.
int CGnssCmder::PeriodCode(double seconds) {
    if (seconds >= 1.0) {
        return static_cast<int>(std::lround(seconds));
    }
    if (seconds >= kShortestPeriod) {
        return static_cast<int>(std::lround(-1.0 / seconds));
    }
    return 0;
}

int CGnssCmder::PeriodCodeOr(double seconds, int fallback) {
    const int code = PeriodCode(seconds);
    return code == 0 ? fallback : code;
}
