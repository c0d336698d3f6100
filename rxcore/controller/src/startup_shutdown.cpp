// Construction, start-up, start and stop of the threads, and the two
// teardowns with the release operation of every owned object.

#include "config/device_info_store.h"
#include "controller/korvan_rtk.h"
#include "controller/self_target.h"
#include "fieldbook/hb_manager.h"
#include "gnss/gnss_imp.h"
#include "gnss/static_recd.h"
#include "iobase/base_io_monitor.h"
#include "logging/logger_helper.h"
#include "net/cmcc_sdk.h"
#include "net/net_server.h"
#include "net/ntrip_client.h"
#include "net/ntrip_server.h"
#include "net/tcp_client.h"
#include "radio/radio.h"
#include "radio/rtk_serial.h"
#include "web/web_intf.h"

namespace {

// The periods the field book gets until it asks for others: GGA 1, GSA 5,
// GSV 5, GST 3, GLL 1, RMC 1, VTG 1 and ZDA 1 second.
constexpr nmeacfg_tag kHbNmeaDefaults = {1, 5, 5, 3, 1, 1, 1, 1};

// The radio driver is a vendor singleton: it is switched to receive, closed
// and its paced transmit stopped, never deleted; a full release also powers
// the modem down.
void StopRadio(CRadio& radio, bool powerDown) {
    radio.SetRxTx(0);
    if (powerDown) {
        radio.HwDown();
    }
    radio.Close();
    radio.StopTransmit();
}

}  // namespace

CKorvanRTK::CKorvanRTK(std::unique_ptr<IDeviceFactory> factory)
    : m_factory(std::move(factory)), m_hbNmeaCfg(kHbNmeaDefaults) {
    initSatsInfo();
}

// The teardown has run before; whatever a caller left behind still goes.
// The correction service outlives the controller and calls back from
// threads of its own: first it lets go of the controller.
CKorvanRTK::~CKorvanRTK() {
    if (CCmccSdk* const cmcc = m_cmcc) {
        cmcc->MsgRouter(nullptr);
    }
    StopWorkers();
    StopSlowLanes();
    JoinWorkers();
    m_vc.store(nullptr);
    m_imuCmdSender.store(nullptr);
}

int CKorvanRTK::Init() {
    initSystem();
    initDevices();
    return 0;
}

int CKorvanRTK::initSystem() {
    InitThreadNameMap();
    initTimeManager();
    initRxcoreEnv();
    initDeviceInfo();
    initRtkConfig();
    CTcpClient::RefuseTargets(&self_target::IsSelfTargetNow);
    initSQLite();
    initDevInfo();
    initSatsInfo();
    initBtConfig();
    initWifiConfig();
    initEnetConfig();
    initRadioConfig();
    return 0;
}

// Commands posted here wait in the command queue and run in posting order
// once Start creates "CmdProc".
int CKorvanRTK::initDevices() {
    initLedStat();
    initInput();
    initImuDevice();
    StartPhg();
    initGnss();
    initBubbleStat();
    initTiltCalc();
    initRadio();
    initStaticRecd();
    initWiFi();
    initHbAdapter();
    setWorkMode(m_workMode);
    if (const auto vc = m_vc.load()) {
        vc->InitCamera();
    }
    initModem();
    initDataOut();
    RTK_LOGD("initDevices finish!");
    return 0;
}

int CKorvanRTK::Start(int daemon) {
    m_daemon = daemon;
    StartWorkers();
    return 0;
}

int CKorvanRTK::Stop() {
    StopWorkers();
    // A download, look-up or link start under way is interrupted, not
    // waited for.
    StopSlowLanes();
    // A board command waiting for its answer (a silent board can hold the
    // command thread for minutes) gives up, so the command thread can end;
    // a board initialisation under way tells its new board itself.
    m_stopping = true;
    if (const auto gnss = m_gnss.load()) {
        gnss->StopSend(true);
    }
    CBaseIoMonitor* monitor = CBaseIoMonitor::instance();
    monitor->stopThread();
    if (const auto vc = m_vc.load()) {
        vc->StopCamera();
    }
    monitor->joinThread();
    JoinWorkers();
    RTK_LOGD("CKorvanRTK::Stop finish");
    return 0;
}

void CKorvanRTK::StopSlowLanes() {
    m_lookups.Stop();
    m_tableFetches.Stop();
    m_upgrades.Stop();
    m_linkStarts.Stop();
}

int CKorvanRTK::CleanupDevices() { return cleanupDevices(); }

int CKorvanRTK::cleanupDevices() {
    Teardown(false);
    return 0;
}

int CKorvanRTK::CleanupAllDevices() {
    Teardown(true);
    return 0;
}

int CKorvanRTK::CleanupDisplay() { return cleanupMainUI(); }

// The release order of both teardowns; the display goes right after the
// board when it goes at all. The NTRIP caster goes with the TCP cast server.
void CKorvanRTK::Teardown(bool withDisplay) {
    cleanupGnss();
    if (withDisplay) {
        cleanupMainUI();
    }
    cleanupNetSrv();
    cleanupNtripCast();
    cleanupNetPush();
    cleanupNtripCli();
    cleanupNtripSrv();
    cleanupCmccSdk();
    cleanupModem(false);
    cleanupRadio();
    cleanupAudioDev();
    cleanupRtkSerial();
    cleanupStaticRecd();
    cleanupDeviceInfo();
    cleanupWebIntf();
    cleanupInput();
    cleanupLedStat();
    cleanupBubble();
    cleanupTiltCalc();
    cleanupImuDevice();
    cleanupBluetooth();
    cleanupCamera();
    StopPhg();
}

// ---- Release operations: each closes its object under the controller
// mutex and drops the controller's reference; a user still holding one
// finishes with it, and the object goes with the last reference.

int CKorvanRTK::cleanupGnss() {
    Release(m_gnss, "cleanupGnss");
    return 0;
}

int CKorvanRTK::cleanupNetSrv() {
    Release(m_tcpCast, "cleanupNetSrv", [](CNetServer& server) { server.Close(); });
    return 0;
}

int CKorvanRTK::cleanupNtripCast() {
    Release(m_ntripCaster, "cleanupNtripCast", [](CNetServer& server) { server.Close(); });
    return 0;
}

int CKorvanRTK::cleanupNetPush() {
    Release(m_netPush, "cleanupNetPush", [](CNtripClient& client) { client.Disconnect(); });
    return 0;
}

int CKorvanRTK::cleanupNtripCli() {
    Release(m_ntripClient, "cleanupNtripCli", [](CNtripClient& client) { client.Disconnect(); });
    return 0;
}

int CKorvanRTK::cleanupNtripSrv() {
    Release(m_ntripServer, "cleanupNtripSrv", [](CNtripServer& server) { server.Disconnect(); });
    return 0;
}

// The wrapper is process-wide: its session stops, the wrapper stays.
int CKorvanRTK::cleanupCmccSdk() {
    ControllerLock lock(*this, "cleanupCmccSdk");
    if (CCmccSdk* cmcc = m_cmcc; cmcc != nullptr && cmcc->IsStart()) {
        cmcc->Stop();
    }
    return 0;
}

int CKorvanRTK::cleanupModem(bool /*keep*/) {
    m_modem.store(nullptr);
    RTK_LOGT("cleanupModem end");
    return 0;
}

int CKorvanRTK::cleanupRadio() {
    ControllerLock lock(*this, "cleanupRadio");
    if (CRadio* radio = m_radio; radio != nullptr) {
        StopRadio(*radio, true);
    }
    return 0;
}

int CKorvanRTK::stopRadio() {
    ControllerLock lock(*this, "stopRadio");
    if (CRadio* radio = m_radio; radio != nullptr) {
        StopRadio(*radio, false);
    }
    return 0;
}

int CKorvanRTK::cleanupAudioDev() {
    if (!m_hasVoice) {
        return -1;
    }
    Release(m_audio, "cleanupAudioDev");
    return 0;
}

int CKorvanRTK::cleanupRtkSerial() {
    Release(m_rtkSerial, "cleanupRtkSerial", [](CRtkSerial& serial) {
        serial.HwDown();
        serial.StopTransmit();
    });
    return 0;
}

// An open recording is finished (RINEX header, antenna record) before the
// recorder goes.
int CKorvanRTK::cleanupStaticRecd() {
    Release(m_staticRecd, "cleanupStaticRecd", [](CStaticRecd& recorder) {
        if (recorder.IsOpen()) {
            recorder.Stop();
        }
    });
    return 0;
}

int CKorvanRTK::cleanupDeviceInfo() {
    Release(m_deviceInfo, "cleanupDeviceInfo");
    return 0;
}

// The web channel is a process-wide object: closed, never deleted.
int CKorvanRTK::cleanupWebIntf() {
    ControllerLock lock(*this, "cleanupWebIntf");
    if (CWebIntf* web = m_webIntf; web != nullptr && web->IsOpen()) {
        web->Close();
    }
    return 0;
}

int CKorvanRTK::cleanupInput() {
    Release(m_input, "cleanupInput", [](CBaseIo& input) { input.Close(); });
    return 0;
}

int CKorvanRTK::cleanupLedStat() {
    Release(m_led, "cleanupLedStat");
    return 0;
}

int CKorvanRTK::cleanupBubble() {
    Release(m_bubble, "cleanupBubble");
    return 0;
}

// The algorithm library calls back from threads of its own: detaching the
// router waits for a callback still posting, and none reaches the
// controller afterwards.
int CKorvanRTK::cleanupTiltCalc() {
    Release(m_tiltCalc, "cleanupTiltCalc", [this](ITiltCalc& tilt) {
        if (tilt.GetStat() >= 0) {
            tilt.Close();
        }
        tilt.SetMsgRouter(nullptr);
        if (const auto led = m_led.load()) {
            led->UpdateTilt(0);
        }
        RTK_LOGI("CTiltCalc::ReleaseInst. _imumod: %d", m_imuModule.load());
    });
    return 0;
}

int CKorvanRTK::cleanupImuDevice() {
    Release(m_imuDev, "cleanupImuDevice", [this](IImuDevice& device) {
        m_imuCmdSender.store(nullptr);
        device.Close();
    });
    return 0;
}

// With the external serial port serving the field book (serial mode 3) the
// port would be powered down here; it has no power line on this receiver
// (the serial output's HwDown does nothing), so the field-book links' own
// release is all there is.
int CKorvanRTK::cleanupBluetooth() {
    Release(m_hbManager, "cleanupBluetooth");
    return 0;
}

int CKorvanRTK::cleanupMainUI() {
    Release(m_mainUI, "cleanupMainUI", [](IMainUI& display) { display.Close(); });
    return 0;
}

int CKorvanRTK::cleanupCamera() {
    RTK_LOGI("cleanupCamera.");
    m_vc.store(nullptr);
    return 0;
}

int CKorvanRTK::cleanupKorvanRtk() { return 0; }
