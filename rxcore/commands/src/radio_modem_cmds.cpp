// Radio and modem configuration commands.

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commands/not_saved.h"
#include "commands/report_frame.h"
#include "config/cfg_changes.h"
#include "config/rtk_cfg.h"
#include "controller/korvan_rtk.h"
#include "controller/panel_devices.h"
#include "fieldbook/hb_manager.h"
#include "iobase/str_parser.h"
#include "net/modem_adapter.h"
#include "number_field.h"
#include "radio/radio.h"

namespace {

// RADIO_xCHAN's value that means the free frequency of RADIO_xFREQ.
constexpr int kFreeFrequencyChannel = 255;
// A frequency list holds at most this many values.
constexpr size_t kFreqListMax = 30;
// A modem start text is copied into a 100-byte field.
constexpr size_t kModemTextMax = 100;
constexpr int kDecimalsMHz = 4;
constexpr const char* kInvalidParam = "Invalid param.";
// Radio module types whose frequency lists cannot be edited.
constexpr int kNoFreqListModules[] = {0, 3, 6};

// The comparison is exact and case-sensitive, so "Add" does not match a list holding "add" and
// "ADD".
bool AnyOf(std::string_view word, std::initializer_list<std::string_view> accepted) {
    for (const std::string_view candidate : accepted) {
        if (word == candidate) {
            return true;
        }
    }
    return false;
}

// The settings of one direction in "#radiocfg".
struct RadioSide {
    // The setting's key, through which GetValStr turns the protocol number into its text.
    const char* protocolKey;
    int protocol;
    int channel;
    // Reported only when channel is 255; otherwise the radio's channel table supplies the
    // frequency.
    double freeMHz;
    int airBaud;
};

// Appends protocol, channel, frequency and baud rate. Channel 255 with 461.05 MHz gives
// "255,461.0500," before the baud rate. A channel that is neither 255 nor in the table adds no
// frequency field, so the baud rate then follows the channel directly.
void AppendSide(rxreport::ReportText& report, CRadio& radio, const RadioSide& side) {
    report << CRtkCfg::GetValStr(CRtkCfg::GetCfgID(side.protocolKey), side.protocol) << "," << side.channel << ",";
    if (side.channel == kFreeFrequencyChannel) {
        report << rxreport::Fixed(side.freeMHz, kDecimalsMHz) << ",";
    } else if (side.channel >= 0 && side.channel < radio.GetNumChans()) {
        report << rxreport::Fixed(radio.GetFreqByChan(side.channel), kDecimalsMHz) << ",";
    }
    report << side.airBaud;
}

// An odd role reports the RADIO_R settings; a role of exactly 2 reports the RADIO_B settings with
// power and call sign. Other even roles append nothing, and the report stays "#radiocfg,on,".
void AppendRadioState(rxreport::ReportText& report, CRadio& radio, CRtkCfg& cfg) {
    const int role = radio.GetRxTx();
    if ((role & 1) != 0) {
        AppendSide(report, radio, {"RADIO_RPROT", cfg.RADIO_RPROT, cfg.RADIO_RCHAN, cfg.RADIO_RFREQ, cfg.RADIO_RBAUD});
    } else if (role == 2) {
        AppendSide(report, radio, {"RADIO_BPROT", cfg.RADIO_BPROT, cfg.RADIO_BCHAN, cfg.RADIO_BFREQ, cfg.RADIO_BBAUD});
        report << "," << cfg.RADIO_BPOWER.load();
        int callSignOn = 0;
        cfg.GetCfg("CALLSIGN_ON", callSignOn);
        const std::string callSign = cfg.GetCfg("CALLSIGN_ID");
        // A call sign counts as on only when the switch is non-zero and the text is not empty. A
        // negative switch value ends the report with 0, a positive one with 1.
        if (callSignOn != 0 && !callSign.empty()) {
            report << ",on," << callSign << "," << (callSignOn < 0 ? 0 : 1);
        } else {
            report << ",off";
        }
    }
}

// The numbers of a "radiofreq add/default" line from field 2 on: an empty
// field repeats the previous number, numbers outside the radio's range are
// dropped, at most kFreqListMax are taken. None when a field is no number.
std::optional<std::vector<double>> FreqListOf(const CStrParser& line, CRadio& radio) {
    std::vector<double> taken;
    double value = 0.0;
    // Fields 0 and 1 hold the command and its word. With a radio range of 410 to 470, the fields
    // "450.1,,500" yield 450.1 twice and drop 500.
    for (unsigned i = 2; i < line.MaxField(); ++i) {
        if (const std::string& field = line.GetField(i); !field.empty()) {
            const std::optional<double> number = number_field::Real(field);
            if (!number) {
                return std::nullopt;
            }
            // Set before the range test, so an empty field after a dropped number repeats that
            // dropped number and is dropped too.
            value = *number;
        }
        // Fields past the thirtieth taken value are still parsed, so a bad word late in the line
        // still refuses the whole list.
        if (taken.size() < kFreqListMax && value >= radio.MinFreq() && value <= radio.MaxFreq()) {
            taken.push_back(value);
        }
    }
    return taken;
}

// A modemcfg text: kept (at most 100 bytes) and stored, or, when empty or
// "none", cleared and its key removed.
std::string StoreModemText(CfgChanges& changes, const char* key, const std::string& field) {
    if (field.empty() || field == "none" || field == "NONE") {
        // Only noted in changes here; procModemCfgReq commits all the texts together.
        changes.RemoveCfg(key);
        return {};
    }
    // The shortened text is both stored and returned, so the data call is set up with the same
    // bytes as the settings hold.
    std::string text = field.substr(0, kModemTextMax);
    changes.PutCfg(key, text);
    return text;
}

}  // namespace

// Answers with one "#radiocfg" report, then a positive acknowledgement in all three cases. Module
// 0 is tested first, so it reads "none" whether or not a radio object exists; "off" covers a
// missing or closed radio.
int CKorvanRTK::procRadioCfgReq(CStrParser& line, int client) {
    rxreport::ReportText report("#radiocfg,");
    CRadio* radio = m_radio;
    if (m_radioModule == 0) {
        report << "none";
    } else if (radio == nullptr || !radio->IsOpen()) {
        report << "off";
    } else {
        report << "on,";
        AppendRadioState(report, *radio, *m_rtkCfg);
    }
    rxreport::SendReport(m_hbManager.load(), report, "RADIOCFG", client);
    procTextCmdAck(line, true, client, nullptr);
    return 0;
}

// Sends the list of channel frequencies without acknowledging the command; procRadioFreqList does
// that after calling it. With no radio or no connected client it does nothing and still returns 0.
int CKorvanRTK::procRadioFreqReq(int client) {
    CRadio* radio = m_radio;
    const auto manager = m_hbManager.load();
    if (radio == nullptr || !rxreport::Connected(manager)) {
        return 0;
    }
    const auto inRange = [&](double mhz) { return mhz >= radio->MinFreq() && mhz <= radio->MaxFreq(); };
    rxreport::ReportText report("#radiofreq");
    const int count = radio->GetNumChans();
    // The last channel is left to the step after the loop. The first frequency out of range ends
    // the run: with 16 channels of which 0 to 7 and 15 are in range, the loop writes eight values
    // and stops at channel 8, and channel 15 is added separately.
    for (int channel = 0; channel < count - 1; ++channel) {
        const double mhz = radio->GetFreqByChan(channel);
        if (!inRange(mhz)) {
            break;
        }
        report << "," << rxreport::Fixed(mhz, kDecimalsMHz);
    }
    // Without this test a radio with no channels would be asked for channel -1.
    if (count > 0) {
        if (const double last = radio->GetFreqByChan(count - 1); inRange(last)) {
            report << "," << rxreport::Fixed(last, kDecimalsMHz);
        }
    }
    rxreport::SendReport(manager, report, "RADIO FREQ", client);
    return 0;
}

// Without a word the command is a query. Otherwise it edits the list through the radio, then
// refreshes the display and sends the resulting list before the acknowledgement. Each refusal
// sends a negative acknowledgement and returns -1.
int CKorvanRTK::procRadioFreqList(CStrParser& line, int client) {
    if (line.MaxField() < 2) {
        procRadioFreqReq(client);
        procTextCmdAck(line, true, client, nullptr);
        return 0;
    }
    CRadio* radio = m_radio;
    const int module = m_radioModule;
    if (radio == nullptr || std::ranges::find(kNoFreqListModules, module) != std::end(kNoFreqListModules)) {
        procTextCmdAck(line, false, client, "Not support.");
        return -1;
    }
    const std::string& word = line.GetField(1);
    int written = 0;
    if (AnyOf(word, {"add", "ADD", "default", "DEFAULT"})) {
        std::optional<std::vector<double>> values = FreqListOf(line, *radio);
        if (!values) {
            procTextCmdAck(line, false, client, kInvalidParam);
            return -1;
        }
        // An empty list must not reach the radio: a count of 0 is how "clear" empties the list
        // below. Here it only reports the present channels.
        if (values->empty()) {
            procRadioFreqReq(client);
            procTextCmdAck(line, true, client, nullptr);
            return 0;
        }
        const int n = static_cast<int>(values->size());
        written = AnyOf(word, {"add", "ADD"}) ? radio->UserAddFreqList(values->data(), n)
                                              : radio->UserAddDefaultFreq(values->data(), n);
    } else if (AnyOf(word, {"clear", "CLEAR"})) {
        // "clear" alone empties the added list; "clear,default" empties the default one.
        written = AnyOf(line.GetField(2), {"default", "DEFAULT"}) ? radio->UserAddDefaultFreq(nullptr, 0)
                                                                  : radio->UserAddFreqList(nullptr, 0);
    } else {
        procTextCmdAck(line, false, client, kInvalidParam);
        return -1;
    }
    // The list file not written: the channels are as they were.
    if (written < 0) {
        procTextCmdAck(line, false, client, kNotSaved);
        return -1;
    }
    if (const auto display = m_mainUI.load()) {
        display->UpdateRadioInfo(radio);
    }
    procRadioFreqReq(client);
    procTextCmdAck(line, true, client, nullptr);
    return 0;
}

// Field 1 is the APN, 2 the switch, 3 the user and 4 the password. All changes are gathered and
// committed at once, and the modem is addressed only after the commit succeeds.
int CKorvanRTK::procModemCfgReq(CStrParser& line, int client) {
    CfgChanges changes;
    // Read before the commit, which may remove this very key.
    const bool apnStoredBefore = m_rtkCfg != nullptr && !m_rtkCfg->GetCfg("CELL_APN").empty();
    const std::string apn = StoreModemText(changes, "CELL_APN", line.GetField(1));
    const std::string user = StoreModemText(changes, "CELL_USR", line.GetField(3));
    const std::string password = StoreModemText(changes, "CELL_PWD", line.GetField(4));
    const std::string& onOff = line.GetField(2);
    const bool on = AnyOf(onOff, {"on", "ON", "1"});
    const bool off = AnyOf(onOff, {"off", "OFF", "0"});
    // Any other word leaves MODEM_ON as it is, though the texts are still stored.
    if (on || off) {
        changes.PutCfg("MODEM_ON", on ? 1 : 0, &CRtkCfg::MODEM_ON);
    }
    if (!commitSettings(changes, line, client)) {
        return -1;
    }
    if (on) {
        // Also true when an empty field has just cleared a stored APN, so that the removal reaches
        // the modem as well.
        m_modemCfgPending = !apn.empty() || apnStoredBefore;
        const auto modem = m_modem.load();
        // With no modem, or one in a negative state, opening is requested by message. A running
        // modem is given the new texts directly, and only if there is an APN change to apply.
        if (!modem || modem->GetStat() < 0) {
            sendModemCmdMsg(CELL_CMD_OPEN);
        } else if (m_modemCfgPending) {
            modem->SetupDataCall(apn, user, password, 0);
        }
        procTextCmdAck(line, true, client, nullptr);
    } else if (off) {
        sendModemCmdMsg(CELL_CMD_CLOSE);
        procTextCmdAck(line, true, client, nullptr);
    }
    return 0;
}
