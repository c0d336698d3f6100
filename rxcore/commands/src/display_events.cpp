// Display events and queries: the front-panel menu's setting events apply
// the settings it has just stored; its status queries answer into the
// menu's buffer. One table of setters, one of queries; an id in neither
// is only logged.

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "commands/report_frame.h"
#include "config/cfg_changes.h"
#include "config/device_info_store.h"
#include "config/rtk_cfg.h"
#include "controller/korvan_rtk.h"
#include "controller/wifi_mode.h"
#include "fieldbook/hb_manager.h"
#include "gnss/gnss_imp.h"
#include "iobase/cmd_msg.h"
#include "link_vocabulary.h"
#include "logging/logger_helper.h"
#include "net/cmcc_sdk.h"
#include "net/modem_adapter.h"
#include "net/ntrip_client.h"
#include "net/ntrip_link.h"
#include "net/ntrip_server.h"
#include "radio/radio.h"

namespace {

// Status messages caused by a menu setting are sent under this id, since no single client asked
// for them.
constexpr int kAllClients = HB_CONNID_AUTHED;
constexpr int kBaseLinkSerial = 4;
constexpr unsigned kDefaultSerialBaud = 115200;
constexpr int kNetPushLink = 5;
// The radio channel that selects the free frequency.
constexpr int kFreeChannel = 255;
// The CMCC service's status while it delivers corrections.
constexpr int kCmccStreaming = 2001;
// Output mask bits the tilt and correction events report.
constexpr int kTiltOutBit = 30;
// Bit position, not a mask: OutBit shifts the output mask right by it and keeps the lowest bit.
constexpr int kDiffOutBit = 19;
// The fields of the device information the identity queries copy.
constexpr size_t kIdentityBytes = 16;
// Identity also tells the hardware version from the other fields by this width, so another field
// of 8 bytes would get the "N/A" text as well.
constexpr size_t kHwVersionBytes = 8;

// The air bauds the radio searches walk through, in order, from the last
// back to the first.
constexpr std::array kAirBaudCycle{4800, 9600, 14400, 19200};

// 9600 gives 14400 and 19200 wraps round to 4800. A baud outside the cycle, such as 2400, has no
// successor and gives nullopt.
std::optional<int> NextAirBaud(int baud) {
    const auto at = std::ranges::find(kAirBaudCycle, baud);
    if (at == kAirBaudCycle.end()) {
        return std::nullopt;
    }
    return std::next(at) == kAirBaudCycle.end() ? kAirBaudCycle.front() : *std::next(at);
}

// The first baud from `start` on in the cycle that the radio accepts for
// the protocol; `start` itself when the cycle comes round, a baud outside
// it is reached or there is no radio.
int FitAirBaud(CRadio* radio, int protocol, int start) {
    // The start is tried first, even when it lies outside the cycle. From 14400 with a radio that
    // takes only 9600, the loop tries 14400, 19200, 4800 and then returns 9600.
    for (int baud = start; radio != nullptr;) {
        if (radio->CheckProtBaud(protocol, baud)) {
            return baud;
        }
        const std::optional<int> next = NextAirBaud(baud);
        // Ends the search after one full round. Without the comparison with start, a protocol that
        // accepts none of the bauds would loop forever. Callers see the unchanged start and store
        // or write back nothing.
        if (!next || *next == start) {
            return start;
        }
        baud = *next;
    }
    return start;
}

// The key selects the table of names, and the protocol number is looked up in it.
std::string ProtocolName(const char* key, int protocol) { return CRtkCfg::GetValStr(CRtkCfg::GetCfgID(key), protocol); }

// The caller's buffer of a query: every write stays within its size.
class Answer {
public:
    // A null buffer or a size of 0 or less becomes size 0, which makes Usable false. Text relies
    // on at least one byte, because size_ - 1 would wrap round at 0, so Usable has to be checked
    // before an answer is written.
    Answer(char* buffer, int size) : buffer_(buffer), size_(buffer != nullptr && size > 0 ? size_t(size) : 0) {}

    bool Usable() const { return size_ > 0; }
    // The i32 at the start of the buffer (a link query's input).
    std::optional<int32_t> ReadInt() const {
        if (size_ < sizeof(int32_t)) {
            return std::nullopt;
        }
        // Copied bytewise because the caller's buffer need not be aligned for an int32_t.
        int32_t value = 0;
        std::memcpy(&value, buffer_, sizeof value);
        return value;
    }
    void Int(int32_t value) {
        // A buffer shorter than four bytes is left untouched rather than given part of a number.
        if (size_ >= sizeof value) {
            std::memcpy(buffer_, &value, sizeof value);
        }
    }
    // NUL-terminated, cut to the buffer.
    void Text(std::string_view text) {
        // One byte is kept for the NUL: a text of 11 characters in a buffer of 8 is cut to 7.
        const size_t length = std::min(text.size(), size_ - 1);
        std::memcpy(buffer_, text.data(), length);
        buffer_[length] = '\0';
    }
    // A fixed field of the device information: all its bytes when the
    // buffer holds them, terminated when there is room; `whenEmpty` for a
    // field that starts with NUL.
    void Field(const char* field, size_t width, std::string_view whenEmpty) {
        // For a field of 16 bytes, a buffer of 12 gets nothing, one of 16 gets all the bytes
        // without an added NUL, and one of 17 or more gets a NUL at index 16. A caller with an
        // exact-size buffer must therefore go by the width and not search for a terminator.
        if (size_ < width) {
            return;
        }
        if (field[0] == '\0') {
            Text(whenEmpty);
            return;
        }
        std::memcpy(buffer_, field, width);
        if (size_ > width) {
            buffer_[width] = '\0';
        }
    }

private:
    char* buffer_;
    size_t size_;
};

}  // namespace

// Groups the handlers as static functions that work on the controller passed in and keep no state
// of their own. Run picks one by id from the two tables at the end of the class, so a new event
// needs a function and a table row.
class UiEventHandler {
public:
    static void Run(CKorvanRTK& c, int id, char* buffer, int size) {
        // Setters are searched first, so an id in both tables would never reach its query. They
        // receive the raw buffer, which may be null, and one that uses it has to check it itself.
        if (const auto setter = std::ranges::find(kSetters, id, &Setter::id); setter != std::end(kSetters)) {
            setter->apply(c, buffer, size);
            return;
        }
        if (const auto query = std::ranges::find(kQueries, id, &Query::id); query != std::end(kQueries)) {
            Answer answer(buffer, size);
            // A query without a usable buffer is dropped without a log line. This also holds for
            // UpgradeCheck, although it writes no answer.
            if (answer.Usable()) {
                query->answer(c, answer);
            }
            return;
        }
        RTK_LOGE("unknwon ui event %d", id);
    }

private:
    struct Setter {
        int id;
        void (*apply)(CKorvanRTK&, char* buffer, int size);
    };
    struct Query {
        int id;
        void (*answer)(CKorvanRTK&, Answer&);
    };

    // ---- Shared steps ----

    static std::shared_ptr<CModemAdapter> UsableModem(CKorvanRTK& c) {
        // A negative status counts as no modem. The returned shared pointer keeps the adapter
        // alive while the caller uses it, even if the controller replaces its own.
        auto modem = c.m_modem.load();
        return modem && modem->GetStat() >= 0 ? modem : nullptr;
    }
    static CRadio* OpenRadio(CKorvanRTK& c) {
        // Read into a local so that the null test, the open test and the returned pointer concern
        // the same driver.
        CRadio* radio = c.m_radio;
        return radio != nullptr && radio->IsOpen() ? radio : nullptr;
    }
    // Bit 0 alone decides: values 1 and 3 mean receiving, 0 and 2 do not. The radio queries use
    // this to choose between the rover's and the base's settings.
    static bool ReceiveMode(CRadio& radio) { return (radio.GetRxTx() & 1) != 0; }
    static bool BaseOnSerialLink(const CKorvanRTK& c) {
        return c.m_workMode == WORK_MODE_BASE && c.m_baseLink == kBaseLinkSerial;
    }
    // Only posts a message without payload for the network device; no result comes back to the
    // menu through this call.
    static void PostUpgrade(CKorvanRTK& c, int subId) {
        c.SendCmdNB(std::make_shared<CCmdMsg>(CMD_NET, subId, nullptr, 0, DEVT_NET, CONNID_HTTP));
    }

    // ---- Setters ----

    static void SimPin(CKorvanRTK& c, char*, int) {
        if (const auto modem = UsableModem(c)) {
            std::string pin = c.m_rtkCfg->GetCfg("SIM_PIN");
            modem->SetSIMPin(pin);
        }
    }
    static void Voice(CKorvanRTK& c, char*, int) {
        // Stays 0 without voice support, so a stored VOICE_ON cannot switch on what the device
        // does not have.
        int voiceOn = 0;
        if (c.m_hasVoice) {
            c.m_rtkCfg->GetCfg("VOICE_ON", voiceOn);
        }
        c.m_voiceOn = voiceOn;
        RTK_LOGI("Voice %s", !c.m_hasVoice ? "Unsupported" : voiceOn != 0 ? "ON" : "OFF");
        c.updateVoiceStat(kAllClients);
    }

    // Adds "<address>:<port>" from the menu's entry keys to an address
    // list unless the list holds that text already, also inside a longer
    // entry.
    struct AddressList {
        const char* addressKey;
        const char* portKey;
        CfgText CRtkCfg::*list;
        void (CfgChanges::*putList)(const std::string&);
        const char* log;
    };
    // The list is a template argument so that each instance is a plain function that fits
    // Setter::apply. That needs descriptors with static storage, as the four below have.
    template <const AddressList& kList>
    static void AddAddress(CKorvanRTK& c, char*, int) {
        CRtkCfg& cfg = *c.m_rtkCfg;
        const std::string address = cfg.GetCfg(kList.addressKey);
        if (address.empty()) {
            return;
        }
        // Starts at 0, so a port key that gives no value produces an entry ending in ":0".
        unsigned port = 0;
        cfg.GetCfg(kList.portKey, port);
        const std::string entry = address + ":" + std::to_string(port);
        const std::string list = (cfg.*kList.list).Get();
        // An unchanged list means the entry needs no storing, so the commit is skipped; the log
        // line below is written all the same.
        if (const std::string grown = link_words::WithEntry(list, entry); grown != list) {
            CfgChanges changes;
            (changes.*kList.putList)(grown);
            // Leaves before the log line, so an entry that could not be saved is not reported as
            // added.
            if (!cfg.Commit(changes)) {
                RTK_LOGE("address %s not saved", entry.c_str());
                return;
            }
        }
        RTK_LOGI(kList.log, entry.c_str());
    }
    static constexpr AddressList kKvnBaseList{"TEMP_KVNBADDR", "TEMP_KVNBPORT", &CRtkCfg::KVNNET_BLIST,
                                              &CfgChanges::Put_KVNNET_BLIST, "Add KVN Base address %s"};
    static constexpr AddressList kKvnRoverList{"TEMP_KVNRADDR", "TEMP_KVNRPORT", &CRtkCfg::KVNNET_RLIST,
                                               &CfgChanges::Put_KVNNET_RLIST, "Add KVN Rover address %s"};
    static constexpr AddressList kTcpBaseList{"TEMP_TCPBADDR", "TEMP_TCPBPORT", &CRtkCfg::TCP_BLIST,
                                              &CfgChanges::Put_TCP_BLIST, "Add TCP Base address %s"};
    static constexpr AddressList kTcpRoverList{"TEMP_TCPRADDR", "TEMP_TCPRPORT", &CRtkCfg::TCP_RLIST,
                                               &CfgChanges::Put_TCP_RLIST, "Add TCP Rover address %s"};

    // Makes the stored air baud one the radio takes with the stored protocol.
    template <bool kBase>
    static void CheckRadioBaud(CKorvanRTK& c, char*, int) {
        CRtkCfg& cfg = *c.m_rtkCfg;
        const int protocol = kBase ? cfg.RADIO_BPROT : cfg.RADIO_RPROT;
        const int stored = kBase ? cfg.RADIO_BBAUD : cfg.RADIO_RBAUD;
        // FitAirBaud returns the stored baud when there is no radio or no other baud fits, so
        // nothing is committed in those cases.
        const int baud = FitAirBaud(c.m_radio, protocol, stored);
        if (baud != stored) {
            CfgChanges changes;
            kBase ? changes.Put_RADIO_BBAUD(baud) : changes.Put_RADIO_RBAUD(baud);
            if (!cfg.Commit(changes)) {
                RTK_LOGE("air baud %d not saved", baud);
            }
        }
    }
    // {protocol, air baud}: the baud the radio takes is answered in place.
    static void CheckProtBaud(CKorvanRTK& c, char* buffer, int size) {
        // The menu passes two 32-bit words, so fewer than 8 bytes are ignored. They are copied out
        // because the buffer need not be aligned. Unlike CheckRadioBaud, this works on the menu's
        // values and leaves the settings alone.
        uint32_t pair[2];
        if (buffer == nullptr || size < static_cast<int>(sizeof pair)) {
            return;
        }
        std::memcpy(pair, buffer, sizeof pair);
        const int protocol = static_cast<int>(pair[0]);
        const int start = static_cast<int>(pair[1]);
        const std::string name = ProtocolName("RADIO_BPROT", protocol);
        RTK_LOGI("1, check prot: %s, baud: %d", name.c_str(), start);
        const int baud = FitAirBaud(c.m_radio, protocol, start);
        if (baud != start) {
            pair[1] = static_cast<uint32_t>(baud);
            // Writes the second word alone, at offset 4; the protocol in the first word stays as
            // the menu sent it.
            std::memcpy(buffer + sizeof pair[0], &pair[1], sizeof pair[1]);
        }
        RTK_LOGI("2, set prot: %s, baud: %d", name.c_str(), baud);
    }
    // Lets an id be accepted without the error that Run logs for an unknown one.
    static void NoEffect(CKorvanRTK&, char*, int) {}

    static void BtOut(CKorvanRTK& c, char*, int) {
        c.m_outHb = c.m_rtkCfg->BTOUT_ON != 0 ? 1 : 0;
        RTK_LOGI("BT Out: %d", c.m_outHb.load());
    }
    static void SerialOut(CKorvanRTK& c, char*, int) {
        CRtkCfg& cfg = *c.m_rtkCfg;
        // The switch is updated even when the port is busy with corrections; only the port itself
        // is then left alone.
        c.m_outSerial = cfg.SERIALOUT_ON != 0 ? 1 : 0;
        RTK_LOGI("Serial Out: %d", c.m_outSerial.load());
        // Has to come before the port is touched: otherwise switching the output off would close
        // the port under the base's correction stream, and switching it on would set it up again
        // with the output's baud.
        if (BaseOnSerialLink(c)) {
            return;  // the port carries the corrections
        }
        if (c.m_outSerial) {
            const int baud = cfg.SERIALOUT_BAUD;
            c.initRtkSerial(baud != 0 ? static_cast<unsigned>(baud) : kDefaultSerialBaud, 0);
        } else {
            c.cleanupRtkSerial();
        }
    }
    static void TcpCast(CKorvanRTK& c, char*, int) {
        c.m_outTcpCast = c.m_rtkCfg->TCPCAST_ON != 0 ? 1 : 0;
        RTK_LOGI("TCP Broadcast: %d", c.m_outTcpCast.load());
        // Switching off cleans up the server in any WiFi mode. Switching on starts it only while
        // WiFi runs; with WiFi off the switch is still kept at 1.
        if (!c.m_outTcpCast) {
            c.cleanupNetSrv();
        } else if (c.m_wifiMode != kWifiOff) {
            c.initNetSrv();
        }
    }
    static void NmeaOut(CKorvanRTK& c, char*, int) {
        // The output configuration is refreshed before the board gets its part. Without a board
        // object, the refresh and the status to the clients still take place.
        c.updateDataOutCfg(true);
        if (const auto gnss = c.m_gnss.load()) {
            c.applyNmeaOut(*gnss);
        }
        c.procNmeaoutStat(kAllClients);
    }
    template <int kBit>
    static void OutBit(CKorvanRTK& c, char*, int) {
        // The refresh is the same for both events; the bit serves the log line alone. For the tilt
        // event, bit 30 set in the mask logs 1.
        const uint32_t mask = c.updateDataOutCfg(true);
        RTK_LOGI(kBit == kTiltOutBit ? "Tilt Out: %d" : "Diff Out: %d", static_cast<int>((mask >> kBit) & 1U));
    }
    static void TcpPush(CKorvanRTK& c, char*, int) {
        c.m_outTcpPush = c.m_rtkCfg->TCPPUSH_ON != 0 ? 1 : 0;
        if (c.m_outTcpPush) {
            c.initNetPush(kNetPushLink);
        } else {
            c.cleanupNetPush();
        }
    }
    static void UpgradeStart(CKorvanRTK& c, char*, int) { PostUpgrade(c, NET_CMD_UPGRADE_DOWNLOAD); }

    // ---- Queries ----

    static void SerialPort(CKorvanRTK& c, Answer& answer) {
        // The correction link has priority over the data output, since it decides what the port
        // carries. If neither uses the port, baud stays empty and the menu's buffer is left as it
        // was; 115200 gives "115200 8N1".
        std::optional<unsigned> baud;
        if (BaseOnSerialLink(c)) {
            baud = c.m_rtkCfg->RTKOUT_BAUD;
        } else if (c.m_outSerial) {
            baud = static_cast<unsigned>(c.m_rtkCfg->SERIALOUT_BAUD.load());
        }
        if (baud) {
            answer.Text(std::to_string(*baud) + " 8N1");
        }
    }
    static void WifiSsid(CKorvanRTK& c, Answer& answer) {
        if (c.m_wifiMode != kWifiOff) {
            // The view in the next line points into this local copy, which is enough because Text
            // copies the characters at once. strnlen covers a name that fills the whole array.
            const wificfg_tag wifi = c.m_wifiCfg.Copy();
            answer.Text(std::string_view(wifi.ssid, strnlen(wifi.ssid, sizeof wifi.ssid)));
        }
    }
    // Answers with the bare value of an atomic member, so it also serves the board type, which is
    // a number and not a switch.
    template <std::atomic<int> CKorvanRTK::*kSwitch>
    static void Switch(CKorvanRTK& c, Answer& answer) {
        answer.Int((c.*kSwitch).load());
    }
    // Writes 0 as well as 1, whereas many of the queries below leave the buffer alone when they
    // have nothing to report.
    static void ModemOn(CKorvanRTK& c, Answer& answer) { answer.Int(UsableModem(c) ? 1 : 0); }
    static void ModemImei(CKorvanRTK& c, Answer& answer) {
        if (const auto modem = UsableModem(c)) {
            if (const std::string imei = modem->GetIMEI(); !imei.empty()) {
                answer.Text(imei);
            }
        }
    }
    // The modem with its SIM card ready.
    static std::shared_ptr<CModemAdapter> ReadyModem(CKorvanRTK& c) {
        auto modem = UsableModem(c);
        // SIM state 1 alone counts as ready; signal and system mode are not answered in any other
        // state.
        return modem && modem->GetSIMStat() == 1 ? modem : nullptr;
    }
    static void ModemSignal(CKorvanRTK& c, Answer& answer) {
        if (const auto modem = ReadyModem(c)) {
            answer.Int(modem->GetSignal());
        }
    }
    static void ModemSysMode(CKorvanRTK& c, Answer& answer) {
        if (const auto modem = ReadyModem(c)) {
            answer.Text(modem->GetSysMode());
        }
    }
    static void ModemSim(CKorvanRTK& c, Answer& answer) {
        if (const auto modem = UsableModem(c)) {
            answer.Int(modem->GetSIMStat());
        }
    }
    static void RadioOpen(CKorvanRTK& c, Answer& answer) {
        // A closed or missing radio writes nothing, so the caller finds its own earlier value in
        // the buffer.
        if (OpenRadio(c) != nullptr) {
            answer.Int(1);
        }
    }
    static int RadioChannel(CKorvanRTK& c, CRadio& radio) {
        return ReceiveMode(radio) ? c.m_rtkCfg->RADIO_RCHAN : c.m_rtkCfg->RADIO_BCHAN;
    }
    static void RadioChannelQuery(CKorvanRTK& c, Answer& answer) {
        if (CRadio* radio = OpenRadio(c)) {
            answer.Int(RadioChannel(c, *radio));
        }
    }
    static void RadioFreq(CKorvanRTK& c, Answer& answer) {
        CRadio* radio = OpenRadio(c);
        if (radio == nullptr) {
            return;
        }
        // The free channel takes its frequency from the settings, from the rover's or the base's
        // according to the radio's direction; the others are looked up in the driver.
        const int channel = RadioChannel(c, *radio);
        const double mhz = channel != kFreeChannel ? radio->GetFreqByChan(channel)
                           : ReceiveMode(*radio)   ? c.m_rtkCfg->RADIO_RFREQ.load()
                                                   : c.m_rtkCfg->RADIO_BFREQ.load();
        // A frequency outside the driver's limits is not answered: with limits of 410 and 470, a
        // stored 0 leaves the buffer unchanged, while 461.05 is written as "461.0500".
        if (mhz >= radio->MinFreq() && mhz <= radio->MaxFreq()) {
            char text[32];
            std::snprintf(text, sizeof text, "%.04lf", mhz);
            answer.Text(text);
        }
    }
    static void RadioPower(CKorvanRTK& c, Answer& answer) {
        static constexpr std::array<const char*, 4> kPowers{"0.5W", "1W", "2W", "2W"};
        // The base's power setting is used in either direction, as there is no test for receive
        // mode here. The range check guards the table index; 2 and 3 both read "2W".
        const int power = c.m_rtkCfg->RADIO_BPOWER;
        if (OpenRadio(c) != nullptr && power >= 0 && power < static_cast<int>(kPowers.size())) {
            answer.Text(kPowers[static_cast<size_t>(power)]);
        }
    }
    static void RadioProtocol(CKorvanRTK& c, Answer& answer) {
        if (CRadio* radio = OpenRadio(c)) {
            const bool rx = ReceiveMode(*radio);
            answer.Text(rx ? ProtocolName("RADIO_RPROT", c.m_rtkCfg->RADIO_RPROT)
                           : ProtocolName("RADIO_BPROT", c.m_rtkCfg->RADIO_BPROT));
        }
    }
    static void RadioAirBaud(CKorvanRTK& c, Answer& answer) {
        if (CRadio* radio = OpenRadio(c)) {
            const int baud = ReceiveMode(*radio) ? c.m_rtkCfg->RADIO_RBAUD : c.m_rtkCfg->RADIO_BBAUD;
            // A baud of 0 is treated as not set and gives no answer.
            if (baud != 0) {
                answer.Text(std::to_string(baud));
            }
        }
    }
    // Whether the correction link of that type is up, for the rover (the
    // correction client, the CMCC service) or the base (the NTRIP server).
    template <bool kRover>
    static void LinkStat(CKorvanRTK& c, Answer& answer) {
        // The buffer is input and output at once: the link type has to be read before the result,
        // 1 or 0, overwrites the same four bytes. A buffer too small for them is left alone.
        const std::optional<int32_t> link = answer.ReadInt();
        if (link) {
            answer.Int(LinkUp(c, *link, kRover) ? 1 : 0);
        }
    }
    static bool LinkUp(CKorvanRTK& c, int link, bool rover) {
        switch (link) {
            case LINK_RADIO:
                return OpenRadio(c) != nullptr;
            case LINK_KCS:
            case LINK_CORS:
            case LINK_TCP:
            case LINK_UDP:
                return NetworkLinkStreaming(c, rover);
            // No state is queried for a serial link, so it counts as up.
            case LINK_UART:
                return true;
            // These links run through the field book, so they are up when a connection to it
            // exists, whichever of the four types is set.
            case LINK_PDACORS:
            case LINK_PDAKCS:
            case LINK_PDATCP:
            case LINK_PDAOTHER:
                return rxreport::Connected(c.m_hbManager.load());
            // Exists for the rover alone: asked for the base, it gives false even while the
            // service is streaming.
            case LINK_CMCC: {
                CCmccSdk* cmcc = c.m_cmcc;
                return rover && cmcc != nullptr && cmcc->Status() == kCmccStreaming;
            }
            default:
                return false;
        }
    }
    // The controller has a separate object for each direction, and any state but streaming, such
    // as one still connecting, counts as down.
    static bool NetworkLinkStreaming(CKorvanRTK& c, bool rover) {
        if (rover) {
            const auto client = c.m_ntripClient.load();
            return client && client->GetStat() == NTRIP_STAT_STREAMING;
        }
        const auto server = c.m_ntripServer.load();
        return server && server->GetStat() == NTRIP_STAT_STREAMING;
    }
    static void GnssBuild(CKorvanRTK& c, Answer& answer) {
        const auto gnss = c.m_gnss.load();
        answer.Int(gnss ? gnss->GetBuildVer() : 0);
    }
    static void BtConnected(CKorvanRTK& c, Answer& answer) {
        const auto manager = c.m_hbManager.load();
        answer.Int(manager && manager->GetBtClientCount() > 0 ? 1 : 0);
    }
    // A field of the device information's system record.
    template <auto kField, size_t kWidth>
    static void Identity(CKorvanRTK& c, Answer& answer) {
        // The shared pointer must be held while Field copies, because the system record is reached
        // through it. An empty field is shown as "N/A" for the hardware version and as eleven
        // zeros for the two numbers.
        if (const auto info = c.m_deviceInfo.load()) {
            answer.Field(info->GetSysInfo()->*kField, kWidth, kWidth == kHwVersionBytes ? "N/A" : "00000000000");
        }
    }
    static void UpgradeCheck(CKorvanRTK& c, Answer&) { PostUpgrade(c, NET_CMD_UPGRADE_CHECK); }

    // The two check events of each side share one handler, so either of them makes the stored baud
    // fit again.
    static constexpr Setter kSetters[] = {
        {UI_EVENT_SIM_PIN, SimPin},
        {UI_EVENT_VOICE, Voice},
        {UI_EVENT_ADD_KVNNET_BASE, AddAddress<kKvnBaseList>},
        {UI_EVENT_ADD_KVNNET_ROVER, AddAddress<kKvnRoverList>},
        {UI_EVENT_ADD_TCP_BASE, AddAddress<kTcpBaseList>},
        {UI_EVENT_ADD_TCP_ROVER, AddAddress<kTcpRoverList>},
        {UI_EVENT_RADIO_BASE_CHECK1, CheckRadioBaud<true>},
        {UI_EVENT_RADIO_BASE_CHECK2, CheckRadioBaud<true>},
        {UI_EVENT_RADIO_ROVER_CHECK1, CheckRadioBaud<false>},
        {UI_EVENT_RADIO_ROVER_CHECK2, CheckRadioBaud<false>},
        {UI_EVENT_RADIO_PROT_BAUD, CheckProtBaud},
        {2050, NoEffect},
        {2051, NoEffect},
        {UI_EVENT_BT_OUT, BtOut},
        {UI_EVENT_SERIAL_OUT, SerialOut},
        {UI_EVENT_TCP_CAST, TcpCast},
        {UI_EVENT_NMEA_OUT, NmeaOut},
        {UI_EVENT_TILT_OUT, OutBit<kTiltOutBit>},
        {UI_EVENT_DIFF_OUT, OutBit<kDiffOutBit>},
        {UI_EVENT_TCP_PUSH, TcpPush},
        {UI_EVENT_UPGRADE_START, UpgradeStart},
    };

    static constexpr Query kQueries[] = {
        {UI_QUERY_SERIAL_PORT, SerialPort},
        {UI_QUERY_WIFI_SSID, WifiSsid},
        {UI_QUERY_TCP_CAST, Switch<&CKorvanRTK::m_outTcpCast>},
        {UI_QUERY_TCP_PUSH, Switch<&CKorvanRTK::m_outTcpPush>},
        {UI_QUERY_MODEM_ON, ModemOn},
        {UI_QUERY_MODEM_IMEI, ModemImei},
        {UI_QUERY_MODEM_SIGNAL, ModemSignal},
        {UI_QUERY_MODEM_SYSMODE, ModemSysMode},
        {UI_QUERY_MODEM_SIM, ModemSim},
        {UI_QUERY_RADIO_OPEN, RadioOpen},
        {UI_QUERY_RADIO_CHANNEL, RadioChannelQuery},
        {UI_QUERY_RADIO_FREQ, RadioFreq},
        {UI_QUERY_RADIO_POWER, RadioPower},
        {UI_QUERY_RADIO_PROTOCOL, RadioProtocol},
        {UI_QUERY_RADIO_AIRBAUD, RadioAirBaud},
        {UI_QUERY_ROVER_LINK_STAT, LinkStat<true>},
        {UI_QUERY_BASE_LINK_STAT, LinkStat<false>},
        {UI_QUERY_GNSS_BOARD, Switch<&CKorvanRTK::m_gnssBoard>},
        {UI_QUERY_GNSS_BUILD, GnssBuild},
        {UI_QUERY_BT_CONNECTED, BtConnected},
        {UI_QUERY_SERIAL_NUMBER, Identity<&SysInfo_tag::serialNo, kIdentityBytes>},
        {UI_QUERY_PART_NUMBER, Identity<&SysInfo_tag::partNo, kIdentityBytes>},
        {UI_QUERY_HW_VERSION, Identity<&SysInfo_tag::hwVersion, kHwVersionBytes>},
        {UI_QUERY_UPGRADE_CHECK, UpgradeCheck},
    };
};

int CKorvanRTK::procUICmd(int id, char* buffer, int size) {
    RTK_LOGD("UI Event %d", id);
    // The handlers use m_rtkCfg without testing it, so this check must stay ahead of Run. The
    // result is 0 on every path; an unknown id or an unanswered query cannot be told from it.
    if (m_rtkCfg == nullptr) {
        return 0;
    }
    UiEventHandler::Run(*this, id, buffer, size);
    return 0;
}
