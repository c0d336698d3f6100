// Key, field-book link, wireless, cellular, radio, voice, storage and raw
// board write events.

#include <sys/time.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <mutex>

#include "config/rtk_cfg.h"
#include "controller/korvan_rtk.h"
#include "controller/not_built.h"
#include "gnss/gnss_imp.h"
#include "iobase/cmd_msg.h"
#include "logging/logger_helper.h"
#include "net/modem_adapter.h"

namespace {

// The client kind of a Wi-Fi field book in a disconnect event, and the
// close reason "closed by the peer".
constexpr int32_t kWifiClientKind = 1;
constexpr int32_t kClosedByPeer = 1;
// The raw board write's sub id.
constexpr int kRawBoardWrite = 1;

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
            m_rtkCfg->Put_STATIC_MODE(ToggledStaticMode(m_rtkCfg->STATIC_MODE));
            m_rtkCfg->Flush();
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

int CKorvanRTK::procBtCmd(int id, char* payload, int size) {
    // {server's base connection id or client kind, connection id, close
    // reason}; the serial field book sends its events without one.
    std::array<int32_t, 3> event{};
    const bool withEvent = payload != nullptr && size == static_cast<int>(sizeof(event));
    if (withEvent) {
        std::memcpy(event.data(), payload, sizeof(event));
    }
    switch (id) {
        case BT_CMD_CONNECTED: {
            postPrompt(AUDIO_PROMPT_BTCONN);
            std::lock_guard lock(m_linkLostMutex);
            if (withEvent && event[0] == CONNID_HB_WIFI) {
                m_linkLostTime = 0;
                RTK_LOGI("wifi close time set to 0, wifi connect");
            }
            break;
        }
        case BT_CMD_DISCONNECTED: {
            postPrompt(AUDIO_PROMPT_BTDISCONN);
            std::lock_guard lock(m_linkLostMutex);
            if (withEvent && event[0] == kWifiClientKind) {
                if (event[2] == kClosedByPeer) {
                    m_linkLostTime = 0;
                    RTK_LOGI("wifi close time set to 0, close by client");
                } else {
                    timeval now{};
                    gettimeofday(&now, nullptr);
                    m_linkLostTime = now.tv_sec;
                    RTK_LOGI("wifi close time = %ld", static_cast<long>(now.tv_sec));
                }
            }
            break;
        }
        default:
            break;
    }
    return 0;
}
int CKorvanRTK::procWifiCmd(int, char*, int) { RX_NOT_BUILT(-1); }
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
int CKorvanRTK::procDiskCmd(int, char*, int) { RX_NOT_BUILT(-1); }
int CKorvanRTK::procTestCmd(int id, char* payload, int size) {
    if (id == kRawBoardWrite && payload != nullptr && size >= 1) {
        if (const auto gnss = m_gnss.load()) {
            gnss->Write(payload, size);
        }
    }
    return 0;
}
