// NMEA sentences of the GNSS board: the receiver status they update and
// the outputs they go to.

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "config/rtk_cfg.h"
#include "controller/korvan_rtk.h"
#include "fieldbook/hb_manager.h"
#include "iobase/cmd_msg.h"
#include "iobase/cutil.h"
#include "iobase/nmea_msg.h"
#include "logging/logger_helper.h"
#include "net/cmcc_sdk.h"
#include "net/net_server.h"
#include "net/ntrip_client.h"
#include "radio/rtk_serial.h"

namespace {

using Handler = int (CKorvanRTK::*)(std::shared_ptr<CNmeaMsg>);

// Destination of a sentence for the authenticated field-book clients, and
// the state values the outputs must be in to take it.
constexpr int kHbAllAuthed = 0xffff;
constexpr int kHbMainClients = 0;
constexpr int kHbConnected = 2;
constexpr int kServerConnected = 2;
constexpr int kPushStreaming = 5;
// Bit 19 lies above the sentence types that have handlers, which end at 14, so it can share
// m_outMask with them.
constexpr uint32_t kDiffOutBit = 1u << 19;
constexpr int kBaseLinkSerial = 4;

// The types field-book data format 2 carries.
constexpr uint32_t kProtocol2Types =
    (1u << NMEA_GGA) | (1u << NMEA_GSA) | (1u << NMEA_GSV) | (1u << NMEA_RMC) | (1u << NMEA_ZDA);

// atof gives 0 for an empty or non-numeric field, so a missing value can't be told from a real
// zero; atoi in IntField does the same and also stops at a decimal point.
double NumberField(const CNmeaMsg& msg, unsigned i) { return std::atof(msg.GetField(i).c_str()); }
int IntField(const CNmeaMsg& msg, unsigned i) { return std::atoi(msg.GetField(i).c_str()); }

// Degrees from an NMEA ddmm.mmmm field and its hemisphere letter: negative
// unless the letter is the positive one (an empty letter counts negative).
double SignedDegrees(const CNmeaMsg& msg, unsigned value, unsigned hemisphere, const char* positive) {
    const double degrees = CUtil::ParseNmeaLatlon(NumberField(msg, value));
    return msg.GetField(hemisphere) == positive ? degrees : -degrees;
}

// The field book takes every d-th sentence, d being its period over the
// board's period rounded to the nearest whole number.
bool Decimate(int& counter, double boardPeriod, double hbPeriod) {
    // A board period of 0.2 and a field-book period of 1.0 give 5, so every fifth sentence passes.
    // A ratio of exactly 1.5 gives 1, as the added constant is just below one half. A board period
    // near zero would blow up the division, so it falls back to 1.
    const int divisor = std::fabs(boardPeriod) > 0.001 ? static_cast<int>(hbPeriod / boardPeriod + 0.4999999999) : 1;
    // With a divisor of 5 the first four calls return false and the fifth returns true and
    // restarts the count. A divisor of 0 or 1 lets each sentence through, since the counter is
    // raised before the test.
    if (++counter < divisor) {
        return false;
    }
    counter = 0;
    return true;
}

// Works on the raw hhmmss.ss number: 93015.00 passes, 93015.20 doesn't.
bool OnWholeSecond(double utcTime) { return utcTime - std::floor(utcTime) < 0.01; }

}  // namespace

// Lets the handler for the type update the receiver state, then offers the sentence to four
// outputs. The handler's result gates only the field book; serial port, TCP caster and TCP push go
// by m_outMask and their own switches, so they are not thinned out.
int CKorvanRTK::procNmeaMsg(std::shared_ptr<CNmeaMsg> msg) {
    if (!msg) {
        return -1;
    }
    // Indexed by the NMEA type value, so the order must follow the type constants exactly. The two
    // leading nulls mark types without a handler.
    static constexpr Handler kHandlers[] = {
        nullptr,
        nullptr,
        &CKorvanRTK::procNmeaGGA,
        &CKorvanRTK::procNmeaGLL,
        &CKorvanRTK::procNmeaGRS,
        &CKorvanRTK::procNmeaGSA,
        &CKorvanRTK::procNmeaGST,
        &CKorvanRTK::procNmeaGSV,
        &CKorvanRTK::procNmeaRMB,
        &CKorvanRTK::procNmeaRMC,
        &CKorvanRTK::procNmeaVTG,
        &CKorvanRTK::procNmeaZDA,
        &CKorvanRTK::procNmeaHDT,
        &CKorvanRTK::procNmeaNTR,
        &CKorvanRTK::procNmeaRMA,
    };
    const int type = msg->NmeaType();
    // A type without a handler gets pass 0 and so never reaches the field book, but the other
    // outputs still send it if its bit is selected.
    const bool known = type >= 0 && type < static_cast<int>(std::size(kHandlers)) && kHandlers[type] != nullptr;
    // Shifting a 32-bit value by 32 or more is undefined, so types outside 0 to 31 get no bit and
    // are never selected.
    const uint32_t bit = type >= 0 && type < 32 ? 1u << type : 0;
    // Has to run before the handler, which reads position and quality from the sentence as this
    // step leaves it.
    if (type == NMEA_GGA && m_tiltElim && m_rtkCfg != nullptr && m_rtkCfg->TILT_ON != 0) {
        syncNmeaTilt(msg);
    }
    const int pass = known ? (this->*kHandlers[type])(msg) : 0;

    // Taken after the handler, because procNmeaGGA may change the quality or altitude field and
    // the outputs should carry the changed sentence.
    const std::string& sentence = msg->GetNmea();
    const int length = static_cast<int>(sentence.size());
    const uint32_t mask = m_outMask;
    const bool selected = (mask & bit) != 0;

    if (const auto hb = m_hbManager.load(); hb && pass == 1 && m_rtkdataReport && hb->GetStat() == kHbConnected &&
                                            (m_hbProtocol2 != 1 || (kProtocol2Types & bit) != 0)) {
        // Selected sentences go to the main clients when field-book output is on; the rest go to
        // the authenticated clients. Selection thus changes the destination here, while for the
        // other outputs it decides whether anything is sent.
        const int destination = m_outHb && selected ? kHbMainClients : kHbAllAuthed;
        hb->WriteClient(sentence.data(), length, destination, type == NMEA_GGA ? 1 : 0);
    }
    // In base mode with base link 4 the serial port gets no sentences.
    if (const auto serial = m_rtkSerial.load();
        serial && m_outSerial && selected && !(m_workMode == WORK_MODE_BASE && m_baseLink == kBaseLinkSerial)) {
        serial->Write(sentence.data(), length);
    }
    // In base mode the TCP caster gets no sentences while the kDiffOutBit is set in the mask.
    if (const auto cast = m_tcpCast.load(); cast && m_outTcpCast && selected &&
                                            !(m_workMode == WORK_MODE_BASE && (mask & kDiffOutBit) != 0) &&
                                            cast->GetStat() == kServerConnected) {
        cast->WriteClient(sentence.data(), length, 0);
    }
    if (const auto push = m_netPush.load(); push && m_outTcpPush && selected && push->GetStat() == kPushStreaming) {
        push->PushData(sentence.data(), length);
    }
    return 0;
}

// Handles the position sentence: feeds the network services, adjusts the sentence for certain
// boards, then updates status, prompts, position record and display. State is updated for each
// sentence; the 0 returned by the decimation only withholds it from the field book.
int CKorvanRTK::procNmeaGGA(std::shared_ptr<CNmeaMsg> msg) {
    // The sentence as it stands: the tilt position may have rewritten it,
    // and a rewrite leaves the message's own field list as it was.
    const CNmeaMsg current(msg->GetNmea().c_str(), static_cast<int>(msg->GetNmea().size()), msg->MsgDst());
    const double utcTime = NumberField(current, 1);
    const int quality = IntField(current, 6);
    const int satellites = IntField(current, 7);
    const double hdop = NumberField(current, 8);
    const double altitude = NumberField(current, 9);
    const bool wholeSecond = OnWholeSecond(utcTime);

    // Limits the log and the correction services to whole seconds, however fast the board reports.
    // They are fed before the edits below, so they see the quality and altitude without those
    // changes.
    if (wholeSecond) {
        RTK_LOGI("Nmea Log: %s", msg->GetNmea().c_str());
        if (m_workMode == WORK_MODE_ROVER) {
            if (const auto client = m_ntripClient.load()) {
                client->UpdateNmeaGGA(msg->GetNmea());
            }
            if (CCmccSdk* const cmcc = m_cmcc; cmcc != nullptr && cmcc->IsStart()) {
                cmcc->UpdateGGA(msg->GetNmea());
            }
        }
    }

    int status = quality;
    const int board = m_gnssBoard;
    // Only a fixed solution (quality 4) from these boards is edited; anything else keeps the
    // board's own status.
    if ((board == 1 || board == 8 || board == 9) && quality == 4) {
        // Under these conditions board 1's fix is lowered to float (5), both in the sentence and
        // in the status kept below; its altitude is then left alone.
        if (board == 1 && m_lastPosType != 50 && m_adjustPos && m_onboardRtk == 0) {
            msg->SetField("5", 6);
            status = 5;
        } else {
            char text[64];
            // The antenna offset is added to the altitude: 12.5 with an offset of 1.8 is written
            // as 14.300000.
            std::snprintf(text, sizeof text, "%f", altitude + m_baseAntDelta);
            msg->SetField(text, 9);
            status = 4;
        }
        if (wholeSecond) {
            RTK_LOGI("Updated GGA: %s", msg->GetNmea().c_str());
        }
    }

    // Compared with the previous status so that a prompt sounds on the change only: 4, 4, 5, 4
    // announces fixed, float, fixed when the status before was neither. m_rtkStat must therefore
    // be stored after this test.
    const int last = m_rtkStat;
    if (status == 4 && last != 4) {
        postPrompt(AUDIO_PROMPT_FIXED);
    } else if (status == 5 && last != 5) {
        postPrompt(AUDIO_PROMPT_FLOAT);
    }
    m_rtkStat = status;
    m_satsUsed = satellites;
    m_posInfo.Update([&](posinfo_tag& pos) {
        pos.utcTime = utcTime;
        pos.svTracked = static_cast<uint32_t>(satellites);
        pos.hdop = hdop;
        // The solution status sits in the record's second reserved word.
        const int32_t solution = status;
        std::memcpy(pos.reserved2, &solution, sizeof solution);
        pos.fresh = 1;
    });
    if (const auto display = m_mainUI.load()) {
        display->UpdateSats(satellites);
        display->UpdateSolStat(status);
    }
    m_posAgeCnt = 1;

    // Each decimated sentence type has its own counter and its own pair of periods, so thinning
    // GGA doesn't disturb the others.
    const double boardPeriod = m_nmeaCfg.Copy().gga;
    const double hbPeriod = m_hbNmeaCfg.Copy().gga;
    if (!Decimate(m_nmeaDecimation.gga_bt_count, boardPeriod, hbPeriod)) {
        return 0;
    }
    RTK_LOGD("GGA BT freq:%lf  cfgfreq:%lf", hbPeriod, boardPeriod);
    return 1;
}

// Field 0 is the sentence name, which puts PDOP, HDOP and VDOP at 15 to 17. The HDOP written here
// replaces the one taken from the last GGA, and the other way round.
int CKorvanRTK::procNmeaGSA(std::shared_ptr<CNmeaMsg> msg) {
    m_posInfo.Update([&](posinfo_tag& pos) {
        pos.pdop = NumberField(*msg, 15);
        pos.hdop = NumberField(*msg, 16);
        pos.vdop = NumberField(*msg, 17);
    });
    return Decimate(m_nmeaDecimation.gsa_bt_count, m_nmeaCfg.Copy().gsa, m_hbNmeaCfg.Copy().gsa) ? 1 : 0;
}

int CKorvanRTK::procNmeaGLL(std::shared_ptr<CNmeaMsg> msg) {
    m_posInfo.Update([&](posinfo_tag& pos) {
        pos.utcTime = NumberField(*msg, 5);
        pos.latitude = SignedDegrees(*msg, 1, 2, "N");
        pos.longitude = SignedDegrees(*msg, 3, 4, "E");
        pos.fresh = 1;
    });
    return Decimate(m_nmeaDecimation.gll_bt_count, m_nmeaCfg.Copy().gll, m_hbNmeaCfg.Copy().gll) ? 1 : 0;
}

// Takes time, position, speed and date from one sentence, and sets the system clock from it if
// that hasn't been synchronised yet.
int CKorvanRTK::procNmeaRMC(std::shared_ptr<CNmeaMsg> msg) {
    const double utcTime = NumberField(*msg, 1);
    const int date = IntField(*msg, 9);
    m_posInfo.Update([&](posinfo_tag& pos) {
        pos.utcTime = utcTime;
        pos.speedKnots = NumberField(*msg, 7);
        pos.date = static_cast<uint32_t>(date);
        pos.latitude = SignedDegrees(*msg, 3, 4, "N");
        pos.longitude = SignedDegrees(*msg, 5, 6, "E");
    });

    ITimeManager* const clock = m_timeManager;
    // The status must be A (valid), and date and time must be above zero: empty fields read as 0
    // and would otherwise set a bogus time.
    if (clock != nullptr && !clock->Synced() && msg->GetField(2) == "A" && date > 0 && utcTime > 0.1) {
        const time_t now = std::time(nullptr);
        tm before{};
        gmtime_r(&now, &before);
        RTK_LOGD("Before Time Sync: %04d-%02d-%02d %02d:%02d:%02d", before.tm_year + 1900, before.tm_mon + 1,
                 before.tm_mday, before.tm_hour, before.tm_min, before.tm_sec);
        RTK_LOGD("%s", msg->GetNmea().c_str());
        const int whole = static_cast<int>(utcTime);
        tm fix{};
        // The date is ddmmyy as a number, its leading zero lost: 50724 gives day 5, month 7 - 1 =
        // 6 as tm counts from 0, and year 2000 + 24 - 1900 = 124. A time of 93015 splits into 9,
        // 30 and 15 in the same way.
        fix.tm_mday = date / 10000;
        fix.tm_mon = (date / 100) % 100 - 1;
        fix.tm_year = 2000 + date % 100 - 1900;
        fix.tm_hour = whole / 10000;
        fix.tm_min = (whole / 100) % 100;
        fix.tm_sec = whole % 100;
        RTK_LOGD("Time Sync: %04d-%02d-%02d %02d:%02d:%02d", fix.tm_year + 1900, fix.tm_mon + 1, fix.tm_mday,
                 fix.tm_hour, fix.tm_min, fix.tm_sec);
        clock->SetTime(&fix);
    }
    return Decimate(m_nmeaDecimation.rmc_bt_count, m_nmeaCfg.Copy().rmc, m_hbNmeaCfg.Copy().rmc) ? 1 : 0;
}

// Here the date comes as separate fields and is packed into the ddmmyy number RMC delivers, so
// both write the same form: 5, 7 and 2024 become 50000 + 700 + 24 = 50724. ZDA is not decimated.
int CKorvanRTK::procNmeaZDA(std::shared_ptr<CNmeaMsg> msg) {
    const int day = IntField(*msg, 2);
    const int month = IntField(*msg, 3);
    const int year = IntField(*msg, 4);
    m_posInfo.Update([&](posinfo_tag& pos) {
        pos.utcTime = NumberField(*msg, 1);
        pos.date = static_cast<uint32_t>(day * 10000 + month * 100 + year % 100);
        pos.fresh = 1;
    });
    return 1;
}

// Stores the heading and passes each sentence on, without decimation.
int CKorvanRTK::procNmeaHDT(std::shared_ptr<CNmeaMsg> msg) {
    m_posInfo.Update([&](posinfo_tag& pos) {
        pos.heading = NumberField(*msg, 1);
        pos.fresh = 1;
    });
    return 1;
}

// Sentences that keep no state: always passed on.
int CKorvanRTK::procNmeaGRS(std::shared_ptr<CNmeaMsg>) { return 1; }
int CKorvanRTK::procNmeaGST(std::shared_ptr<CNmeaMsg>) { return 1; }
int CKorvanRTK::procNmeaGSV(std::shared_ptr<CNmeaMsg>) { return 1; }
int CKorvanRTK::procNmeaRMB(std::shared_ptr<CNmeaMsg>) { return 1; }
int CKorvanRTK::procNmeaVTG(std::shared_ptr<CNmeaMsg>) { return 1; }
int CKorvanRTK::procNmeaNTR(std::shared_ptr<CNmeaMsg>) { return 1; }
int CKorvanRTK::procNmeaRMA(std::shared_ptr<CNmeaMsg>) { return 1; }
