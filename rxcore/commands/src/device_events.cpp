// Key, field-book link, wireless, cellular, radio, voice, storage and raw
// board write events.

#include <sys/time.h>
#include <unistd.h>

#include <array>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "config/cfg_changes.h"
#include "config/disk_manager.h"
#include "config/rtk_cfg.h"
#include "controller/device_factory.h"
#include "controller/korvan_rtk.h"
#include "controller/panel_devices.h"
#include "controller/vision_bridge.h"
#include "controller/wifi_mode.h"
#include "fieldbook/hb_manager.h"
#include "fieldbook/hb_types.h"
#include "gnss/gnss_imp.h"
#include "gnss/static_recd.h"
#include "hostapd_conf.h"
#include "iobase/cmd_msg.h"
#include "iobase/cutil.h"
#include "iobase/program_run.h"
#include "logging/logger_helper.h"
#include "logging/sys_path.h"
#include "net/modem_adapter.h"
#include "setting_checks.h"

namespace {

// The client kind of a Wi-Fi field book in a disconnect event (the link
// manager's server kind).
constexpr int32_t kWifiClientKind = khb::HB_SERVER_WIFI;

// Whether a close ended a field book's link on its own: not one of a
// connection that never logged in as the field book (the auxiliary device
// included), not a session its own field book replaced from a new
// connection.
bool LostTheLink(int32_t reason) { return reason != khb::HB_CLOSE_NO_LOGIN && reason != khb::HB_CLOSE_REPLACED; }

// {server's base connection id or client kind, connection id, close
// reason} of a network client's event; the serial field book sends its
// events without one.
using HbEvent = std::array<int32_t, 3>;

std::optional<HbEvent> HbEventOf(const char* payload, int size) {
    HbEvent event{};
    if (payload == nullptr || size != static_cast<int>(sizeof(event))) {
        return std::nullopt;
    }
    std::memcpy(event.data(), payload, sizeof(event));
    return event;
}

// Static recording by key: off (0) turns automatic (1); automatic or manual
// (2) turns off; another value stays.
int ToggledStaticMode(int mode) {
    switch (mode) {
        case 0:
            return 1;
        case 1:
        case 2:
            return 0;
        default:
            return mode;
    }
}

constexpr int kDefaultApChannel = 40;
constexpr char kStationScript[] = "/data/misc/korvan/start_wifi_sta.sh";
constexpr char kAccessPointScript[] = "/data/misc/korvan/start_wifi_ap.sh";
constexpr char kStationConf[] = "/etc/wifi.conf";
constexpr char kHostapdConf[] = "/etc/hostapd-5G.conf";

const char* WifiModeName(int mode) {
    switch (mode) {
        case kWifiStation:
            return "STA";
        case kWifiAccessPoint:
            return "AP";
        default:
            return "OFF";
    }
}

bool IsExecutable(const std::string& path) { return access(path.c_str(), X_OK) == 0; }

// A stored station address for the start script: empty when it is not an
// IPv4 address (logged), so that nothing else reaches the script.
std::string ScriptAddress(CRtkCfg& cfg, const char* key) {
    std::string value = cfg.GetCfg(key);
    if (!value.empty() && !setting_checks::IsIPv4Address(value)) {
        RTK_LOGW("%s is not an IPv4 address, left out", key);
        value.clear();
    }
    return value;
}

// The start script's optional arguments: the static address, then the
// broadcast address and the net mask each when set.
std::vector<std::string> StaticAddressArgs(CRtkCfg& cfg) {
    const std::string address = ScriptAddress(cfg, "WIFI_ADDRSTA");
    if (address.empty()) {
        return {};
    }
    std::vector<std::string> args{address};
    for (const char* key : {"WIFI_BCASTSTA", "WIFI_MASKSTA"}) {
        if (std::string value = ScriptAddress(cfg, key); !value.empty()) {
            args.push_back(std::move(value));
        }
    }
    return args;
}

// Joins the network of the stored station settings.
void StartStation(CRtkCfg& cfg) {
    RTK_LOGI("Start WIFI STA mode...");
    std::vector<std::string> argv{rx::SysPath(kStationScript)};
    int auth = 0;
    if (cfg.GetCfg("WIFI_AUTHSTA", auth) && auth != 0) {
        int dhcp = 0;
        cfg.GetCfg("WIFI_DHCPSTA", dhcp);
        if (dhcp == 0) {
            const std::vector<std::string> args = StaticAddressArgs(cfg);
            argv.insert(argv.end(), args.begin(), args.end());
        }
        CUtil::WifiUpdatePassphrase(kStationConf, cfg.GetCfg("WIFI_SSIDSTA").c_str(),
                                    cfg.GetCfg("WIFI_PASSWDSTA").c_str());
    }
    if (IsExecutable(argv.front())) {
        rx::RunProgram(argv);
        RTK_LOGI("WIFI STA shell running...");
    }
}

// The stored access point channel: 40 when absent; false when the stored
// text is not a number.
bool StoredApChannel(CRtkCfg& cfg, int& channel) {
    const std::string text = cfg.GetCfg("WIFI_AP_CHANNEL");
    if (text.empty()) {
        channel = kDefaultApChannel;
        return true;
    }
    if (!setting_checks::IsWifiChannel(text)) {
        return false;
    }
    std::from_chars(text.data(), text.data() + text.size(), channel);
    return true;
}

// Writes the stored country and channel into the access point's
// configuration, then starts it. Stored values that other writers than
// wificfg left unchecked leave the file as it is.
void StartAccessPoint(CRtkCfg& cfg) {
    RTK_LOGI("Start WIFI AP mode...");
    const std::string script = rx::SysPath(kAccessPointScript);
    if (!IsExecutable(script)) {
        return;
    }
    const std::string country = cfg.GetCfg("WIFI_AP_COUNTRY");
    int channel = 0;
    if (!StoredApChannel(cfg, channel) || (!country.empty() && !setting_checks::IsCountryCode(country))) {
        RTK_LOGE("stored access point country or channel refused, %s left unedited", kHostapdConf);
    } else {
        hostapd_conf::EditHostapd(rx::SysPath(kHostapdConf), country, channel);
    }
    rx::RunProgram({script});
}

}  // namespace

int CKorvanRTK::procBtnCmd(int id, char* /*payload*/, int /*size*/) {
    switch (id) {
        case UI_KEY_FUNCTION:
        case UI_KEY_SELECT:
            if (const auto display = m_mainUI.load()) {
                display->SendEvent(id);
            } else if (m_hasVoice && m_voiceOn && m_audio.load()) {
                procSysCmd(SYS_CMD_VOICE_STATUS, nullptr, 0);
            }
            break;
        case UI_EVENT_POWEROFF:
            powerOff(false);
            break;
        case UI_EVENT_GNSSRESET:
            resetAndReinitGnss();
            break;
        case UI_EVENT_STATIC_RECD: {
            if (m_rtkCfg == nullptr) {
                break;
            }
            CfgChanges changes;
            changes.Put_STATIC_MODE(ToggledStaticMode(m_rtkCfg->STATIC_MODE));
            if (!m_rtkCfg->Commit(changes)) {
                RTK_LOGE("static recording key: the mode was not saved, recording stays as it is");
                break;
            }
            Cmd_t recording{CMD_SYS, SYS_CMD_STATIC_RECD, 0, 0, nullptr};
            SendCmdNB(&recording);
            break;
        }
        default:
            RTK_LOGW("unexpected key event %d.", id);
            break;
    }
    return 0;
}

int CKorvanRTK::procAudioCmd(int id, char* /*payload*/, int /*size*/) {
    if (!m_hasVoice || !m_voiceOn) {
        return 0;
    }
    if (const auto audio = m_audio.load()) {
        RTK_LOGD("Play Audio Cmd: %d", id);
        audio->Play(id);
    }
    return 0;
}

// Anyone may connect: only a field book's login clears a loss
// (fieldBookLoggedIn), and only the login of a network client is announced
// (procVersionReq), so that connections that never log in make no sound and
// leave no line. The serial client is the cable's.
bool CKorvanRTK::btEventActs(int id, const char* payload, int size) {
    const std::optional<HbEvent> event = HbEventOf(payload, size);
    switch (id) {
        case BT_CMD_CONNECTED:
            return !event;
        case BT_CMD_DISCONNECTED:
            return !event || (*event)[2] != khb::HB_CLOSE_NO_LOGIN;
        default:
            return false;
    }
}

int CKorvanRTK::procBtCmd(int id, char* payload, int size) {
    if (!btEventActs(id, payload, size)) {
        return 0;
    }
    if (id == BT_CMD_CONNECTED) {
        postPrompt(AUDIO_PROMPT_BTCONN);
        return 0;
    }
    postPrompt(AUDIO_PROMPT_BTDISCONN);
    const std::optional<HbEvent> event = HbEventOf(payload, size);
    std::lock_guard lock(m_linkLostMutex);
    if (event && (*event)[0] == kWifiClientKind && LostTheLink((*event)[2])) {
        if ((*event)[2] == khb::HB_CLOSE_BY_PEER) {
            m_linkLostTime = 0;
            RTK_LOGI("wifi close time set to 0, close by client");
        } else {
            timeval now{};
            gettimeofday(&now, nullptr);
            m_linkLostTime = now.tv_sec;
            RTK_LOGI("wifi close time = %ld", static_cast<long>(now.tv_sec));
        }
    }
    return 0;
}

void CKorvanRTK::fieldBookLoggedIn(int client) {
    const auto hbManager = m_hbManager.load();
    const auto adapter = hbManager ? hbManager->FindClient(client) : nullptr;
    if (!adapter || adapter->GetServerId() != khb::HB_SERVER_WIFI) {
        return;
    }
    std::lock_guard lock(m_linkLostMutex);
    m_linkLostTime = 0;
    RTK_LOGI("wifi close time set to 0, wifi login");
}

int CKorvanRTK::procWifiCmd(int id, char* /*payload*/, int /*size*/) {
    if (id == WIFI_CMD_RESET) {
        resetWifi();
        return 0;
    }
    if ((id != WIFI_CMD_INIT && id != WIFI_CMD_APPLY) || m_rtkCfg == nullptr) {
        return 0;
    }
    CRtkCfg& cfg = *m_rtkCfg;
    const int mode = cfg.WIFI_MODE;
    m_wifiMode = mode;
    RTK_LOGI("Config WIFI mode: %s", WifiModeName(mode));
    if (mode == kWifiStation || mode == kWifiAccessPoint) {
        mode == kWifiStation ? StartStation(cfg) : StartAccessPoint(cfg);
        if (m_outTcpCast) {
            initNetSrv();
        }
        if (m_outNtripCast) {
            initNtripCast();
        }
    } else if (mode == kWifiOff) {
        cleanupNetSrv();
        rx::RunProgram({"ifconfig", "wlan0", "down"});
    }
    return 0;
}
int CKorvanRTK::procCellCmd(int id, char* /*payload*/, int /*size*/) {
    switch (id) {
        case CELL_CMD_OPEN:
            openModem();
            RTK_LOGI("open modem...");
            break;
        case CELL_CMD_STATUS:
            if (const auto modem = m_modem.load()) {
                modem->RequestAllStatus();
            }
            break;
        case CELL_CMD_CLOSE:
            closeModem();
            RTK_LOGI("close modem...");
            break;
        default:
            break;
    }
    return 0;
}

int CKorvanRTK::procRadioCmd(int id, char* /*payload*/, int /*size*/) {
    RTK_LOGI("Radio command: %d", id);
    switch (id) {
        case RADIO_CMD_INIT:
            initRadio();
            break;
        case RADIO_CMD_INIT_IN:
            initRadioIn();
            break;
        case RADIO_CMD_INIT_OUT:
            initRadioOut();
            break;
        case RADIO_CMD_STOP:
            stopRadio();
            break;
        case RADIO_CMD_OPEN:
            openRadio();
            break;
        case RADIO_CMD_CLEANUP:
            cleanupRadio();
            break;
        default:
            break;
    }
    return 0;
}
int CKorvanRTK::procDiskCmd(int id, char* /*payload*/, int /*size*/) {
    // The display's usage figure is refreshed every third check.
    constexpr int kDisplayEvery = 3;
    // Used shares of /oem and of the USB disk at which recording stops.
    constexpr uint32_t kRecordFullUsage = 94;
    constexpr int kExtUsbFullUsage = 93;
    if (id != DISK_CMD_CHECK) {
        return 0;
    }
    CDiskStat stat;
    CDiskManager::StatisticDisk(stat);
    const auto display = m_mainUI.load();
    if (++m_diskCheckCount >= kDisplayEvery) {
        m_diskCheckCount = 0;
        if (display) {
            display->UpdateDiskUsage(static_cast<int>(stat.usage));
        }
    }
    IVisionStatics* const vision = m_factory->VisionStatics();
    const auto informVision = [vision] {
        if (vision != nullptr) {
            vision->InformRecordDiskFull();
        }
    };
    const bool visionRecording = vision != nullptr && vision->IsVcRecording();
    const bool toExtUsb = CDiskManager::IsUseExtUsb();
    if (stat.recordFree > CDiskManager::GetRecordStopThreshold() && stat.usage < kRecordFullUsage) {
        m_diskFull.store(false, std::memory_order_release);
    } else {
        RTK_LOGI("record disk full, inform vc");
        if (!toExtUsb) {
            informVision();
        }
        m_diskFull.store(true, std::memory_order_release);
        const auto recorder = m_staticRecd.load();
        if (display && ((!toExtUsb && visionRecording) || (recorder && recorder->IsOpen()))) {
            display->UpdateDiskFull();
        }
    }
    if (stat.debugFree <= 0) {
        RTK_LOGI("debug disk full, start delete");
        deleteLogDir(static_cast<long>(stat.debugFree));
    }
    if (toExtUsb && visionRecording) {
        if (!CDiskManager::IsExtusbExist()) {
            RTK_LOGE("cant find extUsb");
            informVision();
        } else if (CDiskManager::GetExtUsbUsage() > kExtUsbFullUsage) {
            informVision();
            if (display) {
                display->UpdateDiskFull();
            }
        }
    }
    return 0;
}
int CKorvanRTK::procTestCmd(int id, char* payload, int size) { return procGnssWrite(id, payload, size); }
