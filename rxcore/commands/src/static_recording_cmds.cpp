// Static recording commands.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <optional>
#include <string>

#include "commands/report_frame.h"
#include "commands/station_name.h"
#include "config/cfg_changes.h"
#include "config/device_info_store.h"
#include "config/rtk_cfg.h"
#include "controller/korvan_rtk.h"
#include "elevation_fold.h"
#include "gnss/static_recd.h"
#include "iobase/cutil.h"
#include "iobase/str_parser.h"
#include "logging/logger_helper.h"
#include "number_field.h"
#include "setting_checks.h"

namespace {

// Longest RECORD_TIME that StoreRecordingFields puts. A larger or negative count leaves the stored
// one unchanged.
constexpr int64_t kRecordMinutesMax = 1440;
constexpr double kIntervalMin = 0.05;
constexpr double kIntervalMax = 120.0;
constexpr double kAntennaHeightMax = 9.9999;
// Count of HeightType values, so valid types run from 0 to kHeightTypes - 1. It must change with
// the enum, because procStopGoReq casts to HeightType after checking against it.
constexpr int64_t kHeightTypes = 3;
// The antenna's radius (squared) and the offset of its phase centre above
// the measuring mark, in metres.
constexpr double kAntennaRadiusSquared = 0.0169;
constexpr double kAntennaRadius = 0.13;
constexpr double kPhaseCentreOffset = 0.06425;

enum HeightType : int64_t { kSlant = 0, kVertical = 1, kToMark = 2 };

// The lambda takes unsigned char because std::tolower is undefined for negative values other than
// EOF.
std::string Lower(std::string text) {
    std::ranges::transform(text, text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

// The STATIC_MODE of a mode word; -1 for any other word.
int ModeOfWord(const std::string& word) {
    if (word == "off" || word == "0") return 0;
    if (word == "auto" || word == "1") return 1;
    if (word == "manual" || word == "2") return 2;
    return -1;
}

const char* ModeName(int mode) {
    if (mode == 1) return "auto";
    if (mode == 2) return "manual";
    return "off";
}

// A value outside these four is dropped without refusing the line: 3 leaves STATIC_RNXFMT as it
// was while the other fields are still stored.
bool IsRinexVersion(int64_t value) { return value == 0 || value == 2 || value == 4 || value == 8; }

// Converts a measured height in metres to the vertical one handed to the recorder. A slant height
// is the hypotenuse over the antenna radius, so the radius is taken out by Pythagoras and the
// phase centre offset added: 2.0 gives sqrt(4 - 0.0169) + 0.06425, about 2.06. A slant height
// below the radius forms no such triangle and gives 0. A vertical height passes unchanged, and
// kToMark only gains the offset.
double VerticalHeight(double height, HeightType type) {
    switch (type) {
        case kSlant:
            return height >= kAntennaRadius ? std::sqrt(height * height - kAntennaRadiusSquared) + kPhaseCentreOffset
                                            : 0.0;
        case kVertical:
            return height;
        default:
            return height + kPhaseCentreOffset;
    }
}

std::string Base64(const std::string& text) {
    return CUtil::Base64Encode(reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
}

// Fields 2 to 8 of staticrecd as numbers, each absent (empty) or given.
struct RecordingFields {
    std::optional<int64_t> minutes;
    std::optional<double> interval;
    std::optional<int64_t> cutoff;
    std::optional<double> height;
    std::optional<int64_t> heightType;
    std::optional<int64_t> rawFiles;
    std::optional<int64_t> rinex;
};

// The fields of a line; none when a field that is there is no number.
std::optional<RecordingFields> ReadRecordingFields(const CStrParser& line) {
    RecordingFields fields;
    bool numbers = true;
    // An empty field leaves its optional unset and does not count as an error. A text that fails
    // to parse clears numbers for good, so one bad field discards the whole result even though the
    // later fields are still read.
    const auto take = [&](unsigned i, auto& out, auto read) {
        if (const std::string& text = line.GetField(i); !text.empty()) {
            out = read(text);
            numbers = numbers && out.has_value();
        }
    };
    // The int32 bounds keep the later casts to int lossless.
    const auto integer = [](const std::string& text) {
        return number_field::Integer(text, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max());
    };
    const auto real = [](const std::string& text) { return number_field::Real(text); };
    take(2, fields.minutes, integer);
    take(3, fields.interval, real);
    take(4, fields.cutoff, integer);
    take(5, fields.height, real);
    take(6, fields.heightType, integer);
    take(7, fields.rawFiles, integer);
    take(8, fields.rinex, integer);
    return numbers ? std::optional<RecordingFields>(fields) : std::nullopt;
}

bool Within(const std::optional<int64_t>& value, int64_t low, int64_t high) {
    return value && *value >= low && *value <= high;
}

// Each given field stored when its setting accepts it.
void StoreRecordingFields(CfgChanges& changes, const RecordingFields& fields) {
    if (Within(fields.minutes, 0, kRecordMinutesMax)) {
        changes.PutCfg("RECORD_TIME", std::to_string(*fields.minutes));
    }
    // Unlike the record time, an interval out of range is clamped, not skipped: 0.01 is stored as
    // 0.05 and 300 as 120.
    if (fields.interval) {
        changes.PutCfg("STATIC_FREQ", std::clamp(*fields.interval, kIntervalMin, kIntervalMax));
    }
    if (fields.cutoff) {
        changes.PutCfg("MASK_ELEV", FoldCutoff(static_cast<int>(*fields.cutoff)));
    }
    if (fields.height && *fields.height >= 0.0 && *fields.height <= kAntennaHeightMax) {
        changes.PutCfg("ANT_HEIGHT", *fields.height);
    }
    if (Within(fields.heightType, 0, kHeightTypes - 1)) {
        changes.PutCfg("ANTH_TYPE", static_cast<int>(*fields.heightType));
    }
    if (Within(fields.rawFiles, 0, 1)) {
        changes.PutCfg("STATIC_KVNFMT", static_cast<int>(*fields.rawFiles));
    }
    if (fields.rinex && IsRinexVersion(*fields.rinex)) {
        changes.PutCfg("STATIC_RNXFMT", static_cast<int>(*fields.rinex));
    }
}

template <class T>
T Read(CRtkCfg& cfg, const char* key, T fallback) {
    // Starts at the fallback, so that is what comes back if GetCfg writes nothing.
    T value = fallback;
    cfg.GetCfg(key, value);
    return value;
}

}  // namespace

// Collects the new settings in one CfgChanges and commits them together, so a line refused by the
// checks changes nothing. Mode off puts STATIC_MODE alone and ignores the other fields, which
// keeps the recording parameters for the next start.
int CKorvanRTK::procStaticRecd(CStrParser& line, int client) {
    const int mode = ModeOfWord(Lower(line.GetField(1)));
    if (mode < 0) {
        procTextCmdAck(line, false, client, nullptr);
        return -1;
    }
    CfgChanges changes;
    if (mode != 0) {
        // Field 9 has no absent case, unlike fields 2 to 8: its decoded text is put whenever it
        // passes IsStationId, even if empty.
        const std::string& encoded = line.GetField(9);
        const std::string station = CUtil::Base64Decode(reinterpret_cast<const unsigned char*>(encoded.data()),
                                                        static_cast<int>(encoded.size()));
        // The station name goes into the RINEX marker lines.
        const std::optional<RecordingFields> fields = ReadRecordingFields(line);
        if (!fields || !setting_checks::IsStationId(station)) {
            procTextCmdAck(line, false, client, "Invalid Param");
            return -1;
        }
        StoreRecordingFields(changes, *fields);
        // The 32-byte limit was checked on the plain name; escaping can triple it, so 32 blanks
        // are stored as 96 bytes.
        changes.PutCfg(CRtkCfg::GetCfgID("STATION_ID"), station_name::ToStored(station));
    }
    changes.PutCfg("STATIC_MODE", mode);
    // On failure no ack is sent from here; commitSettings has the line and the client.
    if (!commitSettings(changes, line, client)) {
        return -1;
    }
    // The command below carries none of the settings, so the commit and this refresh have to come
    // before it.
    m_rtkCfg->UpdateCache();
    Cmd_t apply{CMD_SYS, SYS_CMD_STATIC_RECD, 0, 0, nullptr};
    SendCmdNB(&apply);
    procTextCmdAck(line, true, client, nullptr);
    return 0;
}

// Reports the recording settings as one comma-separated line, then acks. A mode of -1 means the
// stored STATIC_MODE; another value is reported in its place without being stored.
int CKorvanRTK::procStaticReq(CStrParser& line, int client, int mode) {
    CRtkCfg& cfg = *m_rtkCfg;
    if (mode == -1) {
        mode = Read(cfg, "STATIC_MODE", 0);
    }
    const double interval = Read(cfg, "STATIC_FREQ", 0.0);
    // STATION_ID is kept escaped and must be decoded before use. Without a station name the device
    // id is reported, if device information is loaded.
    std::string station = station_name::FromStored(cfg.GetCfg("STATION_ID"));
    if (station.empty()) {
        if (const auto deviceInfo = m_deviceInfo.load()) {
            station = deviceInfo->GetDeviceID();
        }
    }
    rxreport::ReportText report("#staticcfg,");
    report << ModeName(mode) << ",";
    // RECORD_TIME is put as text, so it is read as text here; an absent value gives 0.
    report << static_cast<int>(std::strtol(cfg.GetCfg("RECORD_TIME").c_str(), nullptr, 10)) << ",";
    // From one second up only whole seconds are printed, below that two decimals: 5.0 gives "5"
    // and 0.2 gives "0.20".
    report << (interval >= 1.0 ? std::to_string(static_cast<long>(std::floor(interval))) : rxreport::Fixed(interval, 2))
           << ",";
    report << Read(cfg, "MASK_ELEV", 0) << "," << rxreport::Fixed(Read(cfg, "ANT_HEIGHT", 0.0), 4) << ",";
    report << Read(cfg, "ANTH_TYPE", 0) << ",";
    report << CRtkCfg::GetValStr(CRtkCfg::GetCfgID("STATIC_KVNFMT"), Read(cfg, "STATIC_KVNFMT", 0)) << ",";
    report << CRtkCfg::GetValStr(CRtkCfg::GetCfgID("STATIC_RNXFMT"), Read(cfg, "STATIC_RNXFMT", 0)) << ",";
    // Encoded as field 9 of the recording command is, so a comma in the name cannot split the
    // report.
    report << Base64(station);
    rxreport::SendReport(m_hbManager.load(), report, "STATICCFG", client);
    procTextCmdAck(line, true, client, nullptr);
    return 0;
}

// Marks the start ("stop") or end ("go") of a stay at a site in a running static recording. The
// loaded recorder is kept in a local, so the check and the StopGo calls use the same one.
int CKorvanRTK::procStopGoReq(CStrParser& line, int client) {
    const auto recorder = m_staticRecd.load();
    if (!recorder || !recorder->IsStarted()) {
        procTextCmdAck(line, false, client, "Static record not started.");
        return -1;
    }
    const std::string mark = Lower(line.GetField(1));
    if (mark == "go" || mark == "0") {
        recorder->StopGo(0, nullptr, nullptr);
    } else if (mark == "stop" || mark == "1") {
        const std::string& name = line.GetField(2);
        // Points into the line's own field, so it is valid only while the line is. Null stands for
        // no site name.
        const char* site = name.empty() ? nullptr : name.c_str();
        // Height and type only make sense as a pair; if either is empty, the stop is marked
        // without antenna data.
        if (line.GetField(3).empty() || line.GetField(4).empty()) {
            recorder->StopGo(1, site, nullptr);
        } else {
            // Out of range values refuse the command here, whereas StoreRecordingFields skips
            // them. Height 2.0 with type 3 is refused, since types end at 2.
            const std::optional<double> height = number_field::Real(line.GetField(3), 0.0, kAntennaHeightMax);
            const std::optional<int64_t> type = number_field::Integer(line.GetField(4), 0, kHeightTypes - 1);
            if (!height || !type) {
                procTextCmdAck(line, false, client, "Invalid antenna param.");
                return -1;
            }
            const std::array<double, 3> antenna{VerticalHeight(*height, static_cast<HeightType>(*type)), 0.0, 0.0};
            recorder->StopGo(1, site, antenna.data());
        }
    } else {
        procTextCmdAck(line, false, client, nullptr);
        return -1;
    }
    procTextCmdAck(line, true, client, nullptr);
    return 0;
}

// The keyword is field 0, the command word itself, not an argument. The ack is positive even when
// there is no tilt calculator or its status is -1; the measure state is then left alone.
int CKorvanRTK::procMeasureReq(CStrParser& line, int client) {
    const std::string& keyword = line.GetField(0);
    const auto tilt = m_tiltCalc.load();
    if (tilt && tilt->GetStat() != -1 && (keyword == "start" || keyword == "end")) {
        tilt->UpdateMeasureStat(keyword == "start" ? 1 : 0);
    }
    procTextCmdAck(line, true, client, nullptr);
    return 0;
}
