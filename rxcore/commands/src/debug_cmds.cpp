// Debug and traffic-dump commands.

#include <algorithm>
#include <array>
#include <string>
#include <utility>
#include <vector>

#include "commands/report_frame.h"
#include "config/cfg_changes.h"
#include "config/rtk_cfg.h"
#include "controller/korvan_rtk.h"
#include "gnss/gnss_imp.h"
#include "iobase/str_parser.h"
#include "logging/logger_helper.h"
#include "net/modem_adapter.h"
#include "setting_checks.h"

namespace {

// Handles two client text commands: one stores key=value settings or passes a command on to the
// GNSS receiver, the other reports or selects the traffic dumps. Both gather their settings into
// one CfgChanges and hand it to commitSettings. The modem's data call and the dump flags in memory
// are touched only after that commit succeeds. When it fails, the method returns -1 and sends no
// answer of its own.
constexpr const char* kApnKey = "CELL_APN";

using setting_checks::Setting;

// "key=value": the value ends at the next "="; a word without "=" names a
// key to remove.
Setting ParseSetting(const std::string& word) {
    const size_t equals = word.find('=');
    if (equals == std::string::npos) {
        return {word, {}};
    }
    const size_t end = word.find('=', equals + 1);
    // For "A=12=3", equals is 1 and end is 4, so the value is the 2 characters "12". Without a
    // second "=", npos is passed on as the length and takes the rest of the word.
    return {word.substr(0, equals), word.substr(equals + 1, end == std::string::npos ? end : end - equals - 1)};
}

// The key=value words of a config line, fields 2 on.
std::vector<Setting> CollectSettings(const CStrParser& line) {
    std::vector<Setting> settings;
    for (unsigned i = 2; i < line.MaxField(); ++i) {
        Setting setting = ParseSetting(line.GetField(i));
        // An empty field or a word such as "=5" has no key and is skipped, not refused.
        if (setting.key.empty()) {
            continue;
        }
        // Clearing the value makes ChangesOf remove the key. Just these two spellings count;
        // "None" would be stored as a name.
        if (setting.key == kApnKey && (setting.value == "none" || setting.value == "NONE")) {
            setting.value.clear();
        }
        settings.push_back(std::move(setting));
    }
    return settings;
}

// The settings as changes of the store: an empty value removes the key.
CfgChanges ChangesOf(const std::vector<Setting>& settings) {
    CfgChanges changes;
    for (const Setting& setting : settings) {
        if (setting.value.empty()) {
            changes.RemoveCfg(setting.key);
        } else {
            changes.PutCfg(setting.key, setting.value);
        }
    }
    return changes;
}

// One row ties a dump's two accepted spellings to its stored key and its flag, so reporting,
// parsing, saving and applying all run off the same table.
struct DumpWord {
    const char* upper;
    const char* lower;
    const char* key;
    std::atomic<int> CKorvanRTK::*member;
};

}  // namespace

int CKorvanRTK::procDebugCmd(CStrParser& line, int client) {
    const std::string& kind = line.GetField(1);
    if (kind == "config" || kind == "CONFIG") {
        const std::vector<Setting> settings = CollectSettings(line);
        // Read before the commit, as the comparison below needs the value from before the change.
        const std::string oldApn = m_rtkCfg->GetCfg(kApnKey);
        // One setting that may not be stored refuses them all.
        if (setting_checks::FirstRefused(*m_rtkCfg, settings) != nullptr) {
            procTextCmdAck(line, false, client, "Invalid Param");
            return -1;
        }
        // So does one the store refuses (too long, rtk.conf too large, or too
        // much of it taken by keys the receiver does not know), and a failed
        // save.
        if (!commitSettings(ChangesOf(settings), line, client)) {
            return -1;
        }
        // Searched from the back, so the last CELL_APN on the line counts. With none, newApn
        // equals oldApn and the data call is left alone.
        const auto apn = std::find_if(settings.rbegin(), settings.rend(), [](const Setting& s) { return s.key == kApnKey; });
        const std::string newApn = apn == settings.rend() ? oldApn : apn->value;
        if (newApn != oldApn) {
            if (const auto modem = m_modem.load()) {
                modem->SetupDataCall(newApn, m_rtkCfg->GetCfg("CELL_USR"), m_rtkCfg->GetCfg("CELL_PWD"), 0);
            } else {
                RTK_LOGW("debugcmd: no cellular modem, the data call keeps its access point");
            }
        }
    } else if (kind == "gnss" || kind == "GNSS") {
        std::string command;
        for (unsigned i = 2; i < line.MaxField(); ++i) {
            command += line.GetField(i) + " ";
        }
        // Tested before the line end is added, because CR and LF are not printable characters.
        if (!setting_checks::IsPrintable(command)) {
            procTextCmdAck(line, false, client, "Invalid Param");
            return -1;
        }
        command += "\r\n";
        // Without a receiver, or with a nonzero status, nothing is written, yet the command is
        // still acknowledged.
        if (const auto gnss = m_gnss.load(); gnss && gnss->GetStat() == 0) {
            gnss->Write(command.data(), static_cast<int>(command.size()));
        }
    } else {
        procTextCmdAck(line, false, client, nullptr);
        return -1;
    }
    procTextCmdAck(line, true, client, nullptr);
    return 0;
}

int CKorvanRTK::procLogDumpReq(CStrParser& line, int client) {
    static constexpr DumpWord kDumpWords[] = {
        {"GNSS", "gnss", "DUMP_GNSS", &CKorvanRTK::m_dumpGnss},
        {"TILT", "tilt", "DUMP_TILT", &CKorvanRTK::m_dumpTilt},
        {"NTRIP", "ntrip", "DUMP_NTRIP", &CKorvanRTK::m_dumpNtrip},
        {"RADIO", "radio", "DUMP_RADIO", &CKorvanRTK::m_dumpRadio},
    };
    const std::string& first = line.GetField(1);
    if (line.MaxField() < 2 || first.empty()) {
        rxreport::ReportText report("#logdump");
        const bool anyDump = m_dumpGnss || m_dumpTilt || m_dumpNtrip || m_dumpRadio;
        // "off" clears m_logDump but keeps the single flags, so both have to be looked at.
        if (m_logDump == 0 || !anyDump) {
            report << ",off";
        } else {
            for (const DumpWord& word : kDumpWords) {
                if (this->*word.member) {
                    report << "," << word.upper;
                }
            }
        }
        procTextCmdAck(line, true, client, nullptr);
        rxreport::SendReport(m_hbManager.load(), report, "LOGDUMP", client);
        return 0;
    }
    int logDump = 1;
    std::array<int, std::size(kDumpWords)> dumps{};
    // Starting from the current flags lets "off" save them unchanged beside LOG_DUMP 0.
    std::ranges::transform(kDumpWords, dumps.begin(),
                           [this](const DumpWord& word) { return (this->*word.member).load(); });
    if (first == "all" || first == "ALL") {
        dumps.fill(1);
    } else if (first == "off" || first == "OFF" || first == "none" || first == "NONE") {
        logDump = 0;
    } else {
        // A list replaces the earlier selection: "gnss" and "tilt" give {1, 1, 0, 0}. Unknown
        // words match nothing, so a list of only those stores LOG_DUMP 1 with four zeros, which a
        // query reports as off.
        dumps.fill(0);
        for (unsigned i = 1; i < line.MaxField(); ++i) {
            for (size_t d = 0; d < dumps.size(); ++d) {
                if (line.GetField(i) == kDumpWords[d].upper || line.GetField(i) == kDumpWords[d].lower) {
                    dumps[d] = 1;
                }
            }
        }
    }
    CfgChanges changes;
    changes.PutCfg("LOG_DUMP", logDump);
    for (size_t d = 0; d < dumps.size(); ++d) {
        changes.PutCfg(kDumpWords[d].key, dumps[d]);
    }
    if (!commitSettings(changes, line, client)) {
        return -1;
    }
    // Set after the commit, so a failed one leaves the running dumps as they were.
    m_logDump = logDump;
    for (size_t d = 0; d < dumps.size(); ++d) {
        this->*kDumpWords[d].member = dumps[d];
    }
    procTextCmdAck(line, true, client, nullptr);
    // Queued once the members hold the new values, so they are in place before the command can be
    // handled.
    Cmd_t apply{CMD_SYS, SYS_CMD_LOGDUMP_CFG, 0, 0, nullptr};
    SendCmdNB(&apply);
    return 0;
}
