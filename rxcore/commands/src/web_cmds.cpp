// Messages of the web application: requests answered with a record through
// the web channel, records from the web application stored and applied,
// and the power actions. One table maps each message id to its handler and
// the record its payload must hold.
//
// Only datagrams the web channel delivered reach this handler (it checks
// their sender's path and user); the handler opens no socket of its own.

#include <netdb.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "commands/log_mask.h"
#include "commands/station_name.h"
#include "config/cfg_changes.h"
#include "config/cfg_value.h"
#include "config/device_info_store.h"
#include "config/rtk_cfg.h"
#include "controller/korvan_rtk.h"
#include "controller/wifi_mode.h"
#include "gnss/static_recd.h"
#include "iobase/cmd_msg.h"
#include "iobase/cutil.h"
#include "logging/logger_helper.h"
#include "net/net_server.h"
#include "radio/radio.h"
#include "setting_checks.h"
#include "web/rtkmsg.h"
#include "web/web_intf.h"

// The offsets the handler relies on beside those the records' header
// checks already.
static_assert(offsetof(wificfg_tag, auth) == 4 && offsetof(wificfg_tag, dhcp) == 8);
// ReadRecord copies payload bytes straight onto these structs, so a member that moved would
// silently take its neighbour's bytes. The checks turn such a change into a compile error.
static_assert(offsetof(devcfg_tag, link) == 4 && offsetof(devcfg_tag, format) == 8);
static_assert(offsetof(devcfg_tag, baseFix) == 12 && offsetof(devcfg_tag, refLongitude) == 24);
static_assert(offsetof(devcfg_tag, radio.callSignOn) == 64 && offsetof(devcfg_tag, radio.minFrequency) == 96);
static_assert(offsetof(srecdcfg_tag, rinexFormat) == 4 && offsetof(srecdcfg_tag, nativeFormat) == 8);
static_assert(offsetof(srecdcfg_tag, antennaHeightType) == 12);

namespace {

constexpr const char* kWifiIface = "wlan0";
// The channel number that stands for a frequency given by itself: with it the frequency field is
// checked and stored, with any other number the radio driver supplies the frequency for the reply.
constexpr uint32_t kFreeChannel = 255;
// The highest recording mode SrecdSet accepts.
constexpr uint32_t kStaticModeMax = 2;
// The source the caster switch is posted with.
constexpr int kNtripCastSource = 17;
// Run status: the program ends without a power action.
constexpr int kRunStatusEndAfterReset = 4;

// A NUL-padded field of a record, read no further than its width.
template <size_t N>
std::string FieldText(const char (&field)[N]) {
    // A field filled to its last byte has no NUL, so the scan stops at the width: four letters in
    // a char[4] give a text of four.
    return std::string(field, ::strnlen(field, N));
}

// A text into a NUL-padded field: cut to the width, unterminated when full.
template <size_t N>
void CopyText(char (&field)[N], std::string_view text) {
    // Clearing comes first so that a shorter text leaves no tail of the old one: "ab" over "wxyz"
    // must end as "ab" and two NULs.
    std::memset(field, 0, N);
    std::memcpy(field, text.data(), std::min(text.size(), N));
}

// The record of a message whose payload is long enough for it.
template <class Record>
Record ReadRecord(std::span<const char> payload) {
    Record record{};
    // Copied rather than cast, because the record sits behind the header in a byte buffer and need
    // not be aligned for its type. The copy takes the full record size; Run has compared the
    // payload with the table's size before it calls the handler.
    std::memcpy(&record, payload.data(), sizeof record);
    return record;
}

// A value of a record from the web application: one stored under the key
// must pass the rules of the commands that store the same setting (a number
// as the text the store keeps); one only kept in the controller's record
// (key null) must be printable.
struct WebValue {
    const char* key;
    std::string text;
};
template <class Number>
WebValue NumberValue(const char* key, Number value) {
    return {key, rx::config::FormatCfgValue(value)};
}

// One refused value refuses the whole record. Values without a key are tested on the spot, while
// those with a key are collected and handed to the shared setting checks together. Callers run
// this before they put together any changes, so a refusal leaves store and running state
// untouched.
bool Acceptable(CRtkCfg& cfg, const std::vector<WebValue>& values) {
    std::vector<setting_checks::Setting> settings;
    for (const WebValue& value : values) {
        if (value.key == nullptr && !setting_checks::IsPrintable(value.text)) {
            RTK_LOGE("Web record refused: text field");
            return false;
        }
        if (value.key != nullptr) {
            settings.push_back({value.key, value.text});
        }
    }
    if (const setting_checks::Setting* refused = setting_checks::FirstRefused(cfg, settings)) {
        // Only the key is logged, since the refused value may be a password.
        RTK_LOGE("Web record refused: %s", refused->key.c_str());
        return false;
    }
    return true;
}

// A text key of the key table, stored as given (an empty text too).
void PutText(CfgChanges& changes, const char* key, const std::string& text) {
    changes.PutCfg(CRtkCfg::GetCfgID(key), text);
}

// Stores a record's settings in one step; false, nothing of them stored and
// the record not applied, when the store refuses them or cannot save them.
bool Stored(CRtkCfg& cfg, const CfgChanges& changes, const char* record) {
    if (cfg.Commit(changes)) {
        return true;
    }
    RTK_LOGE("Web record not saved: %s", record);
    return false;
}

// A text setting the record gives: an empty one keeps the stored text.
void PutGivenText(CfgChanges& changes, const char* key, const std::string& text) {
    if (!text.empty()) {
        changes.PutCfg(key, text);
    }
}

// A message id, the bytes its payload must hold and its handler.
using Handler = int (*)(CKorvanRTK&, CWebIntf&, std::span<const char> payload);
// A request has a record size of 0 and so accepts any payload, an empty one included. A payload
// longer than the record is accepted too; ReadRecord leaves the extra bytes unread.
struct Entry {
    uint32_t id;
    size_t record;  // bytes the payload must hold
    Handler handler;
    const char* shortLog = nullptr;  // logged when the payload is shorter
};

}  // namespace

// Holds no state of its own: Run checks the datagram and picks the handler, which works on the
// controller passed in. Reply handlers fill a record and hand it to the web channel. Set handlers
// keep one order: read the record, check its values, collect the changes, store them in one
// commit, and only then touch running state or post a message.
class WebCmdHandler {
public:
    // Returns -1 for a datagram it cannot use, 0 for an id that is not in the table, and otherwise
    // the handler's own result.
    static int Run(CKorvanRTK& c, const char* datagram, int length) {
        rtkmsg_hdr_t header{};
        // The header size is cast to int so that the comparison stays signed; as an unsigned
        // comparison, a length of -1 would turn into a huge number and pass.
        if (datagram == nullptr || length < static_cast<int>(sizeof header)) {
            return -1;
        }
        std::memcpy(&header, datagram, sizeof header);
        CWebIntf* web = c.m_webIntf;
        // The handlers use the settings store and the web channel without a null check of their
        // own and rely on this one.
        if (header.magic != WEB_MSG_MAGIC || web == nullptr || c.m_rtkCfg == nullptr) {
            return -1;
        }
        // The header's length must lie within what was received.
        if (uint64_t{header.length} > static_cast<uint64_t>(length) - sizeof header) {
            RTK_LOGE("Webmsg 0x%04x: payload of %u bytes beyond the datagram", header.id, header.length);
            return -1;
        }
        RTK_LOGD("Webmsg id: 0x%04x", header.id);
        const auto entry = std::ranges::find(kTable, header.id, &Entry::id);
        if (entry == std::end(kTable)) {
            return 0;
        }
        // The span covers the announced length, not everything received, so the size check below
        // and the handlers see only what the header vouches for.
        const std::span<const char> payload(datagram + sizeof header, header.length);
        if (payload.size() < entry->record) {
            RTK_LOGE("%s", entry->shortLog != nullptr ? entry->shortLog : "Webmsg record cut short");
            return -1;
        }
        return entry->handler(c, *web, payload);
    }

private:
    // ---- Requests ----

    static int SvInfo(CKorvanRTK& c, CWebIntf& web, std::span<const char>) {
        // The web channel is given a copy of the satellite tables, not the shared ones.
        web.UpdateSvInfo(c.m_satTables.Copy());
        return 0;
    }
    static int DevInfo(CKorvanRTK& c, CWebIntf& web, std::span<const char>) {
        web.UpdateDevInfo(c.m_devInfoRec.Copy());
        return 0;
    }
    // Starts from the record kept by WifiSet and replaces the three address fields with what the
    // interface has at this moment.
    static int WifiReply(CKorvanRTK& c, CWebIntf& web, std::span<const char>) {
        wificfg_tag record = c.m_wifiCfg.Copy();
        // Zeroed so that a buffer the query leaves alone is an empty text, which then blanks the
        // field in the reply instead of showing an old address.
        char host[NI_MAXHOST] = {};
        char netmask[NI_MAXHOST] = {};
        char broadcast[NI_MAXHOST] = {};
        CUtil::GetNetifInfo(kWifiIface, host, netmask, broadcast, -1);
        CopyText(record.address, host);
        CopyText(record.netmask, netmask);
        CopyText(record.broadcast, broadcast);
        // WifiSet puts no SSID into the kept record for an access point, so the field may still
        // hold a station's network; the receiver's own name replaces it.
        if (record.mode == kWifiAccessPoint) {
            CopyText(record.ssid, c.GetSSID());
        }
        web.UpdateWifiConfig(record);
        return 0;
    }
    // Only the parts that belong to the current mode and link are filled; the rest stays zero. A
    // rover on a network link, for example, gets its mode, link and net part, but no format or
    // reference position.
    static int DevcfgReply(CKorvanRTK& c, CWebIntf& web, std::span<const char>) {
        CRtkCfg& cfg = *c.m_rtkCfg;
        devcfg_tag record{};
        // Read once, so that the mode in the record and the branches below agree even if the mode
        // changes meanwhile.
        const int mode = c.m_workMode;
        record.workMode = static_cast<uint32_t>(mode);
        const bool base = mode == WORK_MODE_BASE;
        if (base || mode == WORK_MODE_ROVER) {
            const int link = base ? c.m_baseLink : c.m_roverLink;
            record.link = static_cast<uint32_t>(link);
            if (base) {
                record.format = static_cast<uint32_t>(cfg.BASE_FMT.load());
                record.baseFix = static_cast<uint32_t>(cfg.BASE_FIX.load());
                record.refLatitude = cfg.REF_LAT;
                record.refLongitude = cfg.REF_LON;
                record.refHeight = cfg.REF_ALT;
            }
            if (link == LINK_RADIO) {
                FillRadio(c, base, record.radio);
            } else if (const NetLinkKeys* keys = NetKeys(link, base)) {
                FillNet(cfg, *keys, record.net);
            } else if (base && link == LINK_UART) {
                record.serial.baud = cfg.RTKOUT_BAUD;
                cfg.GetCfg("RTKOUT_SPEED", record.serial.speed);
            }
        }
        web.UpdateDevcfg(&record);
        return 0;
    }
    static int SrecdReply(CKorvanRTK& c, CWebIntf& web, std::span<const char>) {
        CRtkCfg& cfg = *c.m_rtkCfg;
        srecdcfg_tag record{};
        record.mode = cfg.STATIC_MODE;
        record.rinexFormat = cfg.STATIC_RNXFMT;
        record.nativeFormat = cfg.STATIC_KVNFMT;
        record.antennaHeightType = cfg.ANTH_TYPE;
        record.elevationMask = cfg.MASK_ELEV;
        // The duration is kept as text, which SrecdSet writes in decimal: "3600" becomes 3600. An
        // empty text or one that does not start with a number gives 0.
        record.duration = static_cast<uint32_t>(std::strtoul(cfg.RECORD_TIME.Get().c_str(), nullptr, 10));
        // Without a recorder the two counters keep the zeros the record started with.
        if (const auto recorder = c.m_staticRecd.load()) {
            record.recordedBytes = recorder->GetLogSize();
            record.recordedSeconds = recorder->GetLogTime();
        }
        record.antennaHeight = static_cast<float>(cfg.ANT_HEIGHT.load());
        record.rate = static_cast<float>(cfg.STATIC_FREQ.load());
        // The store holds the station name in a form of its own, so it is converted back first; if
        // nothing is left, the device ID is shown instead.
        std::string station = station_name::FromStored(cfg.STATION_ID.Get());
        if (const auto info = c.m_deviceInfo.load(); station.empty() && info) {
            station = info->GetDeviceID();
        }
        CopyText(record.stationId, station);
        web.UpdateSrecdConfig(record);
        return 0;
    }
    // An all-zero record, with open at 0, is the answer when no caster exists or its output is
    // off.
    static int CasterReply(CKorvanRTK& c, CWebIntf& web, std::span<const char>) {
        ntripcastcfg_tag record{};
        if (const auto caster = c.m_ntripCaster.load(); caster && c.m_outNtripCast) {
            caster->GetNtripCastCfg(record);
            // Set after the caster has filled the record, so that nothing it writes there can
            // override the switch.
            record.open = 1;
        }
        web.UpdateNtripCastConfig(record);
        return 0;
    }

    // ---- Records from the web application ----

    static int WifiSet(CKorvanRTK& c, CWebIntf&, std::span<const char> payload) {
        // A refused value or a failed save returns before the interface, the kept record or the
        // running mode is touched, so those three change together or not at all.
        const wificfg_tag in = ReadRecord<wificfg_tag>(payload);
        const std::string password = FieldText(in.password);
        const std::string address = FieldText(in.address);
        const std::string netmask = FieldText(in.netmask);
        CRtkCfg& cfg = *c.m_rtkCfg;
        CfgChanges changes;
        // Built on the running record, so whatever the chosen mode does not set survives:
        // switching Wi-Fi off keeps the network name and password in the record.
        wificfg_tag record = c.m_wifiCfg.Copy();
        // A station already on its network only changes its address.
        bool addressOnly = false;
        if (in.mode == kWifiAccessPoint) {
            if (!Acceptable(cfg, {{"WIFI_PASSWDAP", password}})) {
                return -1;
            }
            RTK_LOGI("Update wifi config from web");
            record.mode = kWifiAccessPoint;
            record.auth = in.auth;
            CopyText(record.password, password);
            changes.PutCfg("WIFI_AUTHAP", in.auth);
            // The password is stored only when authentication is on; an open access point leaves
            // the stored one in place for later.
            if (in.auth != 0) {
                PutGivenText(changes, "WIFI_PASSWDAP", password);
            }
        } else if (in.mode == kWifiStation) {
            const std::string ssid = FieldText(in.ssid);
            const std::string broadcast = FieldText(in.broadcast);
            // The three address texts have no key because they are kept only in the controller's
            // record; for them the check is that they are printable.
            if (!Acceptable(cfg, {{"WIFI_SSIDSTA", ssid},
                                  {"WIFI_PASSWDSTA", password},
                                  {nullptr, address},
                                  {nullptr, netmask},
                                  {nullptr, broadcast}})) {
                return -1;
            }
            RTK_LOGI("Update wifi config from web");
            // Needs both station mode and an address on the interface; a station still without an
            // address goes through the full apply. The running mode has to be read here, before it
            // is overwritten below.
            addressOnly = c.m_wifiMode == kWifiStation && !CUtil::GetIfaceAddress(kWifiIface).empty();
            record.mode = kWifiStation;
            record.auth = in.auth;
            // Source and target are fields of the same struct type, so whole widths are copied and
            // the text needs no terminator.
            std::memcpy(record.ssid, in.ssid, sizeof record.ssid);
            std::memcpy(record.password, in.password, sizeof record.password);
            std::memcpy(record.address, in.address, sizeof record.address);
            std::memcpy(record.netmask, in.netmask, sizeof record.netmask);
            std::memcpy(record.broadcast, in.broadcast, sizeof record.broadcast);
            changes.PutCfg("WIFI_AUTHSTA", in.auth);
            PutGivenText(changes, "WIFI_SSIDSTA", ssid);
            if (in.auth != 0) {
                PutGivenText(changes, "WIFI_PASSWDSTA", password);
            }
        } else {
            RTK_LOGI("Update wifi config from web");
            // Any mode number other than the two above is taken as off, and it is kWifiOff that
            // gets stored, not the number received.
            record.mode = kWifiOff;
        }
        changes.Put_WIFI_MODE(static_cast<int>(record.mode));
        if (!Stored(cfg, changes, "Wi-Fi")) {
            return -1;
        }
        if (addressOnly) {
            // A text that is no IP address is passed as null, so the interface call never gets an
            // unusable string.
            CUtil::SetIfaceAddress(kWifiIface, CUtil::IsIPAddress(address) ? address.c_str() : nullptr,
                                   CUtil::IsIPAddress(netmask) ? netmask.c_str() : nullptr, nullptr);
        }
        // Record and mode are updated before the apply message is posted, so its receiver does not
        // work from the previous ones.
        c.m_wifiCfg.Store(record);
        c.m_wifiMode = static_cast<int>(record.mode);
        // In the address-only case the interface has just been set directly, and no apply message
        // is posted.
        if (!addressOnly) {
            c.SendMsg(std::make_shared<CCmdMsg>(CMD_WIFI, WIFI_CMD_APPLY, nullptr, 0, DEVT_WIFI, 0));
        }
        return 0;
    }
    // Stores mode, link and link settings as one commit and then switches the mode. For a mode
    // that is neither base nor rover, the work mode is the only setting stored.
    static int DevcfgSet(CKorvanRTK& c, CWebIntf&, std::span<const char> payload) {
        const devcfg_tag in = ReadRecord<devcfg_tag>(payload);
        const int mode = static_cast<int>(in.workMode);
        const bool base = mode == WORK_MODE_BASE;
        // Null for other modes as well as for radio and serial links, so a row found here implies
        // base or rover.
        const NetLinkKeys* net = base || mode == WORK_MODE_ROVER ? NetKeys(static_cast<int>(in.link), base) : nullptr;
        const std::string address = FieldText(in.net.address);
        const std::string mount = FieldText(in.net.mountPoint);
        CRtkCfg& cfg = *c.m_rtkCfg;
        // The values are gathered under the same conditions that govern storing below, so a field
        // that will not be stored cannot refuse the record.
        if (!Acceptable(cfg, DevcfgValues(in, net, address, mount))) {
            return -1;
        }
        RTK_LOGI("Update device config from web, mode->%d.", mode);
        CfgChanges changes;
        if (base) {
            changes.Put_BASE_LINK(in.link);
            changes.Put_BASE_FMT(static_cast<int>(in.format));
            changes.Put_BASE_FIX(static_cast<int>(in.baseFix));
            changes.Put_REF_LAT(in.refLatitude);
            changes.Put_REF_LON(in.refLongitude);
            changes.Put_REF_ALT(in.refHeight);
        } else if (mode == WORK_MODE_ROVER) {
            changes.Put_ROVER_LINK(in.link);
        }
        if (base || mode == WORK_MODE_ROVER) {
            if (in.link == LINK_RADIO) {
                StoreRadio(changes, base, in.radio);
            } else if (net != nullptr) {
                // The port goes through ServerPort here just as in DevcfgValues, so the number
                // stored is the one that was checked: a field of 0x00010BB8 gives 0x0BB8, which is
                // 3000.
                StoreNet(changes, *net, address, ServerPort(in), mount);
            } else if (base && in.link == LINK_UART) {
                changes.Put_RTKOUT_BAUD(in.serial.baud);
                changes.PutCfg("RTKOUT_SPEED", in.serial.speed);
            }
        }
        // Part of the same commit as the link settings, so the store cannot end up with a new mode
        // beside the old link.
        changes.Put_WORK_MODE(mode);
        if (!Stored(cfg, changes, "device")) {
            return -1;
        }
        // The switch comes after the commit, so the new mode starts with its settings already
        // stored.
        c.setWorkMode(mode);
        return 0;
    }
    static int SrecdSet(CKorvanRTK& c, CWebIntf&, std::span<const char> payload) {
        const srecdcfg_tag in = ReadRecord<srecdcfg_tag>(payload);
        // The unsigned comparison covers both ends: -1 becomes 4294967295 and is turned away like
        // 3. Such a record is dropped with 0 rather than -1, and nothing is stored.
        if (static_cast<uint32_t>(in.mode) > kStaticModeMax) {
            return 0;
        }
        const std::string station = FieldText(in.stationId);
        CRtkCfg& cfg = *c.m_rtkCfg;
        // The floats are widened for the check exactly as they are for the store, so both see the
        // same number: a height of 1.8 arrives as about 1.79999995 in either place.
        if (!Acceptable(cfg, {{"STATION_ID", station},
                              NumberValue("ANT_HEIGHT", static_cast<double>(in.antennaHeight)),
                              NumberValue("STATIC_FREQ", static_cast<double>(in.rate))})) {
            return -1;
        }
        CfgChanges changes;
        changes.Put_STATIC_MODE(in.mode);
        changes.Put_ANT_HEIGHT(static_cast<double>(in.antennaHeight));
        changes.Put_ANTH_TYPE(in.antennaHeightType);
        // Written as decimal text, the form SrecdReply parses back.
        changes.PutCfg(CRtkCfg::GetCfgID("RECORD_TIME"), std::to_string(static_cast<int>(in.duration)));
        changes.PutCfg(CRtkCfg::GetCfgID("STATIC_FREQ"), static_cast<double>(in.rate));
        changes.PutCfg(CRtkCfg::GetCfgID("STATIC_RNXFMT"), in.rinexFormat);
        changes.PutCfg(CRtkCfg::GetCfgID("STATIC_KVNFMT"), in.nativeFormat);
        // The name is checked as it was given and converted only for the store; SrecdReply does
        // the reverse.
        PutText(changes, "STATION_ID", station_name::ToStored(station));
        if (!Stored(cfg, changes, "static recording")) {
            return -1;
        }
        // Runs between the commit and the message, so the cached settings are refreshed before
        // recording is told to act.
        cfg.UpdateCache();
        RTK_LOGI(
            "Static record config from webpage: mode->%d, anth->%.4f, antht->%d, duration->%d, freq->%.2f, "
            "rnxfmt->%d, kvnfmt->%d, stationid->%s",
            in.mode, static_cast<double>(in.antennaHeight), in.antennaHeightType, static_cast<int>(in.duration),
            static_cast<double>(in.rate), in.rinexFormat, in.nativeFormat, station.c_str());
        // The message carries no payload: the new settings reach the recording through the store,
        // which is why it is posted last.
        c.SendMsg(std::make_shared<CCmdMsg>(CMD_SYS, SYS_CMD_STATIC_RECD, nullptr, 0, DEVT_COMM, 0));
        return 0;
    }
    static int CasterSet(CKorvanRTK& c, CWebIntf&, std::span<const char> payload) {
        const ntripcastcfg_tag in = ReadRecord<ntripcastcfg_tag>(payload);
        const std::string mount = FieldText(in.mountPoint);
        const std::string user = FieldText(in.user);
        const std::string password = FieldText(in.password);
        CRtkCfg& cfg = *c.m_rtkCfg;
        // The two numbers are checked under their keys as well, in the text form the store keeps.
        if (!Acceptable(cfg, {NumberValue("NTRIPCAST_ON", in.open),
                              NumberValue("NTRIPCAST_PORT", in.port),
                              {"NTRIPCAST_MNTPNT", mount},
                              {"NTRIPCAST_UNAME", user},
                              {"NTRIPCAST_PASSWD", password}})) {
            return -1;
        }
        CfgChanges changes;
        changes.Put_NTRIPCAST_ON(in.open);
        changes.Put_NTRIPCAST_PORT(in.port);
        // Unlike the Wi-Fi and network link texts, these three are put without a test for empty,
        // so an empty field replaces the stored text.
        changes.Put_NTRIPCAST_MNTPNT(mount);
        changes.Put_NTRIPCAST_UNAME(user);
        changes.Put_NTRIPCAST_PASSWD(password);
        if (!Stored(cfg, changes, "NTRIP caster")) {
            return -1;
        }
        // User name and password pass through the mask before they reach the log; the mount point
        // is written as it is.
        RTK_LOGI("Ntrip caster config from webpage: on/off->%s, port->%d, mountpnt->%s, username->%s, passwd->%s",
                 in.open != 0 ? "ON" : "OFF", static_cast<int>(in.port), mount.c_str(),
                 std::string(rxlog::MaskSecret(user)).c_str(), std::string(rxlog::MaskSecret(password)).c_str());
        c.SendMsg(std::make_shared<CCmdMsg>(CMD_SYS, SYS_CMD_NTRIP_CAST, nullptr, 0, DEVT_NET, kNtripCastSource));
        return 0;
    }

    // ---- Power actions ----

    static int PowerOff(CKorvanRTK& c, CWebIntf&, std::span<const char>) {
        RTK_LOGI("Poweroff device...");
        // The argument chooses between the two power actions: false switches off, true restarts,
        // as Reboot does.
        c.powerOff(false);
        return 0;
    }
    static int Reboot(CKorvanRTK& c, CWebIntf&, std::span<const char>) {
        RTK_LOGI("Reboot device...");
        c.powerOff(true);
        return 0;
    }
    static int Reset(CKorvanRTK& c, CWebIntf&, std::span<const char>) {
        RTK_LOGI("Reset device...");
        c.sysReset(0);
        // Set once sysReset has returned, so the program is not told to end before that call is
        // through.
        c.m_runStatus = kRunStatusEndAfterReset;
        return 0;
    }

    // ---- Link parts of the device configuration ----

    // The settings of a network correction link, by link type and mode.
    struct NetLinkKeys {
        // Link type and mode together select a row; the same link has separate settings for base
        // and rover.
        int link;
        bool base;
        // Each setting appears in three forms: its key for the checks in DevcfgValues, its member
        // for reading in FillNet and its put function for StoreNet. The three must name the same
        // setting, or a value would be checked as one and stored as another.
        const char* addressKey;
        const char* portKey;
        const char* mountKey;  // the mount point's key for NTRIP, else null: only printable
        CfgText CRtkCfg::*address;
        CfgMemberOf<unsigned short> CRtkCfg::*port;
        // Null exactly where mountKey and putMount are null. Each of the three users tests only
        // its own pointer, so a new row must set all of them or none.
        CfgText CRtkCfg::*mount;  // NTRIP only
        void (CfgChanges::*putAddress)(const std::string&);
        void (CfgChanges::*putPort)(const unsigned short&);
        void (CfgChanges::*putMount)(const std::string&);
    };
    // One row for each of the three link types in each of the two modes.
    static constexpr NetLinkKeys kNetLinks[] = {
        {LINK_KCS, true, "KVNNET_BADDR", "KVNNET_BPORT", nullptr, &CRtkCfg::KVNNET_BADDR, &CRtkCfg::KVNNET_BPORT,
         nullptr, &CfgChanges::Put_KVNNET_BADDR, &CfgChanges::Put_KVNNET_BPORT, nullptr},
        {LINK_CORS, true, "CORS_BADDR", "CORS_BPORT", "CORS_BMOUNT", &CRtkCfg::CORS_BADDR, &CRtkCfg::CORS_BPORT,
         &CRtkCfg::CORS_BMOUNT, &CfgChanges::Put_CORS_BADDR, &CfgChanges::Put_CORS_BPORT, &CfgChanges::Put_CORS_BMOUNT},
        {LINK_TCP, true, "TCP_BADDR", "TCP_BPORT", nullptr, &CRtkCfg::TCP_BADDR, &CRtkCfg::TCP_BPORT, nullptr,
         &CfgChanges::Put_TCP_BADDR, &CfgChanges::Put_TCP_BPORT, nullptr},
        {LINK_KCS, false, "KVNNET_RADDR", "KVNNET_RPORT", nullptr, &CRtkCfg::KVNNET_RADDR, &CRtkCfg::KVNNET_RPORT,
         nullptr, &CfgChanges::Put_KVNNET_RADDR, &CfgChanges::Put_KVNNET_RPORT, nullptr},
        {LINK_CORS, false, "CORS_RADDR", "CORS_RPORT", "CORS_RMOUNT", &CRtkCfg::CORS_RADDR, &CRtkCfg::CORS_RPORT,
         &CRtkCfg::CORS_RMOUNT, &CfgChanges::Put_CORS_RADDR, &CfgChanges::Put_CORS_RPORT, &CfgChanges::Put_CORS_RMOUNT},
        {LINK_TCP, false, "TCP_RADDR", "TCP_RPORT", nullptr, &CRtkCfg::TCP_RADDR, &CRtkCfg::TCP_RPORT, nullptr,
         &CfgChanges::Put_TCP_RADDR, &CfgChanges::Put_TCP_RPORT, nullptr},
    };
    // A network link's server port: the low 16 bits of its field; the web
    // application leaves bytes of its own in the upper ones.
    static uint16_t ServerPort(const devcfg_tag& in) { return static_cast<uint16_t>(in.net.port & 0xFFFFU); }
    // The result points into the static table, so it stays valid and nobody has to free it.
    static const NetLinkKeys* NetKeys(int link, bool base) {
        const auto keys =
            std::ranges::find_if(kNetLinks, [&](const NetLinkKeys& k) { return k.link == link && k.base == base; });
        return keys == std::end(kNetLinks) ? nullptr : keys;
    }
    // What a device record stores that its field types do not bound: the
    // reference position, the radio's free frequency, a network link's
    // address, port and mount point (the port only with an address) and
    // the serial link's baud rate.
    static std::vector<WebValue> DevcfgValues(const devcfg_tag& in, const NetLinkKeys* net, const std::string& address,
                                              const std::string& mount) {
        const bool base = in.workMode == WORK_MODE_BASE;
        std::vector<WebValue> values;
        if (base) {
            values.push_back(NumberValue("REF_LAT", in.refLatitude));
            values.push_back(NumberValue("REF_LON", in.refLongitude));
            values.push_back(NumberValue("REF_ALT", in.refHeight));
        }
        // With a numbered channel the frequency field is not stored, so whatever it holds must not
        // refuse the record.
        if ((base || in.workMode == WORK_MODE_ROVER) && in.link == LINK_RADIO && in.radio.channel == kFreeChannel) {
            values.push_back(NumberValue(base ? "RADIO_BFREQ" : "RADIO_RFREQ", in.radio.frequency));
        }
        if (net != nullptr) {
            values.push_back({net->addressKey, address});
            // StoreNet ignores the port when the address is empty, so a port left blank is not
            // checked either.
            if (!address.empty()) {
                values.push_back(NumberValue(net->portKey, ServerPort(in)));
            }
            // For a link without a mount point an empty text stands in for the received one, which
            // StoreNet will not store.
            values.push_back({net->mountKey, net->mountKey != nullptr ? mount : ""});
        }
        if (base && in.link == LINK_UART) {
            values.push_back(NumberValue("RTKOUT_BAUD", in.serial.baud));
        }
        return values;
    }
    // Expects a zeroed net part, as DevcfgReply provides: an address or mount point that is empty
    // in the store is skipped and leaves its field at zero.
    static void FillNet(CRtkCfg& cfg, const NetLinkKeys& keys, DevcfgNet_t& net) {
        net.port = (cfg.*keys.port).load();
        if (const std::string address = (cfg.*keys.address).Get(); !address.empty()) {
            CopyText(net.address, address);
        }
        if (keys.mount != nullptr) {
            if (const std::string mount = (cfg.*keys.mount).Get(); !mount.empty()) {
                CopyText(net.mountPoint, mount);
            }
        }
    }
    // An empty address keeps the stored address and port, an empty mount
    // point the stored mount point.
    static void StoreNet(CfgChanges& changes, const NetLinkKeys& keys, const std::string& address, unsigned short port,
                         const std::string& mount) {
        if (!address.empty()) {
            (changes.*keys.putAddress)(address);
            (changes.*keys.putPort)(port);
        }
        // The put function is null for links that have no mount point, so it is tested before the
        // call through it.
        if (keys.putMount != nullptr && !mount.empty()) {
            (changes.*keys.putMount)(mount);
        }
    }

    // Chooses between the base and rover settings field by field. Without a radio driver the
    // frequency limits stay 0, and so does the frequency of a numbered channel.
    static void FillRadio(CKorvanRTK& c, bool base, DevcfgRadio_t& radio) {
        CRtkCfg& cfg = *c.m_rtkCfg;
        CRadio* driver = c.m_radio;
        radio.radioModule = static_cast<uint32_t>(c.m_radioModule.load());
        radio.protocol = static_cast<uint32_t>(base ? cfg.RADIO_BPROT : cfg.RADIO_RPROT);
        radio.airBaud = static_cast<uint32_t>(base ? cfg.RADIO_BBAUD : cfg.RADIO_RBAUD);
        const int channel = base ? cfg.RADIO_BCHAN : cfg.RADIO_RCHAN;
        radio.channel = static_cast<uint32_t>(channel);
        radio.fec = static_cast<uint32_t>(cfg.RADIO_FEC.load());
        // Power and call sign are filled for a base only; a rover's reply leaves them at zero.
        if (base) {
            radio.power = static_cast<uint32_t>(cfg.RADIO_BPOWER.load());
            cfg.GetCfg("CALLSIGN_ON", radio.callSignOn);
            if (const std::string sign = cfg.GetCfg("CALLSIGN_ID"); !sign.empty()) {
                CopyText(radio.callSign, sign);
            }
        }
        // Channel 255 shows the frequency stored for the mode; channel 3, say, shows what the
        // driver gives for 3.
        if (radio.channel == kFreeChannel) {
            radio.frequency = base ? cfg.RADIO_BFREQ : cfg.RADIO_RFREQ;
        } else if (driver != nullptr) {
            radio.frequency = driver->GetFreqByChan(channel);
        }
        if (driver != nullptr) {
            radio.minFrequency = driver->MinFreq();
            radio.maxFrequency = driver->MaxFreq();
        }
    }
    // Takes back only part of what FillRadio shows: the module, the error correction, the call
    // sign and the frequency limits are not read here.
    static void StoreRadio(CfgChanges& changes, bool base, const DevcfgRadio_t& radio) {
        const int protocol = static_cast<int>(radio.protocol);
        const int baud = static_cast<int>(radio.airBaud);
        const int channel = static_cast<int>(radio.channel);
        if (base) {
            changes.Put_RADIO_BPROT(protocol);
            changes.Put_RADIO_BBAUD(baud);
            changes.Put_RADIO_BCHAN(channel);
            // Written only for the free channel, so choosing a numbered channel keeps the stored
            // free frequency for a later return to it.
            if (radio.channel == kFreeChannel) {
                changes.Put_RADIO_BFREQ(radio.frequency);
            }
            changes.Put_RADIO_BPOWER(static_cast<int>(radio.power));
        } else {
            changes.Put_RADIO_RPROT(protocol);
            changes.Put_RADIO_RBAUD(baud);
            changes.Put_RADIO_RCHAN(channel);
            if (radio.channel == kFreeChannel) {
                changes.Put_RADIO_RFREQ(radio.frequency);
            }
        }
    }

    // Ids are matched exactly, so the order of the rows does not matter. The size in a row must be
    // that of the struct its handler passes to ReadRecord; a smaller one would let the copy run
    // past the payload.
    static constexpr Entry kTable[] = {
        {WEB_MSG_REQ_SVINFO, 0, SvInfo},
        {WEB_MSG_REQ_WIFIINFO, 0, WifiReply},
        {WEB_MSG_WIFIINFO, sizeof(wificfg_tag), WifiSet, "Update wifi config invalid param."},
        {WEB_MSG_REQ_DEVINFO, 0, DevInfo},
        {WEB_MSG_REQ_DEVCFG, 0, DevcfgReply},
        {WEB_MSG_DEVCFG, sizeof(devcfg_tag), DevcfgSet},
        {WEB_MSG_REQ_SRECDCFG, 0, SrecdReply},
        {WEB_MSG_SRECDCFG, sizeof(srecdcfg_tag), SrecdSet},
        {WEB_MSG_REQ_NTRIPCASTCFG, 0, CasterReply},
        {WEB_MSG_NTRIPCASTCFG, sizeof(ntripcastcfg_tag), CasterSet},
        {WEB_MSG_POWEROFF, 0, PowerOff},
        {WEB_MSG_REBOOT, 0, Reboot},
        {WEB_MSG_RESET, 0, Reset},
    };
};

// The id argument is not used: the message id is taken from the datagram's own header.
int CKorvanRTK::procWebCmd(int /*id*/, char* datagram, int length) {
    return WebCmdHandler::Run(*this, datagram, length);
}
