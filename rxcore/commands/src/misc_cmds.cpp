// Language, battery change, reset, shutdown, upgrade and VRS commands.

#include <algorithm>
#include <chrono>
#include <string>
#include <string_view>
#include <thread>

#include "commands/report_frame.h"
#include "config/cfg_changes.h"
#include "config/rtk_cfg.h"
#include "controller/korvan_rtk.h"
#include "gnss/gnss_imp.h"
#include "iobase/str_parser.h"
#include "logging/logger_helper.h"
#include "net/modem_adapter.h"
#include "web/rtksys.h"

namespace {

// One word a user may give for a language, paired with the code stored under LANG_SET.
struct LanguageWord {
    std::string_view word;
    int code;
};
// Words must stand here in lower case: procLangSet lowers the field before it compares, so a
// capital letter in a row could never match. The codes have gaps (8 is followed by 10, 11 and 16),
// which is why each row carries its code instead of relying on its position.
constexpr LanguageWord kLanguageWords[] = {
    {"en", 0},         {"english", 0}, {"0", 0},      {"cn", 1},       {"chinese", 1}, {"1", 1},      {"tw", 2},
    {"chinese-tw", 2}, {"2", 2},       {"fr", 3},     {"french", 3},   {"3", 3},       {"jp", 4},     {"japanese", 4},
    {"4", 4},          {"de", 5},      {"german", 5}, {"5", 5},        {"kr", 6},      {"korean", 6}, {"6", 6},
    {"nl", 7},         {"dutch", 7},   {"7", 7},      {"ru", 8},       {"russian", 8}, {"8", 8},      {"es", 10},
    {"espanol", 10},   {"10", 10},     {"tr", 11},    {"turkish", 11}, {"11", 11},     {"gr", 16},    {"greek", 16},
    {"ellen", 16},     {"16", 16},
};

// The time the modem gets to open before the upgrade request goes out.
constexpr auto kModemOpenWait = std::chrono::milliseconds(500);

// Takes its text by value, so the caller's string stays as it is. The lambda's unsigned char
// matters: std::tolower is undefined for negative char values, which bytes above 127 can be.
std::string Lower(std::string text) {
    std::ranges::transform(text, text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

}  // namespace

// An empty field 1 makes this a query: nothing is stored and the current language is reported.
// With a word, "KR" becomes "kr", finds code 6, is committed and then reported in the same way.
int CKorvanRTK::procLangSet(CStrParser& line, int client) {
    CRtkCfg& cfg = *m_rtkCfg;
    int current = 0;
    cfg.GetCfg("LANG_SET", current);
    const std::string word = Lower(line.GetField(1));
    if (!word.empty()) {
        const auto row = std::ranges::find(kLanguageWords, word, &LanguageWord::word);
        if (row == std::end(kLanguageWords)) {
            procTextCmdAck(line, false, client, "Not support");
            return -1;
        }
        CfgChanges changes;
        changes.PutCfg("LANG_SET", row->code, &CRtkCfg::LANG_SET);
        if (!commitSettings(changes, line, client)) {
            return -1;
        }
        // Giving the language already in use is still committed and acknowledged, but sends no
        // system message.
        if (row->code != current) {
            SendCmdNB(std::make_shared<CCmdMsg>(CMD_SYS, SYS_CMD_SET_LANG, nullptr, 0, 0, 0));
        }
        // The report below is built from this variable and would otherwise name the previous
        // language.
        current = row->code;
    }
    procTextCmdAck(line, true, client, nullptr);
    rxreport::SendReport(m_hbManager.load(), std::string("#lang,") + LanguageStr(current), "LANG", client);
    return 0;
}

// An empty field counts as "on". Only the listed spellings match, so "On" is refused.
int CKorvanRTK::procChangeBatReq(CStrParser& line, int client) {
    const std::string& word = line.GetField(1);
    const char* value = nullptr;
    if (word.empty() || word == "on" || word == "ON" || word == "1") {
        value = "1";
    } else if (word == "off" || word == "OFF" || word == "0") {
        value = "0";
    } else {
        procTextCmdAck(line, false, client, "Invalid Param");
        return -1;
    }
    CfgChanges changes;
    changes.PutCfg("CHANGE_BAT", std::string(value));
    if (!commitSettings(changes, line, client)) {
        return -1;
    }
    // Built only once the commit has succeeded, so a failed one triggers no system command.
    Cmd_t apply{CMD_SYS, SYS_CMD_CHANGE_BAT, 0, 0, nullptr};
    SendCmdNB(&apply);
    procTextCmdAck(line, true, client, nullptr);
    return 0;
}

int CKorvanRTK::procFactoryRst(CStrParser& line, int client) {
    // Acknowledged first, before the reset gets under way.
    procTextCmdAck(line, true, client, nullptr);
    sysReset(0);
    m_runStatus = 4;
    return 0;
}

int CKorvanRTK::procShutdown(CStrParser& line, int client) {
    procTextCmdAck(line, true, client, nullptr);
    const std::string& word = line.GetField(1);
    // Only these two spellings ask for a restart; an empty field or any other word passes false.
    powerOff(word == "reboot" || word == "REBOOT");
    return 0;
}

int CKorvanRTK::procUpgradeReq(CStrParser& line, int client) {
    const std::string& word = line.GetField(1);
    RTK_LOGD("upgrade %s", word.c_str());
    const bool check = word == "check" || word == "CHECK";
    if (check || word == "start" || word == "START") {
        const auto modem = m_modem.load();
        // A modem object that is absent or has a negative state leads to an open request;
        // otherwise the modem is left alone.
        if (!modem || modem->GetStat() < 0) {
            sendModemCmdMsg(CELL_CMD_OPEN);
        }
        // Blocks the calling thread, and does so even when no open request was needed. The
        // acknowledgement below is delayed with it.
        std::this_thread::sleep_for(kModemOpenWait);
        // This only queues the work: procNetCmd later receives the id and starts the check or the
        // download, so the acknowledgement says nothing about their outcome.
        SendMsg(std::make_shared<CCmdMsg>(CMD_NET, check ? NET_CMD_UPGRADE_CHECK : NET_CMD_UPGRADE_DOWNLOAD, nullptr, 0,
                                          DEVT_NET, CONNID_HTTP));
    }
    procTextCmdAck(line, true, client, nullptr);
    return 0;
}

int CKorvanRTK::procStreamVRSReq(CStrParser& line, int client) {
    const std::string& word = line.GetField(1);
    // Another word, or no receiver object, changes nothing and is acknowledged all the same.
    if (word == "true" || word == "false") {
        if (const auto gnss = m_gnss.load()) {
            gnss->UpdateStreamFromVRS(word == "true");
        }
    }
    procTextCmdAck(line, true, client, nullptr);
    return 0;
}

int CKorvanRTK::procDisplayReq(CStrParser& line, int client) {
    (void)client;
    const auto display = m_mainUI.load();
    const std::string& word = line.GetField(1);
    // No path of this command sends an acknowledgement, so a missing display or an empty field
    // ends it silently.
    if (!display || word.empty()) {
        return 0;
    }
    if (word == "--clear" || word == "--CLEAR" || word == "-c") {
        display->Clear();
        display->Flush();
    } else if (word == "--reboot" || word == "--REBOOT") {
        display->SendEvent(UI_EVENT_REBOOT);
    } else if (word == "--upgrade" || word == "--UPGRADE") {
        display->SendEvent(UI_EVENT_UPGRADE);
    } else {
        // Whatever is no known option is message text. The line was split into fields, so they are
        // joined again with single spaces: "Low" and "battery" show as "Low battery".
        std::string text = word;
        for (unsigned i = 2; i < line.MaxField(); ++i) {
            text += " " + line.GetField(i);
        }
        display->MessageBox(text);
    }
    return 0;
}

int CKorvanRTK::procVersionUpdate(CStrParser&, int) { return 0; }
