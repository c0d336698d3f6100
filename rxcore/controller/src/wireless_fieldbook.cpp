// Wireless settings, the wireless start and reset, and the field-book
// link manager with its serial client.

#include <unistd.h>

#include <charconv>
#include <chrono>
#include <string>
#include <thread>

#include "commands/log_mask.h"
#include "config/disk_manager.h"
#include "config/rtk_cfg.h"
#include "controller/korvan_rtk.h"
#include "controller/text_field.h"
#include "controller/wifi_mode.h"
#include "fieldbook/hb_manager.h"
#include "iobase/cmd_msg.h"
#include "iobase/cutil.h"
#include "iobase/program_run.h"
#include "logging/logger_helper.h"
#include "logging/sys_path.h"

namespace {

// The m_serialMode value at which initHbAdapter also opens the serial client.
constexpr int kSerialFieldBook = 3;
constexpr unsigned kDefaultSerialBaud = 115200;

constexpr char kWifiIface[] = "wlan0";
constexpr char kBtAdapter[] = "hci0";
constexpr char kResetWifiScript[] = "/data/misc/korvan/reset_wifi.sh";
constexpr char kPeerTimeoutKey[] = "PEER_TIMEOUT";
// The pause between taking the interface down and up again in resetWifi. The calling thread sleeps
// through it.
constexpr auto kWifiDownTime = std::chrono::seconds(2);

// An empty setting leaves the field as it was. N is deduced from the array, so the copy is bounded
// by the real field size; a pointer would not compile here.
template <size_t N>
void CopyWhenSet(char (&field)[N], const std::string& text) {
    if (!text.empty()) {
        textfield::CopyBounded(field, text);
    }
}

// Text that is no IP address is passed over without a message, and the field keeps its former
// content.
template <size_t N>
void CopyWhenAddress(char (&field)[N], const std::string& text) {
    if (CUtil::IsIPAddress(text)) {
        textfield::CopyBounded(field, text);
    }
}

// The value starts at 0, so a key for which GetCfg writes nothing reads as 0.
int ReadInt(CRtkCfg& cfg, const char* key) {
    int value = 0;
    cfg.GetCfg(key, value);
    return value;
}

}  // namespace

int CKorvanRTK::initWifiConfig() {
    CRtkCfg& cfg = *m_rtkCfg;
    // The braces zero the whole record, so settings skipped by the copy helpers stay empty
    // strings. In a mode that is neither station nor access point, just the mode number is filled
    // in.
    wificfg_tag record{};
    // Read once, so the record, the log line and m_wifiMode agree even if the setting changes
    // meanwhile.
    const int mode = cfg.WIFI_MODE;
    record.mode = static_cast<uint32_t>(mode);
    RTK_LOGI("wifi mode=%d", mode);
    if (mode == kWifiStation) {
        record.auth = static_cast<uint32_t>(ReadInt(cfg, "WIFI_AUTHSTA"));
        CopyWhenSet(record.ssid, cfg.GetCfg("WIFI_SSIDSTA"));
        CopyWhenSet(record.password, cfg.GetCfg("WIFI_PASSWDSTA"));
        CopyWhenAddress(record.address, cfg.GetCfg("WIFI_ADDRSTA"));
        CopyWhenAddress(record.broadcast, cfg.GetCfg("WIFI_BCASTSTA"));
        CopyWhenAddress(record.netmask, cfg.GetCfg("WIFI_MASKSTA"));
        RTK_LOGI("wifi sta: auth=%u, ssid=%s, passwd=%s, ipaddr=%s, bcast=%s, netmask=%s", record.auth,
                 textfield::Text(record.ssid).c_str(),
                 std::string(rxlog::MaskSecret(textfield::Text(record.password))).c_str(),
                 textfield::Text(record.address).c_str(), textfield::Text(record.broadcast).c_str(),
                 textfield::Text(record.netmask).c_str());
    } else if (mode == kWifiAccessPoint) {
        record.auth = static_cast<uint32_t>(ReadInt(cfg, "WIFI_AUTHAP"));
        CopyWhenSet(record.password, cfg.GetCfg("WIFI_PASSWDAP"));
        // The access point's name comes from GetSSID and not from a setting. No addresses are
        // filled in for this mode.
        textfield::CopyBounded(record.ssid, GetSSID());
        RTK_LOGI("wifi ap: auth=%u, passwd=%s, ssid=%s", record.auth,
                 std::string(rxlog::MaskSecret(textfield::Text(record.password))).c_str(),
                 textfield::Text(record.ssid).c_str());
    }
    // The record is completed locally and then stored as a whole. m_wifiMode is what initWiFi
    // tests, so this method has to run before initWiFi.
    m_wifiCfg.Store(record);
    m_wifiMode = mode;
    return 0;
}

int CKorvanRTK::initWiFi() {
    // The start is just posted as a message. The result 0 therefore does not tell whether the
    // interface came up, nor whether a start was posted at all.
    if (m_wifiByApp != 0 && m_wifiMode != kWifiUnmanaged) {
        RTK_LOGD("send wifi init message");
        SendMsg(std::make_shared<CCmdMsg>(CMD_WIFI, WIFI_CMD_INIT, nullptr, 0, DEVT_WIFI, 0));
    }
    return 0;
}

int CKorvanRTK::initHbAdapter() {
    const auto hbManager = m_factory->CreateHbManager(CDiskManager::GetBtDumpPath());
    if (!hbManager) {
        RTK_LOGE("initHbAdapter: no field-book link manager");
        // A missing manager does not fail the start: m_hbManager is left unset, and its users here
        // test for null before each use.
        return 0;
    }
    // Set before Create, so the links have a receiver for their messages from the moment they
    // exist.
    hbManager->SetMsgRouter(this);
    // Stored before CreateSerialClient runs, because that method takes the manager from
    // m_hbManager and returns silently when it finds none.
    m_hbManager.store(hbManager);
    HbInitData init{kWifiIface, kBtAdapter, khb::kWifiServerPort, "", ""};
    if (m_rtkCfg != nullptr) {
        init.loginPrefix = m_rtkCfg->GetCfg("HB_LOGIN_PWD");
    }
    init.peerTimeout = peerTimeout();
    hbManager->Create(init);
    if (m_serialMode == kSerialFieldBook) {
        CreateSerialClient();
    }
    RTK_LOGI("initHbAdapter finish, open serial: %d", hbManager->IsClientExist(CONNID_HB_SERIAL) ? 1 : 0);
    return 0;
}

// Reads the timeout in whole seconds. An absent or empty setting gives the default silently; an
// unusable one gives the default with a warning.
std::chrono::seconds CKorvanRTK::peerTimeout() {
    const std::string text = m_rtkCfg != nullptr ? m_rtkCfg->GetCfg(kPeerTimeoutKey) : std::string();
    if (text.empty()) {
        return kDefaultPeerTimeout;
    }
    long long seconds = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), seconds);
    // The whole text must be the number. "30" gives 30 s, while "30s" stops at the "s" with end
    // short of the text's end, " 30" fails to parse and "0" is below 1, so these fall back to the
    // default. Digits too large for a long long set error.
    if (error != std::errc() || end != text.data() + text.size() || seconds < 1 ||
        seconds > kLongestPeerTimeout.count()) {
        RTK_LOGW("%s=%s is no number of seconds from 1 to %lld: %lld s used", kPeerTimeoutKey, text.c_str(),
                 static_cast<long long>(kLongestPeerTimeout.count()),
                 static_cast<long long>(kDefaultPeerTimeout.count()));
        return kDefaultPeerTimeout;
    }
    return std::chrono::seconds(seconds);
}

int CKorvanRTK::initBluetooth() { return 0; }

// The serial port itself needs no set-up on this hardware.
void CKorvanRTK::CreateSerialClient() {
    const auto hbManager = m_hbManager.load();
    if (!hbManager || m_rtkCfg == nullptr) {
        return;
    }
    const int baud = m_rtkCfg->SERIALOUT_BAUD;
    hbManager->CreateSerialClient(rx::SysPath(m_rtkCfg->USER_UART.Get()),
                                  baud == 0 ? kDefaultSerialBaud : static_cast<unsigned>(baud));
}

// The reset script runs on its own, detached: the caller does not wait for
// it and nothing is left for this process to reap.
void CKorvanRTK::resetWifi() {
    RTK_LOGI("start reup wifi");
    // Wireless clients are closed and the vision bridge is told before the interface goes down, so
    // neither has to find out from a dead link.
    if (const auto hbManager = m_hbManager.load()) {
        hbManager->CloseClientsInServer(khb::HB_SERVER_WIFI);
    }
    if (const auto vc = m_vc.load()) {
        vc->SetWifiLostMsg();
    }
    const std::string script = rx::SysPath(kResetWifiScript);
    // This test picks the method: a script that is absent or lacks the execute permission leads to
    // the ifconfig steps below, although /bin/sh would run it without that permission.
    if (access(script.c_str(), X_OK) == 0) {
        RTK_LOGI("execl reset wifi");
        const rx::DetachedStart started = rx::StartDetached({"/bin/sh", script});
        // A negative pid means no child was made, and execError means the child could not run the
        // shell. Both are logged and the method still returns, without trying ifconfig.
        if (started.pid < 0) {
            RTK_LOGE("fork failed");
        } else if (started.execError != 0) {
            RTK_LOGE("execl reset wifi failed");
        } else {
            RTK_LOGI("start reset wifi, PID: %d", static_cast<int>(started.pid));
        }
        return;
    }
    RTK_LOGE("reset wifi by system");
    // Unlike the script, these steps hold up the caller. A failed "down" does not end the
    // sequence, so "up" is tried in any case and the interface is not left down for that reason.
    if (rx::RunProgram({"ifconfig", kWifiIface, "down"}) != 0) {
        RTK_LOGE("down wifi failed");
    }
    std::this_thread::sleep_for(kWifiDownTime);
    if (rx::RunProgram({"ifconfig", kWifiIface, "up"}) != 0) {
        RTK_LOGE("up wifi failed");
    }
}
