// The receiver's own devices: LEDs, power key, display, web channel, voice
// prompts, the GNSS board's first initialisation, static recording and the
// two resets.

#include "config/device_info_store.h"
#include "config/rtk_cfg.h"
#include "controller/korvan_rtk.h"
#include "controller/not_built.h"
#include "iobase/cmd_msg.h"
#include "logging/logger_helper.h"
#include "web/web_intf.h"

namespace {

constexpr char kInputDevice[] = "/dev/input/event0";

}  // namespace

int CKorvanRTK::initLedStat() {
    const auto deviceInfo = m_deviceInfo.load();
    RTK_LOGD("Led Set devvendor:%d", deviceInfo ? deviceInfo->DeviceVendor() : 0);
    ControllerLock lock(*this, "initLedStat");
    auto led = m_led.load();
    if (!led) {
        led = m_factory->CreateLedAdapter();
        m_led.store(led);
    }
    if (led) {
        led->AppStart();
    }
    return 0;
}

// A power key that cannot be opened stays in its slot unopened.
int CKorvanRTK::initInput() {
    m_input.store(nullptr);
    const auto input = m_factory->CreateInput(kInputDevice);
    m_input.store(input);
    if (!input || input->Open() < 0) {
        RTK_LOGE("Input device open failed.");
        return -1;
    }
    input->MsgRouter(this);
    input->SetAsync(IO_WAIT_READ, true);
    RTK_LOGD("Input device open succeed.");
    return 0;
}

int CKorvanRTK::initMainUI(int devmodel) {
    const auto deviceInfo = m_deviceInfo.load();
    CRadio* radio = m_radio;
    RTK_LOGD("initMainUI: model %d, vendor %d, device info %p, radio %p", devmodel,
             deviceInfo ? deviceInfo->DeviceVendor() : 0, static_cast<void*>(deviceInfo.get()),
             static_cast<void*>(radio));
    const std::string deviceId = deviceInfo ? deviceInfo->GetDeviceID() : std::string();
    const int language = m_rtkCfg ? m_rtkCfg->LANG_SET.load() : 0;
    const auto display = m_factory->CreateMainUI(language, devmodel);
    m_mainUI.store(display);
    if (!display) {
        return 0;
    }
    if (radio != nullptr) {
        display->UpdateRadioInfo(radio);
    }
    RTK_LOGD("CKorvanRTK::initMainUI. lang: %d, ui: %p", language, static_cast<void*>(display.get()));
    display->UpdateDeviceId(deviceId);
    display->SetGnssBoard(m_gnssBoard);
    display->UpdateCapability(true, true, true, m_hasTilt != 0, m_hasRadio != 0, m_hasVoice != 0);
    display->UpdateWifiControlledByApp(m_wifiByApp);
    display->SetMsgRouter(this);
    display->Open();
    RTK_LOGD("UI display init succeed.");
    return 0;
}

// The channel is process-wide: the release only closes it.
int CKorvanRTK::initWebIntf() {
    ControllerLock lock(*this, "initWebIntf");
    CWebIntf* web = m_factory->GetWebIntf();
    m_webIntf = web;
    if (web != nullptr) {
        web->Open();
        web->SetDevt(DEVT_WEB);
        web->SetName("WEBIF");
        web->SetAsync(IO_WAIT_READ, true);
        web->MsgRouter(this);
    }
    return 0;
}

// The power-on prompt goes to DEVT_AUDIO, which has no worker: the router
// drops it.
int CKorvanRTK::initAudioDev() {
    if (!m_hasVoice) {
        return -1;
    }
    {
        ControllerLock lock(*this, "initAudioDev");
        if (!m_audio.load()) {
            if (const auto audio = m_factory->CreateAudioDev(false)) {
                audio->Lang(m_rtkCfg ? m_rtkCfg->LANG_SET.load() : 0);
                m_audio.store(audio);
                RTK_LOGD("Audio device init OK...");
            }
        }
    }
    SendMsg(std::make_shared<CCmdMsg>(CMD_AUDIO, AUDIO_PROMPT_POWERON, nullptr, 0, DEVT_AUDIO, 0));
    return 0;
}

int CKorvanRTK::initGnss() { RX_NOT_BUILT(-1); }
int CKorvanRTK::initStaticRecd() { RX_NOT_BUILT(-1); }
int CKorvanRTK::initKorvanRtk() { RX_NOT_BUILT(-1); }
int CKorvanRTK::startStaticRecd(bool) { RX_NOT_BUILT(-1); }
void CKorvanRTK::sysReset(int) { RX_NOT_BUILT(); }
