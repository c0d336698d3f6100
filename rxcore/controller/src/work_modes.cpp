// The work modes: the switch request and the base, rover, single and idle
// switches. Every switch first stops the links of every mode, so a switch to
// the mode in force restarts its links.

#include <algorithm>
#include <cmath>
#include <iterator>

#include "config/rtk_cfg.h"
#include "controller/korvan_rtk.h"
#include "controller/work_mode_rules.h"
#include "fieldbook/hb_manager.h"
#include "gnss/gnss_imp.h"
#include "gnss/static_recd.h"
#include "iobase/cmd_msg.h"
#include "logging/logger_helper.h"
#include "net/modem_adapter.h"
#include "radio/radio.h"
#include "radio/rtk_serial.h"

using namespace work_mode;

namespace {

// The serial output's speed when none is configured.
constexpr unsigned kDefaultSerialBaud = 115200;
// The board types whose command sets take the RTK quality and VRS switches.
constexpr int kRtkQualBoards[] = {0, 2, 5, 6, 10, 11, 12};
// The board types that may carry the on-board RTK engine.
constexpr int kOnboardEngineBoards[] = {1, 8, 9};
// The engine setting that is its tilt flag.
constexpr size_t kEngineTiltParam = 4;
// RTK_QUAL's "not set" value, sent to the board as level 1.
constexpr int kRtkQualUnset = 255;
// A NEWBAT coordinate above this (in absolute value) is a kept position.
constexpr double kKeptPositionMin = 0.01;

// GetCfg writes into the by-value copy of the fallback, so the fallback survives when nothing is
// written. The fallback's type also sets the type read: pass 0.0, not 0, for a coordinate.
template <class Value>
Value CfgOr(CRtkCfg& cfg, const char* key, Value fallback) {
    cfg.GetCfg(key, fallback);
    return fallback;
}

template <size_t N>
bool OneOf(const int (&values)[N], int value) {
    for (const int candidate : values) {
        if (candidate == value) {
            return true;
        }
    }
    return false;
}

unsigned BaudOrDefault(unsigned baud) { return baud == 0 ? kDefaultSerialBaud : baud; }

// Module numbers 1 to 5 count as a fitted radio; 0, negative numbers and 6 upwards do not.
bool RadioModuleFitted(int module) { return module >= 1 && module <= 5; }

}  // namespace

int CKorvanRTK::setWorkMode(int mode) {
    RTK_LOGI("Device Mode Set to 0x%x", mode);
    // Relies on the mode sub-commands being numbered like the work modes, one higher, from base to
    // single; a new mode must keep both lists in step. A mode outside that range asks for idle and
    // is not rejected.
    const int subId = mode >= WORK_MODE_BASE && mode <= WORK_MODE_SINGLE ? mode + 1 : SYS_CMD_IDLE_MODE;
    // The switch is only requested here. The result 0 means neither that it has run nor that it
    // worked.
    SendCmdNB(std::make_shared<CCmdMsg>(CMD_SYS, subId, nullptr, 0, DEVT_GNSS, 0));
    return 0;
}

// ---- Steps shared by the switches ----

void CKorvanRTK::stopCorrectionLinks() {
    // Closes the four links without asking which is in use, so callers need not know the old mode.
    // The radio is not among them: each switch deals with it separately.
    cleanupCmccSdk();
    cleanupNtripCli();
    cleanupNtripSrv();
    cleanupRtkSerial();
}

// The received base (RTCM station messages, antenna, position) belongs to
// the old correction stream; the "#rtkdata" counts start again too.
void CKorvanRTK::forgetReceivedBase() {
    m_rtcmDecoder.Store(Rtcm_tag{});
    m_receivedBase.Store(ReceivedBase_t{});
    // Ends the dump of the old stream. setRoverMode may open a fresh one once the new link is
    // chosen.
    if (const auto hbManager = m_hbManager.load(); hbManager && hbManager->IsDump()) {
        hbManager->LogDump(false, "");
    }
    m_diffFormat = 0;
    m_diffBytes = 0;
}

void CKorvanRTK::openModemFor(bool needsCellular) {
    const auto modem = m_modem.load();
    // A missing modem and one with a negative state both ask for an open; a modem in another state
    // is left alone. The request is a command, so the modem need not be ready on return.
    if (needsCellular && (!modem || modem->GetStat() < 0)) {
        sendModemCmdMsg(CELL_CMD_OPEN);
    }
}

void CKorvanRTK::postNetLinkStart(int subId, int link) {
    // A network link does not use the radio, so one still powered is shut down before the link is
    // started.
    if (CRadio* radio = m_radio; radio != nullptr && radio->IsPowered()) {
        cleanupRadio();
    }
    // The CMCC start goes without a payload. Other starts carry the link number as the raw bytes
    // of an int, so the receiving side must read exactly that type.
    const bool withLink = subId != SYS_CMD_CMCC_START;
    SendMsg(std::make_shared<CCmdMsg>(CMD_SYS, subId, withLink ? reinterpret_cast<const char*>(&link) : nullptr,
                                      withLink ? static_cast<int>(sizeof(link)) : 0, DEVT_NET, 0));
}

// The radio of a radio link, powered; null without one (the display says so).
CRadio* CKorvanRTK::powerRadioLink() {
    CRadio* radio = m_radio;
    // The module number and the radio object are both needed. On null the callers skip the radio
    // set-up but complete the mode switch, so the device ends up in the new mode without a
    // correction link.
    if (!RadioModuleFitted(m_radioModule) || radio == nullptr) {
        if (const auto display = m_mainUI.load()) {
            display->ShowMessage("noradio", 1, 1);
        }
        return nullptr;
    }
    if (!radio->IsPowered()) {
        openRadio();
    }
    return radio;
}

void CKorvanRTK::updateTiltLed() {
    const auto tilt = m_tiltCalc.load();
    const auto led = m_led.load();
    // Without a tilt calculator the LED is left as it is, not switched off.
    if (tilt && led) {
        led->UpdateTilt(tilt->GetStat() >= 0 ? 1 : 0);
    }
}

// The board's NMEA output is on while any output wants sentences.
void CKorvanRTK::applyNmeaOut(CGnssImp& gnss) {
    if (m_outSerial || m_outHb || m_outTcpCast || m_outTcpPush) {
        // A local copy, so the board gets one consistent set of periods even if the configuration
        // is changed during the call.
        const nmeacfg_tag periods = m_nmeaCfg.Copy();
        gnss.SetNmeaOut(true, &periods);
    } else {
        gnss.SetNmeaOut(false, nullptr);
    }
}

// The masks and outputs of a rover or single board.
void CKorvanRTK::applyBoardOutputs(CGnssImp& gnss, int maskElev, int staticMode) {
    gnss.SetMaskElev(maskElev);
    gnss.SetMaskGnss(m_gnssMask);
    applyNmeaOut(gnss);
    // This sets the board's output rate for static recording. The recorder itself is started
    // separately, by startStaticRecdIfWanted.
    if (staticMode != 0) {
        gnss.SetStaticRecd(m_rtkCfg->STATIC_FREQ);
    }
}

void CKorvanRTK::startStaticRecdIfWanted(int staticMode) {
    if (staticMode == 0) {
        return;
    }
    // A recording already running is not restarted, so it carries on across a mode switch.
    // Likewise, static mode 0 starts nothing but does not stop a running recording.
    if (const auto recorder = m_staticRecd.load(); recorder && !recorder->IsStarted()) {
        startStaticRecd(true);
    }
}

void CKorvanRTK::startSerialOutput() {
    if (m_outSerial) {
        initRtkSerial(BaudOrDefault(static_cast<unsigned>(m_rtkCfg->SERIALOUT_BAUD.load())), 0);
    }
}

void CKorvanRTK::postPrompt(int prompt) {
    // Prompt 0 stands for silence, so callers can pass on the result of LinkPrompt unchecked.
    if (prompt != 0) {
        SendMsg(std::make_shared<CCmdMsg>(CMD_AUDIO, prompt, nullptr, 0, DEVT_AUDIO, 0));
    }
}

void CKorvanRTK::showWorkMode(int mode) {
    if (const auto display = m_mainUI.load()) {
        display->UpdateWorkMode(mode);
    }
}

// ---- The switches ----

int CKorvanRTK::setBaseMode() {
    // The configuration must be loaded before any switch but idle runs, as the pointer is used
    // without a test.
    CRtkCfg& cfg = *m_rtkCfg;
    m_tiltElim = 0;
    m_baseAntDelta = 0.0;
    m_rtcmScatter = CfgOr(cfg, "RTCM_SCATTER", 0);
    // The link is read once, so stopping, starting and prompting below work with the same link
    // even if the setting changes during the switch.
    const int link = static_cast<int>(cfg.BASE_LINK.load());
    const int baseFix = cfg.BASE_FIX;
    const int staticMode = cfg.STATIC_MODE;
    const int baseKeep = CfgOr(cfg, "BASE_KEEP", 0);
    const int maskElev = cfg.MASK_ELEV;
    const int rtcmCutoff = CfgOr(cfg, "RTCM_CUTOFF", 5);
    double position[3] = {cfg.REF_LAT, cfg.REF_LON, cfg.REF_ALT};
    const int format = cfg.BASE_FMT;
    const int antHeightType = cfg.ANTH_TYPE;
    const int antPosRef = cfg.ANT_POSREF;
    const double antHeight = cfg.ANT_HEIGHT;

    const auto gnss = m_gnss.load();
    if (gnss) {
        // The board is idled before its links are taken down, and set up again after the new link
        // has been started.
        gnss->SetIdleMode();
        gnss->PPPSolutionOut(0);
    }
    stopCorrectionLinks();
    stopRadio();
    forgetReceivedBase();
    // A base does not use tilt, so the calculator is closed and its LED turned off. The rover and
    // single switches send an IMU command instead.
    if (const auto tilt = m_tiltCalc.load(); tilt && tilt->GetStat() >= 0) {
        tilt->Close();
        if (const auto led = m_led.load()) {
            led->UpdateTilt(0);
        }
    }
    openModemFor(IsNetworkLink(link));

    // Stays 0 for a network link and for a radio link without a radio. The board receives it in
    // SetBaseMode.
    int level = 0;
    if (link == kLinkRadio) {
        if (CRadio* radio = powerRadioLink()) {
            initRadioOut();
            level = RadioBcastLevel(format, radio->MaxSpeed());
            radio->SetActBandWidth(level);
            // Scattering replaces the bandwidth just set with 0, while SetDataInfo and the board
            // still get the computed level.
            if (m_rtcmScatter > 0) {
                radio->SetActBandWidth(0);
            }
            radio->SetDataInfo(format, level);
            RTK_LOGE("Radio maxspeed==> %d", radio->MaxSpeed());
        }
    } else if (link == kLinkUart) {
        level = CfgOr(cfg, "RTKOUT_SPEED", 2);
        initRtkSerial(BaudOrDefault(cfg.RTKOUT_BAUD), SerialPacingSpeed(level));
        // Loaded after initRtkSerial, because stopCorrectionLinks has cleaned up the earlier port.
        // It may be null if no port came up.
        if (const auto serial = m_rtkSerial.load()) {
            serial->SetDataInfo(format, level);
        }
    } else if (IsNetworkLink(link)) {
        postNetLinkStart(SYS_CMD_INIT_NTRIP_SRV, link);
    }

    // A position kept over a battery change fixes an averaging base.
    int fixed = baseFix;
    // Applies when BASE_FIX is 0 and either the battery was changed or BASE_KEEP is set. A kept
    // 31.2, 121.5, 0.0 passes the threshold by its first value, so fixed becomes 1 and the battery
    // flag is cleared. With 0.0 three times, fixed stays 0 and the flag remains, though the
    // reference position has been overwritten.
    if ((m_changeBat || baseKeep != 0) && baseFix == 0) {
        const double kept[3] = {CfgOr(cfg, "NEWBAT_LAT", 0.0), CfgOr(cfg, "NEWBAT_LON", 0.0),
                                CfgOr(cfg, "NEWBAT_ALT", 0.0)};
        std::copy(std::begin(kept), std::end(kept), position);
        // One coordinate above the threshold is enough, since a real position can have a latitude,
        // longitude or height close to 0.
        if (std::ranges::any_of(kept, [](double value) { return std::fabs(value) > kKeptPositionMin; })) {
            m_changeBat = 0;
            fixed = 1;
        }
    }
    // Worked out after the kept position is decided, because the height depends on the final fixed
    // flag and not on BASE_FIX alone.
    const double height = BaseAntennaHeight(antHeightType, antHeight, fixed != 0);
    RTK_LOGE("Base data bcast level==> %d", level);

    // Mode and link are recorded before the board starts, so code that looks at them once base
    // data flows finds the new values.
    m_workMode = WORK_MODE_BASE;
    m_baseLink = link;
    if (gnss) {
        gnss->SetBaseMode(format, fixed, position[0], position[1], position[2], height, level, antPosRef);
        gnss->SetMaskElev(maskElev);
        gnss->SetRTCMMaskElev(rtcmCutoff);
        gnss->SetMaskGnss(m_gnssMask);
        gnss->SetBaseScatter(m_rtcmScatter);
        applyNmeaOut(*gnss);
        if (staticMode != 0) {
            gnss->SetStaticRecd(cfg.STATIC_FREQ);
        }
    }
    startStaticRecdIfWanted(staticMode);
    showWorkMode(WORK_MODE_BASE);
    // A UART base has already opened the serial port for corrections. Starting the output here
    // would initialise it again, with the output's speed and a pacing of 0.
    if (link != kLinkUart) {
        startSerialOutput();
    }
    postPrompt(AUDIO_PROMPT_BASE);
    postPrompt(LinkPrompt(link, false));
    RTK_LOGI("Set Base Mode");
    return 0;
}

int CKorvanRTK::setRoverMode() {
    CRtkCfg& cfg = *m_rtkCfg;
    m_tiltElim = 0;
    m_baseAntDelta = 0.0;
    const int corsVpx = CfgOr(cfg, "CORS_VPX", 0);
    const int link = static_cast<int>(cfg.ROVER_LINK.load());
    const int staticMode = cfg.STATIC_MODE;
    const int tiltOn = cfg.TILT_ON;
    const int maskElev = cfg.MASK_ELEV;

    const auto gnss = m_gnss.load();
    if (gnss) {
        gnss->SetIdleMode();
    }
    stopCorrectionLinks();
    stopRadio();
    forgetReceivedBase();
    const auto modem = m_modem.load();
    // The -1 in the log stands for no modem; openModemFor treats that like a negative state.
    RTK_LOGD("modem stat = %d", modem ? modem->GetStat() : -1);
    openModemFor(RoverNeedsCellular(link));

    // At most one of these branches runs. A link that fits none of them starts nothing here, and
    // the switch still completes.
    if (IsNetworkLink(link)) {
        postNetLinkStart(SYS_CMD_INIT_NTRIP_CLI, link);
    } else if (link == kLinkRadio) {
        if (powerRadioLink() != nullptr) {
            initRadioIn();
        }
    } else if (link == kLinkCmcc) {
        // The link is passed for form: postNetLinkStart leaves it out for this sub-command.
        postNetLinkStart(SYS_CMD_CMCC_START, link);
    }
    // Just these two link types have a VRS setting; for others the flag is 0 and the board is told
    // there is no VRS stream.
    const int vrs = link == kLinkCors ? cfg.CORS_RVRS.load() : link == kLinkPdaCors ? cfg.PDACORS_RVRS.load() : 0;
    if (gnss) {
        // The board gets the link number for a PPP link, or for any link when CORS_VPX is set.
        // Otherwise it gets 0, as in the other modes.
        gnss->PPPSolutionOut(IsPppLink(link) || corsVpx != 0 ? link : 0);
    }
    RTK_LOGI("Rover Setting");
    SendCmdNB(std::make_shared<CCmdMsg>(CMD_SYS, SYS_CMD_SET_IMU, nullptr, 0, DEVT_IMU, 0));
    updateTiltLed();
    if (OneOf(kOnboardEngineBoards, m_gnssBoard) && m_onboardRtk) {
        // Tilt needs both the hardware and the setting: m_hasTilt 1 with TILT_ON 0 gives 0. The
        // flag is only stored in the engine's settings here.
        m_onboardRtkCfg.params[kEngineTiltParam] = m_hasTilt != 0 && tiltOn != 0 ? 1 : 0;
    }

    m_workMode = WORK_MODE_ROVER;
    m_roverLink = link;
    if (gnss) {
        // The mode comes first, then quality, masks and outputs, the same order as in the base and
        // single switches.
        gnss->SetRoverMode();
        if (OneOf(kRtkQualBoards, m_gnssBoard)) {
            const int quality = cfg.RTK_QUAL;
            gnss->SetRtkQual(quality == kRtkQualUnset ? 1 : quality);
            gnss->UpdateStreamFromVRS(vrs != 0);
        }
        applyBoardOutputs(*gnss, maskElev, staticMode);
    }
    startStaticRecdIfWanted(staticMode);
    showWorkMode(WORK_MODE_ROVER);
    startSerialOutput();
    RTK_LOGI("Rover SendTo Blue");
    postPrompt(AUDIO_PROMPT_ROVER);
    const int linkPrompt = LinkPrompt(link, true);
    postPrompt(linkPrompt);
    // The prompt number serves to recognise the relayed link. State 2 means a field-book client is
    // connected, so no dump is opened without one.
    if (linkPrompt == AUDIO_PROMPT_PDANET && m_logDump && m_dumpNtrip) {
        // The field controller relays the corrections: its link's dump is
        // the correction dump, started afresh.
        if (const auto hbManager = m_hbManager.load(); hbManager && hbManager->GetStat() == 2) {
            // forgetReceivedBase has closed the old dump, so this matters when another was opened
            // since. It has to be closed for the new one to start afresh.
            if (hbManager->IsDump()) {
                hbManager->LogDump(false, "");
            }
            hbManager->LogDump(true, "");
        }
    }
    RTK_LOGI("Set Rover Mode");
    return 0;
}

int CKorvanRTK::setSingleMode() {
    CRtkCfg& cfg = *m_rtkCfg;
    m_tiltElim = 0;
    m_baseAntDelta = 0.0;
    const auto gnss = m_gnss.load();
    if (gnss) {
        gnss->SetIdleMode();
        gnss->PPPSolutionOut(0);
    }
    stopCorrectionLinks();
    // Queued, where the base and rover switches call stopRadio directly. Those may power the radio
    // again at once, and a late stop would hit the new link; here nothing uses the radio
    // afterwards.
    SendCmdNB(std::make_shared<CCmdMsg>(CMD_RADIO, RADIO_CMD_STOP, nullptr, 0, DEVT_RADIO, 0));
    forgetReceivedBase();
    SendCmdNB(std::make_shared<CCmdMsg>(CMD_SYS, SYS_CMD_SET_IMU, nullptr, 0, DEVT_IMU, 0));
    updateTiltLed();
    m_workMode = WORK_MODE_SINGLE;
    const int staticMode = cfg.STATIC_MODE;
    if (gnss) {
        gnss->SetSingleMode();
        applyBoardOutputs(*gnss, cfg.MASK_ELEV, staticMode);
    }
    startStaticRecdIfWanted(staticMode);
    showWorkMode(WORK_MODE_SINGLE);
    startSerialOutput();
    // The battery change is used up: a later base switch takes the kept position only if BASE_KEEP
    // is set. The rover switch leaves this flag alone.
    m_changeBat = 0;
    RTK_LOGI("Set Single Mode");
    return 0;
}

// Idle sends no voice prompt and leaves a running static recording alone.
int CKorvanRTK::setIdleMode() {
    m_tiltElim = 0;
    m_baseAntDelta = 0.0;
    if (const auto gnss = m_gnss.load()) {
        gnss->SetIdleMode();
        gnss->PPPSolutionOut(0);
    }
    // Set before the links are stopped, earlier than in the other switches, so whatever reads the
    // mode while they close already finds idle.
    m_workMode = WORK_MODE_IDLE;
    stopCorrectionLinks();
    SendCmdNB(std::make_shared<CCmdMsg>(CMD_RADIO, RADIO_CMD_CLEANUP, nullptr, 0, DEVT_RADIO, 0));
    forgetReceivedBase();
    showWorkMode(WORK_MODE_IDLE);
    // stopCorrectionLinks has closed the serial port, so it must be opened again if serial output
    // is wanted in idle too.
    startSerialOutput();
    m_changeBat = 0;
    RTK_LOGI("Set Idle Mode");
    return 0;
}
