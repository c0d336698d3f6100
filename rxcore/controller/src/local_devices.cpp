// The receiver's own devices: LEDs, power key, display, web channel, voice
// prompts, the GNSS board's first initialisation, static recording and the
// two resets.

#include <sys/time.h>

#include <algorithm>
#include <cstdlib>
#include <thread>

#include "commands/station_name.h"
#include "config/device_info_store.h"
#include "config/disk_manager.h"
#include "config/rtk_cfg.h"
#include "controller/korvan_rtk.h"
#include "controller/work_mode_rules.h"
#include "fieldbook/hb_manager.h"
#include "gnss/gnss_imp.h"
#include "gnss/static_recd.h"
#include "iobase/cmd_msg.h"
#include "iobase/str_parser.h"
#include "logging/logger_helper.h"
#include "panel/led_interface.h"
#include "static_start.h"
#include "web/web_intf.h"

namespace {

constexpr char kInputDevice[] = "/dev/input/event0";
constexpr int kStaticModeManual = 2;
constexpr int kAntennaReferencePoint = 2;
// CHbManager::GetStat while a field-book client is connected.
constexpr int kFieldBookConnected = 2;
constexpr int kResetGnss = 1;
constexpr int kResetAll = 0;

// The recorder's receiver type codes by board type; other boards take
// kOtherReceiverCode.
struct ReceiverCode {
    int board;
    int code;
};
constexpr ReceiverCode kReceiverCodes[] = {{1, 6}, {8, 6}, {9, 6}, {2, 5}, {5, 5}, {6, 5}};
constexpr int kOtherReceiverCode = 9;

// The engine settings of an on-board engine, in the engine's own order.
constexpr int32_t kOnboardRtkParams[12] = {1, 1, 1, 1, 0, 1, 1000, 1000, 1000, 1000, 100, 1000};

// Only these three boards get engine settings in initKorvanRtk; they are also the boards with
// receiver code 6.
bool HasOnboardEngine(int board) { return board == 1 || board == 8 || board == 9; }

// Wall-clock time in whole seconds, the microseconds dropped, so it moves when the system clock is
// set.
int64_t NowSeconds() {
    timeval now{};
    gettimeofday(&now, nullptr);
    return now.tv_sec;
}

}  // namespace

// Board 8 gives 6, board 5 gives 5, and a board without a row, such as 3, gives 9.
int StaticReceiverCode(int board) {
    const auto* row = std::ranges::find(kReceiverCodes, board, &ReceiverCode::board);
    return row != std::end(kReceiverCodes) ? row->code : kOtherReceiverCode;
}

// The measured height is first reduced according to its type. Only a height given for the antenna
// reference point is returned as it is; any other reference adds the phase centre offset.
double StaticAntennaHeight(int heightType, int positionRef, double measured) {
    const double height = work_mode::BaseAntennaHeight(heightType, measured, true);
    return positionRef == kAntennaReferencePoint ? height : height + work_mode::kPhaseCentreOffset;
}

StaticStartArgs ReadStaticStartArgs(CRtkCfg& cfg, int board, const std::string& deviceId) {
    StaticStartArgs args;
    args.formats = cfg.STATIC_KVNFMT | cfg.STATIC_RNXFMT;
    // The stored text is a decimal number of minutes: "90" gives 5400 seconds, and text that does
    // not begin with a number gives 0.
    args.durationSeconds = static_cast<long>(std::strtoul(cfg.RECORD_TIME.Get().c_str(), nullptr, 10) * 60);
    args.antennaRef = cfg.ANT_POSREF;
    // antennaRef must be set before this line, as the height depends on it.
    args.antennaHeight = StaticAntennaHeight(cfg.ANTH_TYPE, args.antennaRef, cfg.ANT_HEIGHT);
    args.interval = cfg.STATIC_FREQ;
    args.receiverCode = StaticReceiverCode(board);
    args.stationId = station_name::FromStored(cfg.STATION_ID.Get());
    // A recording needs a station name, so the device id stands in when the stored one comes out
    // empty.
    if (args.stationId.empty()) {
        args.stationId = deviceId;
    }
    return args;
}

int CKorvanRTK::initLedStat() {
    const auto deviceInfo = m_deviceInfo.load();
    RTK_LOGD("Led Set devvendor:%d", deviceInfo ? deviceInfo->DeviceVendor() : 0);
    // Looking and creating under one lock keeps two callers from making two adapters. AppStart
    // runs on every call, also for an adapter that was already there.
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
    // The slot lets go of an earlier key before another is created for the same input device.
    m_input.store(nullptr);
    const auto input = m_factory->CreateInput(kInputDevice);
    m_input.store(input);
    if (!input || input->Open() < 0) {
        RTK_LOGE("Input device open failed.");
        return -1;
    }
    // The router is set before asynchronous reading begins, so that no key event arrives without a
    // destination.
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
    // A device without a display is no error: the empty slot is kept and the start goes on with 0.
    if (!display) {
        return 0;
    }
    if (radio != nullptr) {
        display->UpdateRadioInfo(radio);
    }
    RTK_LOGD("CKorvanRTK::initMainUI. lang: %d, ui: %p", language, static_cast<void*>(display.get()));
    // The display learns the id, board, capabilities and router before Open, so that it starts
    // with the right contents. The capabilities come from initDeviceInfo, which must have run
    // first.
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
    // A null channel is stored as well, so m_webIntf always mirrors what the factory gave.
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
                // The language is set before the device is stored, so that whoever loads the slot
                // finds it already set. An existing device is left alone.
                audio->Lang(m_rtkCfg ? m_rtkCfg->LANG_SET.load() : 0);
                m_audio.store(audio);
                RTK_LOGD("Audio device init OK...");
            }
        }
    }
    SendMsg(std::make_shared<CCmdMsg>(CMD_AUDIO, AUDIO_PROMPT_POWERON, nullptr, 0, DEVT_AUDIO, 0));
    return 0;
}

// The command thread initialises the board later.
int CKorvanRTK::initGnss() {
    SendCmdNB(std::make_shared<CCmdMsg>(CMD_SYS, SYS_CMD_INIT_GNSS, nullptr, 0, DEVT_GNSS, 0));
    RTK_LOGD("init GNSS");
    return 0;
}

// A manual recording does not survive a restart; an automatic one does.
int CKorvanRTK::initStaticRecd() {
    int mode = m_rtkCfg->STATIC_MODE;
    // A stored manual mode is written back as 0 and flushed at once, so that the next start does
    // not find it again. Other modes stay untouched.
    if (mode == kStaticModeManual) {
        mode = 0;
        m_rtkCfg->Put_STATIC_MODE(mode);
        m_rtkCfg->Flush();
    }
    {
        ControllerLock lock(*this, "initStaticRecd");
        if (!m_staticRecd.load()) {
            m_staticRecd.store(m_factory->CreateStaticRecd());
        }
    }
    RTK_LOGI("Static Mode: 0x%x", mode);
    return 0;
}

// Fills the engine settings only; no engine is started here.
int CKorvanRTK::initKorvanRtk() {
    // Both the flag and a fitting board are needed; otherwise the settings keep their earlier
    // contents.
    if (m_onboardRtk && HasOnboardEngine(m_gnssBoard)) {
        std::ranges::copy(kOnboardRtkParams, m_onboardRtkCfg.params);
        m_onboardRtkCfg.nmeaCallback = &CKorvanRTK::ZentaRtkNmeaCallback;
        m_onboardRtkCfg.logbCallback = &CKorvanRTK::ZentaRtkLogbCallback;
        m_onboardRtkCfg.debugCallback = &CKorvanRTK::ZentaRtkDebugCallback;
        // The callbacks get back to the controller through this pointer, so the controller must
        // outlive any engine run with these settings.
        m_onboardRtkCfg.context = this;
        RTK_LOGD("init UB RTK");
    }
    RTK_LOGD("init  RTK");
    return 0;
}

// Never takes the controller mutex: the full factory reset calls it with
// the mutex held. The recorder mutex keeps a start from the command thread
// and a stop from the GNSS data path apart.
int CKorvanRTK::startStaticRecd(bool start) {
    if (const auto led = m_led.load()) {
        led->UpdateSRecd(0);
    }
    // Each helper takes the recorder mutex and releases it on return, so the display and the field
    // books are told without it held.
    const int result = start ? startRecording() : stopRecording();
    if (const auto display = m_mainUI.load()) {
        display->UpdateStatic(start);
        display->UpdateRecdTime(0);
    }
    reportStaticRecording(start);
    return result;
}

int CKorvanRTK::startRecording() {
    std::lock_guard lock(m_srecdMutex);
    const auto recorder = m_staticRecd.load();
    if (!recorder) {
        return 0;
    }
    const auto deviceInfo = m_deviceInfo.load();
    const std::string deviceId = deviceInfo ? deviceInfo->GetDeviceID() : std::string();
    // The settings are read afresh on each start, so a change made since the last recording takes
    // effect here.
    const StaticStartArgs args = ReadStaticStartArgs(*m_rtkCfg, m_gnssBoard, deviceId);
    // A running recording is ended first, so a second start replaces it. The recorder is stopped
    // directly because stopRecording would lock m_srecdMutex again.
    if (recorder->IsStarted()) {
        recorder->Stop();
        RTK_LOGI("Stop static data recording...");
    }
    // The height goes in the first place; the other two offsets are zero.
    const double antenna[3] = {args.antennaHeight, 0.0, 0.0};
    const int result = recorder->Start(args.formats, args.durationSeconds, antenna, args.interval, args.receiverCode,
                                       deviceId, args.stationId, args.antennaRef, "", "");
    if (result < 0) {
        RTK_LOGI("Start static data recording failed...");
    } else {
        RTK_LOGI("Start static data recording...");
    }
    m_srecdLedCnt = 0;
    m_srecdStartTime = NowSeconds();
    return result;
}

int CKorvanRTK::stopRecording() {
    std::lock_guard lock(m_srecdMutex);
    const auto recorder = m_staticRecd.load();
    // With no recorder, or none running, a stop changes nothing and still gives 0, so it may be
    // repeated.
    if (recorder && recorder->IsStarted()) {
        m_srecdStartTime = 0;
        recorder->Stop();
        RTK_LOGI("Stop static data recording...");
    }
    return 0;
}

// The static configuration (the stored mode on a start, off on a stop) and
// the elevation cut-off go to every logged-in field book.
void CKorvanRTK::reportStaticRecording(bool start) {
    const auto hbManager = m_hbManager.load();
    if (!hbManager || hbManager->GetStat() != kFieldBookConnected) {
        return;
    }
    CStrParser line;
    // The 9 is the length of "staticcfg".
    line.ParseString("staticcfg", 9, ",");
    procStaticReq(line, HB_CONNID_AUTHED, start ? -1 : 0);
    // The parser is used again, so it is emptied first: the cut-off request must not see the
    // fields of the static one.
    line.Clear();
    procEcutoffReq(line, HB_CONNID_AUTHED);
}

// Kind 1 resets the GNSS board alone and kind 0 the whole receiver, so a zero must be passed on
// purpose. Any other kind is only logged.
void CKorvanRTK::sysReset(int kind) {
    RTK_LOGI("System Reset:%d!!!", kind);
    if (kind == kResetGnss) {
        resetGnssBoard();
    } else if (kind == kResetAll) {
        resetAll();
    }
}

void CKorvanRTK::resetGnssBoard() {
    // The lock is held through the wait as well, so whoever needs the controller mutex is kept out
    // until the board has had its time to restart.
    ControllerLock lock(*this, "sysReset");
    if (const auto display = m_mainUI.load()) {
        display->SendEvent(UI_EVENT_GNSSRESET);
    }
    // A board in a negative state is passed over here, whereas the full reset below resets
    // whatever board is in the slot.
    if (const auto gnss = m_gnss.load(); gnss && gnss->GetStat() >= 0) {
        gnss->FactoryReset();
        std::this_thread::sleep_for(m_gnssInitTimings.resetWait);
    }
}

// The links go first, then everything else under the controller mutex; the
// caller ends the program.
void CKorvanRTK::resetAll() {
    cleanupNtripCli();
    cleanupNtripSrv();
    cleanupRadio();
    cleanupRtkSerial();
    ControllerLock lock(*this, "sysReset");
    const auto led = m_led.load();
    // Only a tilt calculation with a non-negative state is closed, and the LED is cleared only
    // along with it.
    if (const auto tilt = m_tiltCalc.load(); tilt && tilt->GetStat() >= 0) {
        tilt->Close();
        if (led) {
            led->UpdateTilt(0);
        }
    }
    // This runs with the controller mutex held, which startStaticRecd allows for. The recording
    // ends before the disk manager's reset below, so no recorder is still writing then.
    if (const auto recorder = m_staticRecd.load(); recorder && recorder->IsOpen()) {
        startStaticRecd(false);
    }
    if (led) {
        led->AppStop();
    }
    if (const auto display = m_mainUI.load()) {
        display->SendEvent(UI_EVENT_FACTORYRST);
    }
    if (const auto gnss = m_gnss.load()) {
        gnss->FactoryReset();
        std::this_thread::sleep_for(m_gnssInitTimings.resetWait);
    }
    CDiskManager::factoryReset();
    m_rtkCfg->Reset();
}
