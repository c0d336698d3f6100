// The field-book text command protocol: the dispatcher with its keyword
// table and login gate, the acknowledgement, the report senders and the two
// small reports.

#include <algorithm>
#include <cctype>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>

#include "commands/log_mask.h"
#include "commands/not_saved.h"
#include "commands/report_frame.h"
#include "config/cfg_changes.h"
#include "config/device_info_store.h"
#include "config/rtk_cfg.h"
#include "controller/client_log.h"
#include "controller/korvan_rtk.h"
#include "fieldbook/hb_manager.h"
#include "iobase/cutil_text.h"
#include "iobase/fieldbook_words.h"
#include "iobase/str_parser.h"
#include "logging/logger_helper.h"

namespace {

// The longest command line served, counted without its line end and the
// blanks around it; a longer one is refused by its keyword.
constexpr size_t kLongestLine = 1023;
constexpr const char* kLineTooLong = "Line too long.";
// A line holding bytes that are no printable text (a name typed in another
// script, a control byte) changes nothing: a value cut at the first such
// byte, or stored with it, would be a wrong value.
constexpr const char* kUnprintable = "Unprintable text.";

// Who may use a keyword.
enum class Access {
    kLogin,           // the login commands: any client
    kAnyClient,       // lostwifi
    kSerialOrAuthed,  // the serial client before login, any logged-in client
    kAuthed,          // logged-in clients only
};

// Whether a client that has not logged in is served a keyword of `access`.
bool ServedBeforeLogin(Access access, int client) {
    return access == Access::kLogin || access == Access::kAnyClient ||
           (access == Access::kSerialOrAuthed && client == CONNID_HB_SERIAL);
}

using Handler = int (*)(CKorvanRTK& controller, CStrParser& line, int client);

// A handler row calls one member with the line and the client.
template <int (CKorvanRTK::*Member)(CStrParser&, int)>
int Call(CKorvanRTK& controller, CStrParser& line, int client) {
    return (controller.*Member)(line, client);
}

std::string LowerCase(std::string text) {
    std::ranges::transform(text, text.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// The text the dispatcher reads: from the first byte that is not NUL (the
// first byte when all are NUL) up to the next NUL, never past length.
std::string_view CommandText(const char* text, int length) {
    const std::string_view payload(text, static_cast<size_t>(length));
    const size_t start = std::min(payload.find_first_not_of('\0'), payload.size());
    const std::string_view rest = payload.substr(start == payload.size() ? 0 : start);
    return rest.substr(0, rest.find('\0'));
}

// A line's keyword (its first field) and third field, split at each space
// as CStrParser::ParseExact(line, " ") splits them, without a copy: most
// lines an outsider sends are no keyword, and need no parse.
std::pair<std::string_view, std::string_view> KeywordAndThirdField(std::string_view line) {
    const size_t first = line.find(' ');
    const size_t second = first == std::string_view::npos ? first : line.find(' ', first + 1);
    if (second == std::string_view::npos) {
        return {line.substr(0, first), {}};
    }
    const size_t third = second + 1;
    return {line.substr(0, first), line.substr(third, line.find(' ', third) - third)};
}

std::string_view Trimmed(std::string_view line) {
    constexpr std::string_view kTrimmed = " \r\n";
    const size_t begin = line.find_first_not_of(kTrimmed);
    if (begin == std::string_view::npos) {
        return {};
    }
    return line.substr(begin, line.find_last_not_of(kTrimmed) + 1 - begin);
}

// "<" keyword ["-" field 1] " OK" or " NG" [" " message] CR LF.
std::string AckText(const std::string& keyword, const std::string& field1, bool ok, const char* message) {
    std::string ack = "<" + keyword;
    if (!field1.empty()) {
        ack += "-" + field1;
    }
    ack += ok ? " OK" : " NG";
    if (message != nullptr) {
        ack += " ";
        ack += message;
    }
    return ack + "\r\n";
}

// Each line of a command text that its line feed ends: a last line without
// one is not a whole command.
template <class Serve>
void ForEachLine(std::string_view commands, Serve serve) {
    size_t begin = 0;
    for (size_t feed; (feed = commands.find('\n', begin)) != std::string_view::npos; begin = feed + 1) {
        serve(commands.substr(begin, feed - begin));
    }
}

using LineEffect = CCommandLineFlow::LineEffect;
using Effect = CCommandLineFlow::Effect;

// What a line's effect is judged by, beside its fields.
struct LineContext {
    const CKorvanRTK& controller;
    CHbManager* manager;                     // null without field-book links
    const CCommandLineFlow::Sender& sender;  // null without field-book links
    int kind;                                // the sender's server kind
    bool dataFormat2;                        // the data format switched already (version's third field)
    LineEffect acts;  // what a line that acts is for the sender: it may act before a login or not
};

// What a row's line can still do once its connection has gone; a row
// without one acts in every form.
using EffectOf = LineEffect (*)(const CStrParser& line, const LineContext& context);

// Only answered, in every form.
LineEffect Answered(const CStrParser& /*line*/, const LineContext& /*context*/) { return {Effect::kNone}; }

// The keyword alone asks; with fields the line sets.
LineEffect AnsweredAlone(const CStrParser& line, const LineContext& context) {
    return line.MaxField() <= 1 ? LineEffect{Effect::kNone} : context.acts;
}

// disk shows the storage's use unless it deletes.
LineEffect AnsweredUnlessDeleting(const CStrParser& line, const LineContext& context) {
    const std::string& action = line.GetField(1);
    return action.empty() || action == "show" || action == "SHOW" ? LineEffect{Effect::kNone} : context.acts;
}

// version logs in with a right code, and switches the data format with a
// third field 2 whoever sends it. A login is judged as it is read: beside
// another field book logged in it will be refused, and lets nothing run.
LineEffect LogsIn(const CStrParser& line, const LineContext& context) {
    const std::string& code = line.GetField(1);
    const khb::FieldBook book = !code.empty() && context.manager != nullptr
                                    ? context.manager->FieldBookOf(context.kind, code)
                                    : khb::FieldBook::kNone;
    LineEffect effect{book != khb::FieldBook::kNone ? Effect::kLogsIn : Effect::kNone, {}, false, book};
    if (book != khb::FieldBook::kNone && context.sender && context.manager->LoginRefusedBeside(context.sender)) {
        effect = {Effect::kNone, {}, true};
    }
    if (line.GetField(2) == "2" && !context.dataFormat2) {
        effect.repeats = "the data format";
    }
    return effect;
}

// lostwifi with the receiver's SSID restarts a Wi-Fi whose field book was
// lost, whoever sends it; any other is refused.
LineEffect RestartsLostWifi(const CStrParser& line, const LineContext& context) {
    return line.GetField(1) == context.controller.GetSSID() ? LineEffect{Effect::kNone, "lostwifi"}
                                                            : LineEffect{Effect::kNone};
}

}  // namespace

// One row of the keyword table.
struct CKorvanRTK::TextKeyword {
    std::string_view word;  // lower case
    Access access;
    Handler handler;  // null: no action and no acknowledgement
    // When not empty, the third field must be exactly this text.
    std::string_view thirdField = {};
    // What the line can still do once its connection has gone.
    EffectOf effect = nullptr;
};

int CKorvanRTK::procTextCmd(const char* text, int length, int client) {
    if (text == nullptr || length < 1) {
        return -1;
    }
    const std::string_view commands = CommandText(text, length);
    const auto hbManager = m_hbManager.load();
    if (const auto shown = rxlog::ShownForClient(hbManager.get(), client, rxlog::MaskCommandText(commands))) {
        RTK_LOGD("[TextCmd]-%d: %s", client, shown->c_str());
    }
    if (!hbManager) {
        RTK_LOGE("no device work!");
        return -1;
    }
    ForEachLine(commands, [&](std::string_view line) { dispatchTextLine(line, client); });
    return 0;
}

const CKorvanRTK::TextKeyword* CKorvanRTK::findKeyword(std::string_view keyword, std::string_view third) {
    // In the order of comparison; the login gate stands between serialswitch
    // and mode.
    static constexpr TextKeyword kKeywords[] = {
        {"version", Access::kLogin, Call<&CKorvanRTK::procVersionReq>, {}, LogsIn},
        {"versionexe", Access::kLogin, Call<&CKorvanRTK::procVersionExeReq>, {}, Answered},
        // A field book that lost its Wi-Fi asks over a link it has not
        // logged in on. Only the loss of the logged-in field book's own Wi-Fi
        // session is pending to act on, and the supervision restarts the
        // Wi-Fi for it anyway.
        {"lostwifi", Access::kAnyClient, Call<&CKorvanRTK::procLostWifiReq>, {}, RestartsLostWifi},
        {"serialswitch", Access::kSerialOrAuthed, Call<&CKorvanRTK::procSerialSwitchReq>},
        {"mode", Access::kAuthed, Call<&CKorvanRTK::procModeCfg>},
        {"baselink", Access::kAuthed, Call<&CKorvanRTK::procBaselink>},
        {"roverlink", Access::kAuthed, Call<&CKorvanRTK::procRoverlink>},
        {"tilt", Access::kAuthed, Call<&CKorvanRTK::procTiltCfg>},
        {"voice", Access::kAuthed, Call<&CKorvanRTK::procVoiceCfg>},
        {"rtkqual", Access::kAuthed, Call<&CKorvanRTK::procRtkQualCfg>},
        {"staticrecd", Access::kAuthed, Call<&CKorvanRTK::procStaticRecd>},
        {"stopgo", Access::kAuthed, Call<&CKorvanRTK::procStopGoReq>},
        {"devinfo", Access::kAuthed, Call<&CKorvanRTK::procDevinfoSequence>, {}, Answered},
        {"rtkreset", Access::kAuthed, Call<&CKorvanRTK::procRtkReset>},
        {"reqsrctbl", Access::kAuthed, Call<&CKorvanRTK::procSrcTblReq>},
        {"ebubble", Access::kAuthed, Call<&CKorvanRTK::procBubbleCfg>},
        {"staticcfg", Access::kAuthed,
         [](CKorvanRTK& controller, CStrParser& parsed, int id) {
             controller.procStaticReq(parsed, id, -1);
             return controller.procRtkAntennaStat(id);
         }},
        {"staticfilelist", Access::kAuthed, nullptr, {}, Answered},
        {"modemcfg", Access::kAuthed, Call<&CKorvanRTK::procModemCfgReq>},
        {"modemstat", Access::kAuthed, Call<&CKorvanRTK::procModemStatReq>, {}, Answered},
        {"radiocfg", Access::kAuthed, Call<&CKorvanRTK::procRadioCfgReq>, {}, Answered},
        {"radiofreq", Access::kAuthed, Call<&CKorvanRTK::procRadioFreqList>, {}, AnsweredAlone},
        {"wificfg", Access::kAuthed, Call<&CKorvanRTK::procWifiCfgReq>, {}, AnsweredAlone},
        {"debugcmd", Access::kAuthed, Call<&CKorvanRTK::procDebugCmd>},
        {"userdatum", Access::kAuthed, Call<&CKorvanRTK::procUserdatumCmd>},
        {"factoryrst", Access::kAuthed, Call<&CKorvanRTK::procFactoryRst>},
        {"gnssrst", Access::kAuthed, Call<&CKorvanRTK::procGnssRst>},
        {"shutdown", Access::kAuthed, Call<&CKorvanRTK::procShutdown>},
        {"ecutoff", Access::kAuthed, Call<&CKorvanRTK::procEcutoffReq>, {}, AnsweredAlone},
        {"mask", Access::kAuthed, Call<&CKorvanRTK::procMaskReq>, {}, AnsweredAlone},
        {"nmeaout", Access::kAuthed, Call<&CKorvanRTK::procNmeaoutReq>, {}, AnsweredAlone},
        {"datacast", Access::kAuthed, Call<&CKorvanRTK::procDataCastReq>, {}, AnsweredAlone},
        {"disk", Access::kAuthed, Call<&CKorvanRTK::procDiskManage>, {}, AnsweredUnlessDeleting},
        {"lang", Access::kAuthed, Call<&CKorvanRTK::procLangSet>},
        {"sysdiag", Access::kAuthed, Call<&CKorvanRTK::procSysDiagReq>, {}, Answered},
        {"logdump", Access::kAuthed, Call<&CKorvanRTK::procLogDumpReq>, {}, AnsweredAlone},
        {"logdown", Access::kAuthed, Call<&CKorvanRTK::procLogDownReq>},
        {"upgrade", Access::kAuthed, Call<&CKorvanRTK::procUpgradeReq>},
        {"changebat", Access::kAuthed, Call<&CKorvanRTK::procChangeBatReq>},
        {"thisantenna", Access::kAuthed, Call<&CKorvanRTK::procThisAntennaReq>, {}, AnsweredAlone},
        {"start", Access::kAuthed, Call<&CKorvanRTK::procMeasureReq>, "meas"},
        {"end", Access::kAuthed, Call<&CKorvanRTK::procMeasureReq>, "meas"},
        {"rtkantenna", Access::kAuthed,
         [](CKorvanRTK& controller, CStrParser& parsed, int id) {
             controller.procRtkAntReq(parsed, id);
             return controller.procRtkAntennaStat(id);
         }},
        {"setstreamfromvrs", Access::kAuthed, Call<&CKorvanRTK::procStreamVRSReq>},
        {"filedown", Access::kAuthed, Call<&CKorvanRTK::procFileDownReq>},
        {"filedel", Access::kAuthed, Call<&CKorvanRTK::procFileDeleteReq>},
        {"logcast", Access::kAuthed, Call<&CKorvanRTK::procLogCastReq>},
        {"serialmode", Access::kAuthed, Call<&CKorvanRTK::procSerialModeReq>},
    };
    // The stream parser knows a line behind damaged frame bytes by these
    // words: the table serves them, each once, and no other.
    static_assert(std::size(kKeywords) == std::size(fieldbook::kCommandWords) &&
                  std::ranges::all_of(
                      kKeywords, [](const TextKeyword& row) { return fieldbook::IsCommandWordLowerCase(row.word); }));
    const auto row = std::ranges::find_if(kKeywords, [&](const TextKeyword& entry) {
        return entry.word == keyword && (entry.thirdField.empty() || entry.thirdField == third);
    });
    return row != std::end(kKeywords) ? row : nullptr;
}

CCommandLineFlow::LineEffect CKorvanRTK::lineEffect(const CCmdMsg& line, const CCommandLineFlow::Sender& sender) const {
    const Cmd_t* cmd = line.GetCmd();
    if (line.SubId() != CMD_TEXT_LINE || cmd == nullptr || cmd->payload == nullptr) {
        return {Effect::kNone};
    }
    const auto hbManager = m_hbManager.load();
    const int kind = sender ? sender->GetServerId() : -1;
    // Of the text's lines, in order: a read that holds a few whole lines
    // becomes one text.
    bool acts = false;
    bool logsIn = false;
    bool needsLogin = false;
    bool page = false;
    bool loginRefused = false;
    khb::FieldBook book = khb::FieldBook::kNone;  // of the first login with a right code
    std::string_view repeats;
    ForEachLine(CommandText(cmd->payload, cmd->size), [&](std::string_view text) {
        const std::string_view trimmed = Trimmed(text);
        if (trimmed.empty() || trimmed.size() > kLongestLine) {
            return;  // skipped, or refused
        }
        const auto [keyword, thirdField] = KeywordAndThirdField(trimmed);
        const TextKeyword* row = findKeyword(LowerCase(std::string(keyword)), thirdField);
        if (row == nullptr) {
            return;  // refused, whoever sent it
        }
        CStrParser parsed;
        parsed.ParseExact(trimmed, " ");
        const LineEffect actsHere{ServedBeforeLogin(row->access, line.MsgSrc()) ? Effect::kActs : Effect::kLoggedIn};
        const LineEffect effect =
            row->effect != nullptr
                ? row->effect(parsed, {*this, hbManager.get(), sender, kind, m_hbProtocol2 == 1, actsHere})
                : actsHere;
        loginRefused = loginRefused || effect.loginRefused;
        page = page || (effect.effect == Effect::kLoggedIn && logsIn);
        needsLogin = needsLogin || (effect.effect == Effect::kLoggedIn && !logsIn);
        // A login behind a line that needs one, or two kinds of line that
        // act whoever sends them: taken as acting whatever comes.
        acts = acts || effect.effect == Effect::kActs || (effect.effect == Effect::kLogsIn && needsLogin) ||
               (!effect.repeats.empty() && !repeats.empty() && effect.repeats != repeats);
        book = logsIn ? book : effect.book;
        logsIn = logsIn || effect.effect == Effect::kLogsIn;
        repeats = repeats.empty() ? effect.repeats : repeats;
    });
    if (acts) {
        return {Effect::kActs, {}, loginRefused, book};
    }
    if (page) {
        return {Effect::kPage, repeats, loginRefused, book};
    }
    if (needsLogin) {
        return {Effect::kLoggedIn, repeats, loginRefused, book};
    }
    return {logsIn ? Effect::kLogsIn : Effect::kNone, repeats, loginRefused, book};
}

void CKorvanRTK::dispatchTextLine(std::string_view line, int client) {
    const std::string_view trimmed = Trimmed(line);
    if (trimmed.empty()) {
        return;
    }
    CStrParser parsed;
    parsed.ParseExact(trimmed, " ");
    if (trimmed.size() > kLongestLine) {
        procTextCmdAck(parsed, false, client, kLineTooLong);
        return;
    }
    if (!std::ranges::all_of(trimmed, CUtilText::IsStringChar)) {
        procTextCmdAck(parsed, false, client, kUnprintable);
        return;
    }
    const TextKeyword* row = findKeyword(LowerCase(parsed.GetField(0)), parsed.GetField(2));
    const bool known = row != nullptr;
    const Access access = known ? row->access : Access::kAuthed;
    const auto hbManager = m_hbManager.load();
    const bool allowed = ServedBeforeLogin(access, client) || (hbManager && hbManager->IsAuthed(client));
    if (!allowed) {
        procTextCmdAck(parsed, false, client, "Unauthenticated.");
    } else if (!known) {
        procTextCmdAck(parsed, false, client, "Unsupported.");
    } else if (row->handler != nullptr) {
        row->handler(*this, parsed, client);
    }
}

int CKorvanRTK::procDevinfoSequence(CStrParser& line, int client) {
    // The device vendor variant of the receivers with the VPX service.
    constexpr int kVpxVendor = 9;
    procDevinfoReq(line, client);
    line.Clear();
    procEcutoffReq(line, client);
    procRadioFreqReq(client);
    updateTiltStat(client);
    if (const auto deviceInfo = m_deviceInfo.load(); deviceInfo && deviceInfo->DeviceVendor() == kVpxVendor) {
        requestVpxTrackInfo();
    }
    if (m_hasTilt) {
        updateTiltCalibStat(client);
    }
    updateVoiceStat(client);
    updateRtkQualStat(client);
    procMaskStat(client);
    procNmeaoutStat(client);
    procDataCastStat(client);
    procThisAntennaStat(client);
    updateBaseAntenna(client);
    if (m_workMode == WORK_MODE_ROVER) {
        const RtcmTransParam_tag transformation = m_rtcmDecoder.Copy().trans;
        updateRtcmOffsetParam(&transformation, client);
        updateRtcmTransParam(&transformation, client);
    }
    return 0;
}

bool CKorvanRTK::commitSettings(const CfgChanges& changes, CStrParser& line, int client) {
    if (m_rtkCfg != nullptr && m_rtkCfg->Commit(changes)) {
        return true;
    }
    procTextCmdAck(line, false, client, kNotSaved);
    return false;
}

int CKorvanRTK::procTextCmdAck(CStrParser& line, bool ok, int client, const char* message) {
    const auto hbManager = m_hbManager.load();
    if (!hbManager || hbManager->GetStat() != rxreport::kHbConnected) {
        RTK_LOGE("[ACK]: fail, btdev not work");
        return 0;
    }
    const std::string ack = AckText(line.GetField(0), line.GetField(1), ok, message);
    hbManager->WriteClient(ack.data(), static_cast<int>(ack.size()), client, 0);
    const std::string masked = AckText(line.GetField(0), rxlog::MaskedField(line, 1), ok, message);
    if (const auto shown = rxlog::ShownForClient(hbManager.get(), client, rxreport::ForLog(masked))) {
        RTK_LOGD("[ACK]: %s", shown->c_str());
    }
    return 0;
}

int CKorvanRTK::sendToHb(const std::stringstream& report, int client) {
    const auto hbManager = m_hbManager.load();
    if (!hbManager) {
        return -1;
    }
    const std::string framed = rxreport::FrameReport(report.view());
    if (rxreport::WriteWhenConnected(*hbManager, framed, client) != 0) {
        return -1;
    }
    if (const auto shown = rxlog::ShownForClient(hbManager.get(), client, rxreport::ForLog(framed))) {
        RTK_LOGD("-->%s", shown->c_str());
    }
    return 0;
}

int CKorvanRTK::procTextResponse(const std::stringstream& report, int client) {
    const std::string framed = rxreport::FrameReport(report.view(), rxreport::kUnlimited);
    RTK_LOGD("[TextResponse]: %s", rxreport::ForLog(framed).c_str());
    if (const auto hbManager = m_hbManager.load()) {
        rxreport::WriteWhenConnected(*hbManager, framed, client);
    }
    return 0;
}

int CKorvanRTK::procStatusMsg(unsigned status, int client) {
    const auto hbManager = m_hbManager.load();
    if (!hbManager || hbManager->GetStat() != rxreport::kHbConnected) {
        return 0;
    }
    const std::string framed = rxreport::FrameReport("#statusmsg," + std::to_string(status), rxreport::kStatusTextMax);
    RTK_LOGD("[STATUSMSG]: %s", rxreport::ForLog(framed).c_str());
    hbManager->WriteClient(framed.data(), static_cast<int>(framed.size()), client, 0);
    return 0;
}

int CKorvanRTK::reportDevCap(int client) {
    const auto deviceInfo = m_deviceInfo.load();
    std::stringstream report;
    report << "#devcap," << (deviceInfo ? deviceInfo->GetVcSoCap() : 0U);
    return sendToHb(report, client);
}
