// Wireless, serial port and source-table commands.

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "commands/report_frame.h"
#include "config/cfg_changes.h"
#include "config/rtk_cfg.h"
#include "controller/client_log.h"
#include "controller/korvan_rtk.h"
#include "controller/self_target.h"
#include "controller/text_field.h"
#include "controller/wifi_mode.h"
#include "fieldbook/hb_manager.h"
#include "iobase/cmd_msg.h"
#include "iobase/cutil.h"
#include "iobase/str_parser.h"
#include "logging/logger_helper.h"
#include "number_field.h"
#include "radio/rtk_serial.h"
#include "setting_checks.h"
#include "system_cmd_rules.h"

namespace {

// Value of TEST_MODE and m_serialMode: procSerialModeReq commits one of these two, and
// procSerialSwitchReq accepts only kSerialFieldBook.
constexpr int kSerialCorrectionOut = 0;
constexpr int kSerialFieldBook = 3;
// A base whose correction output is the serial port.
constexpr int kBaseLinkSerial = 4;
// Station authentication with a password.
constexpr int kStationWithPassword = 2;

// Compares whole words and respects case, so callers list each accepted spelling: with "WPA" and
// "wpa" in the list, "Wpa" still finds no match.
bool AnyOf(std::string_view word, std::initializer_list<std::string_view> accepted) {
    return std::ranges::find(accepted, word) != accepted.end();
}

// The access point's authentication named by the security word.
int AccessPointAuth(std::string_view security) {
    if (AnyOf(security, {"WPA", "wpa"})) {
        return 1;
    }
    if (AnyOf(security, {"WPA2", "wpa2"})) {
        return 2;
    }
    if (AnyOf(security, {"WEP", "wep"})) {
        return 4;
    }
    // An empty or unknown word ends here as 0, and StoreAccessPoint then leaves the password field
    // of the line unused.
    return 0;
}

std::string Lowered(std::string_view text) {
    std::string lowered(text);
    // The parameter is unsigned char because std::tolower is undefined for negative values, which
    // a plain char above 0x7F can be.
    std::ranges::transform(lowered, lowered.begin(), [](unsigned char c) { return std::tolower(c); });
    return lowered;
}

std::string Trimmed(std::string_view text) {
    const size_t begin = text.find_first_not_of(" \t");
    if (begin == std::string_view::npos) {
        return {};
    }
    // The last position cannot be npos here, since a character other than blank was found above.
    // For "  ab " begin is 2 and the last position 3, so 3 - 2 + 1 keeps two characters.
    return std::string(text.substr(begin, text.find_last_not_of(" \t") - begin + 1));
}

// Station: SSID and password (fields 2, 3), then the static addresses or DHCP
// (fields 4 to 6), into the store's changes and the record.
void StoreStation(CfgChanges& changes, const CStrParser& line, wificfg_tag& record) {
    // Without an SSID the stored SSID, password and authentication all stay as they are, so a line
    // can change the addressing alone. Each value goes into both the record and the changes; the
    // two must agree, because one becomes the state in memory and the other is committed.
    if (const std::string& ssid = line.GetField(2); !ssid.empty()) {
        textfield::CopyBounded(record.ssid, ssid);
        changes.PutCfg("WIFI_SSIDSTA", ssid);
        const std::string& password = line.GetField(3);
        // Stays 0 when the password is missing or is one of the "none" words; only a password that
        // is stored raises it to kStationWithPassword.
        int auth = 0;
        if (!password.empty() && !AnyOf(password, {"none", "NONE", "null", "NULL"})) {
            textfield::CopyBounded(record.password, password);
            changes.PutCfg("WIFI_PASSWDSTA", password);
            auth = kStationWithPassword;
        }
        record.auth = static_cast<uint32_t>(auth);
        changes.PutCfg("WIFI_AUTHSTA", auth);
    }
    const std::string& address = line.GetField(4);
    // A missing address means DHCP, not "keep the old one". The return leaves earlier static
    // addresses in the record, where the dhcp flag keeps them out of the report.
    if (address.empty() || AnyOf(address, {"dhcp", "DHCP", "1"})) {
        record.dhcp = 1;
        changes.PutCfg("WIFI_DHCPSTA", 1);
        return;
    }
    // Text that is neither a DHCP word nor an IPv4 address leaves the addressing untouched, DHCP
    // flag included.
    if (!setting_checks::IsIPv4Address(address)) {
        return;
    }
    record.dhcp = 0;
    changes.PutCfg("WIFI_DHCPSTA", 0);
    changes.PutCfg("WIFI_ADDRSTA", address);
    textfield::CopyBounded(record.address, address);
    // Broadcast and netmask are checked independently of each other; one that is missing or
    // malformed keeps its earlier value.
    if (const std::string& broadcast = line.GetField(5); setting_checks::IsIPv4Address(broadcast)) {
        changes.PutCfg("WIFI_BCASTSTA", broadcast);
        textfield::CopyBounded(record.broadcast, broadcast);
    }
    if (const std::string& netmask = line.GetField(6); setting_checks::IsIPv4Address(netmask)) {
        changes.PutCfg("WIFI_MASKSTA", netmask);
        textfield::CopyBounded(record.netmask, netmask);
    }
}

// The access point's country and channel (fields 4, 5) as they will be
// stored: a country of two letters and a channel that is a number, else
// nothing of the line may be stored (they end up in the access point's
// configuration file).
bool AccessPointFieldsValid(const CStrParser& line) {
    const std::string& country = line.GetField(4);
    // The channel needs no check without a country, because StoreAccessPoint ignores it then: with
    // field 4 empty and field 5 "6", the line passes and the 6 is not stored.
    if (country.empty()) {
        return true;
    }
    const std::string& channel = line.GetField(5);
    return setting_checks::IsCountryCode(country) && (channel.empty() || setting_checks::IsWifiChannel(channel));
}

// Access point: security, password, country and channel (fields 2 to 5).
void StoreAccessPoint(CfgChanges& changes, const CStrParser& line, wificfg_tag& record) {
    const int auth = AccessPointAuth(line.GetField(2));
    // A password is taken only together with a known security word; otherwise the earlier one
    // remains in the record and the store.
    if (const std::string& password = line.GetField(3);
        auth > 0 && !password.empty() && !AnyOf(password, {"none", "NONE"})) {
        textfield::CopyBounded(record.password, password);
        changes.PutCfg("WIFI_PASSWDAP", password);
    }
    // Country and channel go into the changes only, not into the record, which is why
    // AppendWifiSettings reads them back from the configuration. These values must have passed
    // AccessPointFieldsValid first.
    if (const std::string& country = line.GetField(4); !country.empty()) {
        changes.PutCfg("WIFI_AP_COUNTRY", country);
        if (const std::string& channel = line.GetField(5); !channel.empty()) {
            changes.PutCfg("WIFI_AP_CHANNEL", channel);
        }
    }
    record.auth = static_cast<uint32_t>(auth);
    changes.PutCfg("WIFI_AUTHAP", auth);
}

// The settings after the mode in "#wificfg".
void AppendWifiSettings(rxreport::ReportText& report, const wificfg_tag& record, CRtkCfg& cfg) {
    switch (record.mode) {
        case kWifiOff:
            report << "off";
            break;
        case kWifiStation: {
            report << "sta," << textfield::Text(record.ssid) << ",";
            report.Secret(textfield::Text(record.password));
            report << ",";
            if (record.dhcp == 1) {
                report << "dhcp";
            } else {
                report << textfield::Text(record.address) << ",";
                if (const std::string broadcast = textfield::Text(record.broadcast); !broadcast.empty()) {
                    report << broadcast << "," << textfield::Text(record.netmask);
                }
            }
            report << ",";
            break;
        }
        case kWifiAccessPoint: {
            // The number from AccessPointAuth is reported, not the word: a line with "wpa2" reads
            // back as 2.
            report << "ap," << record.auth << ",";
            report.Secret(textfield::Text(record.password));
            report << "," << cfg.GetCfg("WIFI_AP_COUNTRY") << ",";
            // Channel 0 stands for none set and leaves the last field empty, so the report then
            // ends in a comma.
            int channel = 0;
            cfg.GetCfg("WIFI_AP_CHANNEL", channel);
            if (channel != 0) {
                report << channel;
            }
            break;
        }
        default:
            report << "error";
            break;
    }
}

}  // namespace

// Without a mode word this is a query, answered by an ack and the "#wificfg" report. With one, the
// line is checked, committed to the store, copied to memory and then applied by message. An
// invalid word or a failed commit returns -1, an unsupported mode 0.
int CKorvanRTK::procWifiCfgReq(CStrParser& line, int client) {
    const std::string& word = line.GetField(1);
    if (word.empty()) {
        procTextCmdAck(line, true, client, nullptr);
        procWifiStat(client);
        return 0;
    }
    int mode = 0;
    if (AnyOf(word, {"off", "OFF", "none", "NONE", "0"})) {
        mode = kWifiOff;
    } else if (AnyOf(word, {"sta", "STA", "1"})) {
        // An "ap" line with a bad country or channel falls through to the same refusal as an
        // unknown word, before anything is stored.
        mode = kWifiStation;
    } else if (AnyOf(word, {"ap", "AP", "2"}) && AccessPointFieldsValid(line)) {
        mode = kWifiAccessPoint;
    } else {
        procTextCmdAck(line, false, client, "Invalid Param");
        return -1;
    }
    // Off and station need m_wifiByApp to be set; access point mode passes without it.
    if (mode != kWifiAccessPoint && m_wifiByApp == 0) {
        procTextCmdAck(line, false, client, "Not support.");
        return 0;
    }
    CfgChanges changes;
    // Working on a copy lets fields the line omits keep their values, and leaves m_wifiCfg
    // unchanged if the commit fails.
    wificfg_tag record = m_wifiCfg.Copy();
    record.mode = static_cast<uint32_t>(mode);
    if (mode == kWifiStation) {
        StoreStation(changes, line, record);
    } else if (mode == kWifiAccessPoint) {
        StoreAccessPoint(changes, line, record);
    }
    changes.Put_WIFI_MODE(mode);
    if (!commitSettings(changes, line, client)) {
        return -1;
    }
    // Memory is updated only after the commit succeeded and before WIFI_CMD_APPLY is sent, so
    // whoever handles that message finds the new settings in place.
    m_wifiCfg.Store(record);
    m_wifiMode = mode;
    procTextCmdAck(line, true, client, nullptr);
    SendMsg(std::make_shared<CCmdMsg>(CMD_WIFI, WIFI_CMD_APPLY, nullptr, 0, DEVT_WIFI, 0));
    return 0;
}

// Reports from a copy of m_wifiCfg, so one report does not mix two configurations of the record.
// m_rtkCfg is dereferenced unchecked and must be set by then.
int CKorvanRTK::procWifiStat(int client) {
    rxreport::ReportText report("#wificfg,");
    AppendWifiSettings(report, m_wifiCfg.Copy(), *m_rtkCfg);
    rxreport::SendReport(m_hbManager.load(), report, "WIFICFG", client);
    return 0;
}

// Lets a client ask for a Wi-Fi reset after a lost link. It must name the current SSID exactly,
// and a loss must be pending in m_linkLostTime; each recorded loss yields one reset at most.
int CKorvanRTK::procLostWifiReq(CStrParser& line, int client) {
    const std::string& ssid = line.GetField(1);
    const std::string current = GetSSID();
    if (ssid != current) {
        if (const auto input = rxlog::ShownForClient(m_hbManager.load().get(), client, ssid)) {
            RTK_LOGI("ssid not match: input=%s, cur=%s", input->c_str(), current.c_str());
        }
        procTextCmdAck(line, false, client, "UnMatch");
        return 0;
    }
    bool lossPending = false;
    {
        // Test, message and clearing share one lock, so of two clients reporting the same loss
        // only the first triggers a reset; the second reads 0 and gets "Frequently". The acks wait
        // until the lock is released.
        std::lock_guard lock(m_linkLostMutex);
        lossPending = m_linkLostTime != 0;
        if (lossPending) {
            SendMsg(std::make_shared<CCmdMsg>(CMD_WIFI, WIFI_CMD_RESET, nullptr, 0, DEVT_WIFI, 0));
            m_linkLostTime = 0;
        }
    }
    if (lossPending) {
        procTextCmdAck(line, true, client, nullptr);
    } else {
        if (rxlog::LogsLineAbout(m_hbManager.load().get(), client)) {
            RTK_LOGI("not start reup wifi, interal too short");
        }
        procTextCmdAck(line, false, client, "Frequently");
    }
    return 0;
}

// Switches the serial port between field book use ("serial") and correction output ("exradio").
// Blanks around the word and its case do not matter, so " Serial " works.
int CKorvanRTK::procSerialModeReq(CStrParser& line, int client) {
    const std::string word = Lowered(Trimmed(line.GetField(1)));
    int serialMode = kSerialCorrectionOut;
    if (word == "serial") {
        // The port cannot serve the field book while corrections leave through it, either as the
        // base's link or through m_outSerial. The refusal comes before anything is committed.
        if ((m_workMode == WORK_MODE_BASE && m_baseLink == kBaseLinkSerial) || m_outSerial != 0) {
            RTK_LOGW("current work mode is base and link type is exradio or serial out open");
            procTextCmdAck(line, false, client, "Not support.");
            return 0;
        }
        serialMode = kSerialFieldBook;
    } else if (word != "exradio") {
        RTK_LOGW("invalid param mode: %s", word.c_str());
        procTextCmdAck(line, false, client, "Invalid Param");
        return 0;
    }
    CfgChanges changes;
    changes.PutCfg("TEST_MODE", serialMode);
    if (!commitSettings(changes, line, client)) {
        return -1;
    }
    // Set only after the commit, so a failed one leaves both the mode and the running serial
    // client as they were.
    m_serialMode = serialMode;
    if (m_serialMode == kSerialCorrectionOut) {
        if (const auto manager = m_hbManager.load()) {
            // The client is destroyed before the port is taken down, so it is not left working on
            // a closed port.
            manager->DestroySerialClient();
            if (const auto serial = m_rtkSerial.load()) {
                serial->HwDown();
            }
        }
    } else {
        CreateSerialClient();
    }
    // Success is addressed to HB_CONNID_AUTHED, while the refusals above go to the requesting
    // connection.
    procTextCmdAck(line, true, HB_CONNID_AUTHED, nullptr);
    return 0;
}

int CKorvanRTK::procSerialSwitchReq(CStrParser& line, int client) {
    if (m_serialMode != kSerialFieldBook) {
        procTextCmdAck(line, false, client, "Not support.");
        return 0;
    }
    const std::string word = Lowered(line.GetField(1));
    // Any other word, or a missing manager, changes nothing and is still acknowledged as success.
    if (const auto manager = m_hbManager.load(); manager && (word == "on" || word == "off")) {
        manager->SetSerialTransform(word == "on");
    }
    procTextCmdAck(line, true, client, nullptr);
    return 0;
}

// Takes address, port and an optional Base64 credential, and passes them on as a message to
// DEVT_NET. Only a refusal is acknowledged here; an accepted request returns without an ack.
int CKorvanRTK::procSrcTblReq(CStrParser& line, int client) {
    syscmd::SrcTblRequest request{};
    request.address = line.GetField(1);
    const std::optional<uint16_t> port = number_field::Port(line.GetField(2));
    if (const std::string& credential = line.GetField(3); !credential.empty()) {
        request.credential = CUtil::Base64Decode(reinterpret_cast<const unsigned char*>(credential.data()),
                                                 static_cast<int>(credential.size()));
    }
    // The port test must come first: value_or(0) catches both an unreadable port and port 0, and
    // only then may *port be dereferenced for the self-target check. That check refuses requests
    // aimed back at the receiver and is skipped when there is no configuration.
    if (port.value_or(0) == 0 || request.address.empty() ||
        (m_rtkCfg != nullptr && self_target::IsSelfTarget(request.address, *port, *m_rtkCfg))) {
        procTextCmdAck(line, false, client, nullptr);
        return 0;
    }
    request.port = *port;
    const auto payload = syscmd::EncodeSrcTblReq(request);
    SendMsg(std::make_shared<CCmdMsg>(CMD_SYS, SYS_CMD_SRCTBL_REQ, payload.data(), static_cast<int>(payload.size()),
                                      DEVT_NET, 0));
    return 0;
}
