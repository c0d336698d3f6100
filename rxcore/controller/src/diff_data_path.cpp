// The differential data path: corrections into the board as a rover, out
// over the links as a base, and the gate of the raw recording.

#include <ctime>
#include <optional>

#include "board_output.h"
#include "config/rtk_cfg.h"
#include "controller/korvan_rtk.h"
#include "fieldbook/hb_manager.h"
#include "gnss/gnss_imp.h"
#include "gnss/static_recd.h"
#include "iobase/cutil.h"
#include "iobase/data_msg.h"
#include "logging/logger_helper.h"
#include "net/net_server.h"
#include "net/ntrip_server.h"
#include "radio/radio.h"
#include "radio/rtk_serial.h"

namespace {

constexpr unsigned char kRtcm3Preamble = 0xD3;
constexpr int kRtcm3HeaderBits = 24;
constexpr int kRtcm3NumberBits = 12;
// Bytes that hold the preamble, the length and the message number.
constexpr int kRtcm3NumberBytes = 5;

// The coordinate-transformation messages.
constexpr int kTransFirst = 1021;
constexpr int kTransLast = 1027;
constexpr int kStationAntenna = 1006;
constexpr int kAntennaDescriptor = 1033;
// Records of lower validity after which the lower validity is taken.
constexpr int kLowerValidityLimit = 5;

// ROVER_LINK above this is one of the PPP service links.
constexpr int kLastRtkRoverLink = 12;
constexpr int kPppFormat = 14;

constexpr int kNtripStreaming = 5;
constexpr int kServerHasClients = 2;
constexpr int kPacedSerialBaseLink = 4;
constexpr int kAllClients = 0;

// The first logs after a recording starts are not recorded.
constexpr int64_t kRecordingSettleSeconds = 4;
// Seconds the static-recording LED stays lit after a write.
constexpr int kSrecdLedHold = 30;
constexpr int kSrecdLedRefresh = 5;
constexpr int kStaticAuto = 1;

// The message number of an RTCM 3 frame; 0 for anything else.
int Rtcm3Number(const CDataMsg& msg) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(msg.GetBuff());
    if (msg._dataType != DATA_TYPE_RTCM3 || bytes == nullptr || msg.Size() < kRtcm3NumberBytes ||
        bytes[0] != kRtcm3Preamble) {
        return 0;
    }
    return static_cast<int>(CUtil::GetBitu(bytes, kRtcm3HeaderBits, kRtcm3NumberBits));
}

// Frames parsed off the board's data port carry the board as destination.
bool FromBoard(const CDataMsg& msg) { return msg.MsgDst() == DEVT_GNSS; }

}  // namespace

int CKorvanRTK::procDiffData(std::shared_ptr<CDataMsg> msg) {
    if (!msg || msg->GetBuff() == nullptr || msg->Size() < 1 || !m_gnss.load()) {
        return 0;
    }
    if (m_workMode == WORK_MODE_ROVER) {
        // The board's data port parser posts the board's own RTCM here too
        // (its base output, its observation messages): a rover feeds the
        // board only what its correction link brought, never the board's
        // own frames back into it.
        if (!FromBoard(*msg)) {
            diffIntoBoard(msg);
        }
    } else if (m_workMode == WORK_MODE_BASE) {
        diffOutOfBase(msg);
    }
    return 0;
}

void CKorvanRTK::countDiff(int length) {
    m_diffBytes += static_cast<uint64_t>(length);
    ++m_diffCount;
}

void CKorvanRTK::diffIntoBoard(const std::shared_ptr<CDataMsg>& msg) {
    const int number = Rtcm3Number(*msg);
    const bool unicore = boardout::UnicoreFamily(m_gnssBoard);
    if (number >= kTransFirst && number <= kTransLast) {
        decodeTransformation(number, msg->GetBuff());
    } else if (unicore && number == kStationAntenna) {
        decodeStationAntenna(*msg);
    } else if (unicore && number == kAntennaDescriptor) {
        decodeAntennaDescriptor(*msg);
    }
    if (!(unicore && m_onboardRtk)) {
        if (const auto gnss = m_gnss.load()) {
            gnss->SendData(msg->GetBuff(), msg->Size(), msg->LinePasses());
        }
    }
    m_diffFormat = m_roverLink > kLastRtkRoverLink ? kPppFormat : msg->_dataType;
    countDiff(msg->Size());
}

void CKorvanRTK::decodeTransformation(int number, const char* frame) {
    const RtcmTransParam_tag trans = m_rtcmDecoder.Update([&](Rtcm_tag& rtcm) {
        CUtil::Rtcm3Decode(number, frame, &rtcm);
        return rtcm.trans;
    });
    if (trans.gridValid) {
        updateRtcmOffsetParam(&trans, HB_CONNID_AUTHED);
    }
    const int validity = static_cast<int>(trans.validFlags);
    const bool report = m_transReport.Update([&](TransReportState& state) {
        if (validity >= state.tran_valid) {
            state.tran_valid = validity;
            state.counter = 0;
            return true;
        }
        if (++state.counter >= kLowerValidityLimit) {
            state.tran_valid = validity;
            state.counter = 0;
        }
        return false;
    });
    if (report) {
        updateRtcmTransParam(&trans, HB_CONNID_AUTHED);
    }
}

std::optional<Rtcm_tag> CKorvanRTK::decodeStation(int number, const char* frame) {
    Rtcm_tag station{};
    const int decoded = m_rtcmDecoder.Update([&](Rtcm_tag& rtcm) {
        const int result = CUtil::Rtcm3Decode(number, frame, &rtcm);
        station = rtcm;
        return result;
    });
    return decoded > 0 ? std::optional(station) : std::nullopt;
}

void CKorvanRTK::decodeStationAntenna(const CDataMsg& frame) {
    const auto station = decodeStation(kStationAntenna, frame.GetBuff());
    if (!station) {
        return;
    }
    if (frame.LinePasses()) {
        RTK_LOGD("[BaseAnt]: ID->%d, X->%.4lf, Y->%.4lf, Z->%.4lf, Anth->%.4f", static_cast<int>(station->staId),
                 station->refPos[0], station->refPos[1], station->refPos[2], static_cast<double>(station->antHeight));
    }
    m_receivedBase.Update([&](ReceivedBase_t& base) { base.antHeight = station->antHeight; });
    updateBaseAntenna(HB_CONNID_AUTHED, &frame);
}

void CKorvanRTK::decodeAntennaDescriptor(const CDataMsg& frame) {
    const auto station = decodeStation(kAntennaDescriptor, frame.GetBuff());
    if (!station) {
        return;
    }
    if (frame.LinePasses()) {
        RTK_LOGD("[BaseAntDel]:  X->%.4lf, Y->%.4lf, Z->%.4lf", static_cast<double>(station->antPco[0]),
                 static_cast<double>(station->antPco[1]), static_cast<double>(station->antPco[2]));
    }
    m_baseAntDelta = static_cast<double>(station->antPco[2]);
}

void CKorvanRTK::diffOutOfBase(std::shared_ptr<CDataMsg>& msg) {
    const char* bytes = msg->GetBuff();
    const int length = msg->Size();
    const bool diffOut = (m_outMask & LOGOUT_DIFF) != 0;

    if (CRadio* radio = m_radio; radio != nullptr) {
        radio->SendDataMsg(msg);
        countDiff(length);
    }
    if (const auto server = m_ntripServer.load(); server && server->GetStat() == kNtripStreaming) {
        server->UpdateData(bytes, length);
        countDiff(length);
    }
    if (const auto hb = m_hbManager.load()) {
        if (hb->GetStat() == kServerHasClients) {
            hb->WriteClient(bytes, length, HB_CONNID_AUTHED, 0);
        }
        countDiff(length);
    }
    if (const auto serial = m_rtkSerial.load()) {
        if (m_baseLink == kPacedSerialBaseLink) {
            serial->SendDataMsg(msg);
            countDiff(length);
        } else if (m_outSerial && diffOut) {
            serial->Write(bytes, length);
        }
    }
    if (const auto cast = m_tcpCast.load(); m_outTcpCast && diffOut && cast && cast->GetStat() == kServerHasClients) {
        cast->WriteClient(bytes, length, kAllClients);
    }
    if (const auto caster = m_ntripCaster.load(); m_outNtripCast && caster && caster->GetStat() == kServerHasClients) {
        caster->WriteClient(bytes, length, HB_CONNID_AUTHED);
    }
}

int CKorvanRTK::inputStaticData(const char* data, int length) {
    if (data == nullptr || length < 1) {
        return -1;
    }
    const auto recorder = m_staticRecd.load();
    if (!recorder || !recorder->IsStarted()) {
        return 0;
    }
    const int64_t started = m_srecdStartTime;
    if (started == 0 || static_cast<int64_t>(time(nullptr)) - started <= kRecordingSettleSeconds) {
        return 0;
    }
    if (m_diskFull) {
        RTK_LOGD("inputStaticData: stop static because of disk full");
        startStaticRecd(false);
        storeStaticMode(0);
        return 0;
    }
    if (const auto led = m_led.load(); led && m_srecdLedCnt <= kSrecdLedRefresh) {
        m_srecdLedCnt = kSrecdLedHold;
        led->UpdateSRecd(1);
    }
    // A command may stop the recording after the check above: its write is
    // refused, and there is nothing left to stop or report.
    if (recorder->Write(data, length) >= 1 || !recorder->IsStarted()) {
        return 0;
    }
    RTK_LOGI("inputStaticData: stop static because of write fail");
    startStaticRecd(false);
    if (static_cast<int>(m_rtkCfg->STATIC_MODE) == kStaticAuto) {
        RTK_LOGI("inputStaticData: start static because of auto set");
        startStaticRecd(true);
        if (const auto restarted = m_staticRecd.load(); restarted && restarted->IsStarted()) {
            restarted->Write(data, length);
        }
        return 0;
    }
    stopBoardStaticLogs();
    storeStaticMode(0);
    return 0;
}

void CKorvanRTK::stopBoardStaticLogs() {
    if (const auto gnss = m_gnss.load()) {
        gnss->SetMaskGnss(m_gnssMask);
        gnss->SetStaticRecd(0);
    }
}

void CKorvanRTK::storeStaticMode(int mode) {
    m_rtkCfg->Put_STATIC_MODE(mode);
    m_rtkCfg->Flush();
}
