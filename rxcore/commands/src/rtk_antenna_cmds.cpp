// RTK quality, antenna and datum commands and the coordinate system
// reports.

#include <algorithm>
#include <cstring>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>

#include "commands/report_frame.h"
#include "config/cfg_changes.h"
#include "config/rtk_cfg.h"
#include "controller/korvan_rtk.h"
#include "fieldbook/hb_manager.h"
#include "gnss/gnss_imp.h"
#include "iobase/cmd_msg.h"
#include "iobase/str_parser.h"
#include "logging/logger_helper.h"
#include "number_field.h"
#include "taskkit/gcc12_string_warnings.h"

namespace {

// The board numbers of the maker's own family: the only boards with
// quality levels.
constexpr int kQualityBoards[] = {0, 2, 5, 6, 10, 11, 12};
// The last firmware build without the third quality level.
constexpr int kLastBuildWithoutLevel2 = 1124;

// Decides both whether procRtkQualCfg accepts a level and whether updateRtkQualStat reports one.
bool SupportsQuality(int board) { return std::ranges::find(kQualityBoards, board) != std::end(kQualityBoards); }

// A quality word and the level stored for it (the user's level 1 is the
// board's level 2 and the other way round).
struct QualityWord {
    std::string_view word;
    // The board's numbering, written to RTK_QUAL and passed to SetRtkQual.
    int stored;
    // True for the words that builds up to 1124 must refuse.
    bool needsLevel2Build;
};

constexpr QualityWord kQualityWords[] = {
    {"0", 0, false},      {"level0", 0, false}, {"LEVEL0", 0, false}, {"1", 2, false},     {"level1", 2, false},
    {"LEVEL1", 2, false}, {"2", 1, true},       {"level2", 1, true},  {"LEVEL2", 1, true},
};

// The quality the report shows for a stored level and a firmware build.
int ReportedQuality(int stored, int build) {
    constexpr int kUnsetLevel = 255;
    if (stored == kUnsetLevel) {
        // An unset level is treated as stored 1, so it is reported as 2 on build 1125 and as 1 on
        // build 1124.
        stored = 1;
    }
    const bool level2Build = build > kLastBuildWithoutLevel2;
    if (stored == 0) {
        return 0;
    }
    // Undoes the swap of kQualityWords: "level1" is stored as 2 and shown as 1 again.
    if (stored == 2 && level2Build) {
        return 1;
    }
    if (stored == 1) {
        return level2Build ? 2 : 1;
    }
    return -2;
}

// Antenna position references by word; other words change nothing.
struct PositionReference {
    std::string_view word;
    int value;
};
// "L1PC" and "factory" store the same value, so the status report cannot tell them apart.
constexpr PositionReference kPositionReferences[] = {{"ARP", 2}, {"L1PC", 1}, {"factory", 1}};

constexpr double kHighestAntenna = 9.9999;
constexpr int64_t kLastHeightType = 2;

// Whether every byte of the line's fields is printable ASCII: a field of a
// board command must not end the command or start another one.
bool PrintableFields(const CStrParser& line) {
    // Field 0 is checked too, because procUserdatumCmd sends the whole line on to the board. Empty
    // fields pass.
    for (unsigned i = 0; i < line.MaxField(); ++i) {
        const std::string& field = line.GetField(i);
        if (!std::ranges::all_of(field, [](unsigned char c) { return c >= 0x20 && c < 0x7f; })) {
            return false;
        }
    }
    return true;
}

// The user datum report: "#", each blank-separated word of the board's
// answer and a comma, CR LF; no checksum.
std::string UserDatumReport(std::string_view answer) {
    std::string report = "#";
    size_t begin = 0;
    // Runs of separators are skipped, so they make no empty fields: "USERDATUM  WGS84" becomes
    // "#USERDATUM,WGS84," and CR LF. An empty answer gives only "#" and CR LF.
    while ((begin = answer.find_first_not_of(" \r\n", begin)) != std::string_view::npos) {
        // The last word may have no separator after it; min turns npos into the end of the text.
        const size_t end = std::min(answer.find_first_of(" \r\n", begin), answer.size());
        report.append(answer.substr(begin, end - begin));
        report += ",";
        begin = end;
    }
    return report + "\r\n";
}

// A status report of settings: built from the store and sent only while a
// field-book client is connected.
template <class Build>
void SendStatus(const std::shared_ptr<CHbManager>& manager, const CRtkCfg* cfg, const char* tag, int client,
                Build build) {
    // build runs only after both tests, so the callbacks can take the settings by reference
    // without a null check.
    if (rxreport::Connected(manager) && cfg != nullptr) {
        rxreport::SendReport(manager, build(*cfg), tag, client);
    }
}

}  // namespace

// Checks the board, the firmware build and the word before anything is stored. Then the order is
// commit, acknowledgement, status report, board; a failed commit returns before the other three.
int CKorvanRTK::procRtkQualCfg(CStrParser& line, int client) {
    const auto gnss = m_gnss.load();
    // A missing receiver counts as build 0 and is refused below as not working.
    const int build = gnss ? gnss->GetBuildVer() : 0;
    CRtkCfg* const cfg = m_rtkCfg;
    if (!SupportsQuality(m_gnssBoard)) {
        procTextCmdAck(line, false, client, "Not support.");
        return -1;
    }
    if (build <= 0) {
        procTextCmdAck(line, false, client, "On Not Wroking GnssBoard.");
        return -1;
    }
    const auto word = std::ranges::find(kQualityWords, std::string_view(line.GetField(1)), &QualityWord::word);
    if (word == std::end(kQualityWords) || cfg == nullptr) {
        procTextCmdAck(line, false, client, "Invalid Param");
        return -1;
    }
    // "level2" is refused on build 1124 and accepted on build 1125.
    if (word->needsLevel2Build && build <= kLastBuildWithoutLevel2) {
        procTextCmdAck(line, false, client, "Not support.");
        return -1;
    }
    CfgChanges changes;
    changes.Put_RTK_QUAL(word->stored);
    if (!commitSettings(changes, line, client)) {
        return -1;
    }
    procTextCmdAck(line, true, client, nullptr);
    // Sent to HB_CONNID_AUTHED rather than to the client that asked, which has its acknowledgement
    // already.
    updateRtkQualStat(HB_CONNID_AUTHED);
    // In other modes the level is only stored. The board receives the stored number, not the
    // user's: "level1" sends 2.
    if (m_workMode == WORK_MODE_ROVER && gnss) {
        gnss->SetRtkQual(word->stored);
    }
    return 0;
}

// Reports the level in the user's numbering, or -1 for a board without quality levels. Without a
// receiver the build is taken as 0, so a stored 1 is shown as 1.
int CKorvanRTK::updateRtkQualStat(int client) {
    SendStatus(m_hbManager.load(), m_rtkCfg, "RTKQUAL", client, [&](const CRtkCfg& cfg) {
        int quality = -1;
        if (SupportsQuality(m_gnssBoard)) {
            const auto gnss = m_gnss.load();
            quality = ReportedQuality(cfg.RTK_QUAL, gnss ? gnss->GetBuildVer() : 0);
        }
        return "#rtkqual," + std::to_string(quality);
    });
    return 0;
}

int CKorvanRTK::procRtkReset(CStrParser& line, int client) {
    // The acknowledgement goes out before the reset is requested, so the client's answer does not
    // depend on how the reset goes.
    procTextCmdAck(line, true, client, nullptr);
    Cmd_t reset{CMD_SYS, SYS_CMD_RTK_RESET, 0, 0, nullptr};
    SendCmdNB(&reset);
    return 0;
}

int CKorvanRTK::procGnssRst(CStrParser& line, int client) {
    // Acknowledged first for the same reason as in procRtkReset; here the reset is called directly
    // instead of being sent as a command.
    procTextCmdAck(line, true, client, nullptr);
    resetAndReinitGnss();
    return 0;
}

void CKorvanRTK::resetAndReinitGnss() {
    sysReset(1);
    reinitGnssInMode();
}

void CKorvanRTK::reinitGnssInMode() {
    // The board comes back in single mode, is initialised again, then
    // returns to the mode it had and restarts a configured recording; the
    // commands run in this order once the caller is done.
    const int mode = m_workMode;
    setWorkMode(WORK_MODE_SINGLE);
    Cmd_t reinit{CMD_SYS, SYS_CMD_REINIT_GNSS, 0, 0, nullptr};
    SendCmdNB(&reinit);
    // Uses the mode saved at the start, since m_workMode may no longer hold it after the switch to
    // single mode.
    setWorkMode(mode);
    Cmd_t recording{CMD_SYS, SYS_CMD_STATIC_RECD, 0, 0, nullptr};
    SendCmdNB(&recording);
}

// An empty height field makes this a query, answered with the acknowledgement and then the present
// settings. Otherwise height and type are both checked before either is stored, so a bad type
// leaves the height unchanged too.
int CKorvanRTK::procThisAntennaReq(CStrParser& line, int client) {
    CRtkCfg* const cfg = m_rtkCfg;
    const std::string& heightField = line.GetField(1);
    if (heightField.empty() || cfg == nullptr) {
        procTextCmdAck(line, true, client, nullptr);
        procThisAntennaStat(client);
        return 0;
    }
    const std::optional<double> height = number_field::Real(heightField);
    const std::string& typeField = line.GetField(2);
    const std::optional<int64_t> type = number_field::Integer(typeField, 0, kLastHeightType);
    // An empty type also reads as no number, so it must be told apart from a wrong one: "1.8"
    // alone keeps the stored type, while "1.8,5" is refused.
    if (!height || (!typeField.empty() && !type)) {
        procTextCmdAck(line, false, client, "Invalid Param");
        return -1;
    }
    CfgChanges changes;
    if (type) {
        changes.Put_ANTH_TYPE(static_cast<int>(*type));
    }
    // A height out of range is limited, not refused: -1 is stored as 0 and 12 as 9.9999.
    changes.Put_ANT_HEIGHT(std::clamp(*height, 0.0, kHighestAntenna));
    if (!commitSettings(changes, line, client)) {
        return -1;
    }
    procTextCmdAck(line, true, client, nullptr);
    return 0;
}

// A height of 1.8 with type 1 is sent as "#thisantenna,1.8000,1".
int CKorvanRTK::procThisAntennaStat(int client) {
    SendStatus(m_hbManager.load(), m_rtkCfg, "THISANT", client, [](const CRtkCfg& cfg) {
        return "#thisantenna," + rxreport::Fixed(cfg.ANT_HEIGHT, 4) + "," + std::to_string(cfg.ANTH_TYPE);
    });
    return 0;
}

int CKorvanRTK::procRtkAntReq(CStrParser& line, int client) {
    const auto reference =
        std::ranges::find(kPositionReferences, std::string_view(line.GetField(1)), &PositionReference::word);
    // An unknown or empty word skips the store and still gets the positive acknowledgement below.
    if (reference != std::end(kPositionReferences)) {
        CfgChanges changes;
        changes.PutCfg("ANT_POSREF", reference->value, &CRtkCfg::ANT_POSREF);
        if (!commitSettings(changes, line, client)) {
            return -1;
        }
    }
    procTextCmdAck(line, true, client, nullptr);
    return 0;
}

// Sends the stored number, not the word: after "ARP" the report is "#rtkantenna,2".
int CKorvanRTK::procRtkAntennaStat(int client) {
    SendStatus(m_hbManager.load(), m_rtkCfg, "RTKANT", client,
               [](const CRtkCfg& cfg) { return "#rtkantenna," + std::to_string(cfg.ANT_POSREF); });
    return 0;
}

// With a field 1 it passes the line to the receiver as a command and then reports the datum;
// without one it only reports.
int CKorvanRTK::procUserdatumCmd(CStrParser& line, int client) {
    // Must come before the fields are joined: a CR LF inside one would end the command early and
    // let the rest reach the board as another.
    if (!PrintableFields(line)) {
        RTK_LOGE("[Userdatum] refused: a field holds a control or non-ASCII byte");
        procTextCmdAck(line, false, client, "Invalid Param");
        return -1;
    }
    const auto gnss = m_gnss.load();
    if (!line.GetField(1).empty()) {
        std::string command;
        for (unsigned i = 0; i < line.MaxField(); ++i) {
            // The commas of the line become blanks: "USERDATUM,WGS84" is written as "USERDATUM
            // WGS84 " and CR LF.
            command += line.GetField(i) + " ";
        }
        command += "\r\n";
        const std::string save = "saveconfig\r\n";
        RTK_LOGD("[Userdatum] send cmd %s %s", rxreport::ForLog(command).c_str(), rxreport::ForLog(save).c_str());
        if (!gnss) {
            procTextCmdAck(line, true, client, nullptr);
            return 0;
        }
        if (gnss->GetStat() == 0) {
            gnss->Write(command.data(), static_cast<int>(command.size()));
            // Written second, so that the board saves its configuration after it has been given
            // the new datum.
            gnss->Write(save.data(), static_cast<int>(save.size()));
        }
    }
    const auto hbManager = m_hbManager.load();
    if (gnss && rxreport::Connected(hbManager)) {
        std::string answer;
        gnss->GetUserDatumInfo(answer);
        const std::string report = UserDatumReport(answer);
        RTK_LOGD("[Userdatum] status:%s ", rxreport::ForLog(report).c_str());
        // Written directly, because SendReport would add the CRC trailer that this report does not
        // carry.
        hbManager->WriteClient(report.data(), static_cast<int>(report.size()), client, 0);
    }
    procTextCmdAck(line, true, client, nullptr);
    return 0;
}

// Sends the transformation parameters as one report. Null parameters or no connected client count
// as nothing to do and return 0.
int CKorvanRTK::updateRtcmTransParam(const RtcmTransParam_tag* param, int client) {
    const auto hbManager = m_hbManager.load();
    if (param == nullptr || !rxreport::Connected(hbManager)) {
        return 0;
    }
    using rxreport::Fixed;
    std::string report = "#REFCOORDSYSA," + std::to_string(static_cast<int>(param->validFlags));
    // With no valid flags the report ends after the 0 and carries no parameter fields.
    if (param->validFlags != 0) {
        // The name may fill its array without a closing NUL; strnlen keeps the read inside the
        // array.
        const std::string name(param->targetName, strnlen(param->targetName, sizeof param->targetName));
        // Clients can tell the values apart only by position, so the order, the constant "0" and
        // the quoted "N/A" for an empty name must all stay.
        const std::string fields[] = {
            Fixed(param->semiMajorAxis, 3),
            Fixed(param->invFlattening, 14),
            Fixed(param->projOriginLon, 9),
            Fixed(param->falseEasting, 4),
            Fixed(param->scaleFactor, 4),
            Fixed(param->dX, 9),
            Fixed(param->dY, 6),
            Fixed(param->dZ, 6),
            Fixed(param->R1, 6),
            Fixed(param->R2, 8),
            Fixed(param->R3, 8),
            Fixed(param->dS, 11),
            Fixed(param->gridReserve, 8),
            "0",
            "\"" + (name.empty() ? "N/A" : name) + "\"",
            Fixed(param->falseNorthing, 8),
            std::to_string(unsigned{param->heightIndicator}),
            Fixed(param->projOriginLat, 9),
        };
        for (const std::string& field : fields) {
            report += "," + field;
        }
    }
    rxreport::SendReport(hbManager, report, "REFCOORDSYS", client);
    return 0;
}

// Must stay paired with the macro after the function, which turns the warnings on again for
// whatever follows.
RX_GCC12_STRING_WARNINGS_OFF
int CKorvanRTK::updateRtcmOffsetParam(const RtcmTransParam_tag* param, int client) {
    const auto hbManager = m_hbManager.load();
    if (param == nullptr || !rxreport::Connected(hbManager)) {
        return 0;
    }
    // The conversion to unsigned makes to_string print the flag as a number; the braces refuse a
    // type that would be narrowed.
    std::string report = "#OFFCOORDSYSA," + std::to_string(unsigned{param->gridValid});
    if (param->gridValid != 0) {
        for (const double value :
             {param->gridOriginLat, param->gridOriginLon, param->gridSpacingLat, param->gridSpacingLon,
              param->meanLatOffset, param->meanLonOffset, param->meanHgtOffset}) {
            report += "," + rxreport::Fixed(value, 10);
        }
        // The arrays follow one another whole: all latitude residuals, then longitude, then
        // height, not grouped by grid point.
        for (const auto* residuals : {param->latResidual, param->lonResidual, param->hgtResidual}) {
            // residuals is a plain pointer and has lost the array's length, so latResidual
            // supplies it; the three arrays must keep the same size.
            for (size_t i = 0; i < std::size(param->latResidual); ++i) {
                report += "," + std::to_string(residuals[i]);
            }
        }
    }
    rxreport::SendReport(hbManager, report, "OFFCOORDSYS", client);
    return 0;
}
RX_GCC12_STRING_WARNINGS_ON
