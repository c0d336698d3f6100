// Messages of the other board families: Unicore logs, Trimble packets and
// the maker's frames.

#include <cstring>

#include "board_output.h"
#include "controller/korvan_rtk.h"
#include "gnss/gnss_imp.h"
#include "iobase/cutil.h"
#include "iobase/data_msg.h"
#include "iobase/frame_msg.h"
#include "log_body.h"
#include "logging/logger_helper.h"

namespace {

// The ids procUncbMsg dispatches on. A log with another id leaves only a debug line and the result
// 0.
enum UncbLogId : uint16_t { kUncbVersion = 37, kUncbBaseInfo = 176, kUncbAgric = 11276 };
constexpr uint16_t kKorvanPppData = 11;
// From this build on the board reports its positions as they are.
constexpr int kLastBuildWithRewrite = 21212;
// RTK status of the position log from which the base position is valid.
constexpr uint8_t kAgricBaseValidFrom = 3;

// The empty fields keep the coordinates at their place in the comma-separated line: a position of
// 1.5, 2, 3 ends the text with "0,1.5000,2.0000,3.0000,,,". A value too long for the buffer is cut
// by snprintf and does not overrun it.
std::string RefStationReport(const double pos[3]) {
    char text[256];
    std::snprintf(text, sizeof text, "#REFSTATIONA,,,,,,,,,,0,%.4lf,%.4lf,%.4lf,,,", pos[0], pos[1], pos[2]);
    return text;
}

// The body of a Unicore log; empty, with the error logged, without message
// or buffer.
LogBody UncbBody(const std::shared_ptr<CUncbMsg>& msg) {
    if (!msg || msg->GetBuff() == nullptr) {
        RTK_LOGE("Get NULL PTR");
        return {};
    }
    return LogBody::Of(*msg);
}

}  // namespace

// The null test has to come first, as the id is read from the message for both the log line and
// the switch.
int CKorvanRTK::procUncbMsg(std::shared_ptr<CUncbMsg> msg) {
    if (!msg) {
        RTK_LOGE("Get NULL PTR");
        return -1;
    }
    RTK_LOGD("UNCB Msg: %d", msg->MsgId());
    switch (msg->MsgId()) {
        case kUncbBaseInfo:
            return procUncbBaseinfo(msg);
        case kUncbAgric:
            return procUncbAgric(msg);
        case kUncbVersion:
            return procUncbVersion(msg);
        default:
            return 0;
    }
}

int CKorvanRTK::procUncbBaseinfo(std::shared_ptr<CUncbMsg> msg) {
    if (!msg || msg->GetBuff() == nullptr) {
        // Called for the error line it logs; the empty body it returns is dropped.
        UncbBody(msg);
        return -1;
    }
    // The status takes bytes 0 to 3 and the three coordinates follow directly at 4, 12 and 20, so
    // they are fetched by byte offset.
    const LogBody body = LogBody::Of(*msg);
    const uint32_t status = body.Get<uint32_t>(0);
    const double pos[3] = {body.Get<double>(4), body.Get<double>(12), body.Get<double>(20)};
    RTK_LOGD("BaseX: %.06lf, BaseY: %.06lf, BaseZ:%.06lf, basestatus:%d", pos[0], pos[1], pos[2],
             static_cast<int>(status));
    // There is no status test here: the position goes out and is marked valid with whatever status
    // the log carries.
    boardout::Report(m_hbManager.load(), RefStationReport(pos), HB_CONNID_AUTHED);
    // Position and flag are set in one update, so they belong to the same log.
    m_receivedBase.Update([&](ReceivedBase_t& base) {
        std::copy(std::begin(pos), std::end(pos), base.pos);
        base.posValid = 1;
    });
    return 0;
}

int CKorvanRTK::procUncbAgric(std::shared_ptr<CUncbMsg> msg) {
    if (!msg || msg->GetBuff() == nullptr) {
        UncbBody(msg);
        return -1;
    }
    const LogBody body = LogBody::Of(*msg);
    const uint8_t status = body.Get<uint8_t>(11);
    const double lat = body.Get<double>(152);
    const double lon = body.Get<double>(160);
    const double height = body.Get<double>(168);
    double pos[3] = {0, 0, 0};
    // The report and m_receivedBase carry Earth-centred coordinates, as in procUncbBaseinfo, so
    // the geodetic position is converted before either is filled.
    CUtil::LLH2ECEF(lat, lon, height, pos[0], pos[1], pos[2]);
    RTK_LOGD("BaseLat: %.06lf, BaseLon: %.06lf, BaseAlt:%.06lf, rtkstatus:%d", lat, lon, height,
             static_cast<int>(status));
    // Status 2 is still invalid, 3 and above are valid.
    const bool valid = status >= kAgricBaseValidFrom;
    if (valid) {
        boardout::Report(m_hbManager.load(), RefStationReport(pos), HB_CONNID_AUTHED);
    }
    // The position is stored either way and posValid tells whether it counts, so a log with a low
    // status also withdraws an earlier valid position.
    m_receivedBase.Update([&](ReceivedBase_t& base) {
        std::copy(std::begin(pos), std::end(pos), base.pos);
        base.posValid = valid ? 1 : 0;
    });
    return 0;
}

int CKorvanRTK::procUncbVersion(std::shared_ptr<CUncbMsg> msg) {
    if (!msg || msg->GetBuff() == nullptr) {
        UncbBody(msg);
        return -1;
    }
    constexpr size_t kVersionWidth = 33;
    const std::string version = LogBody::Of(*msg).Text(4, kVersionWidth);
    const int build = CUtil::GetUncBuildVersion(version);
    RTK_LOGD("Unc Version: %s, Build Num: %d", version.c_str(), build);
    // The field is cleared first so that a shorter version leaves no tail of a longer one. The
    // copy stops one byte before the end, which keeps the terminating zero.
    m_devInfoRec.Update([&](devinfo_tag& info) {
        std::memset(info.gnssVersion, 0, sizeof info.gnssVersion);
        std::memcpy(info.gnssVersion, version.data(), std::min(version.size(), sizeof info.gnssVersion - 1));
    });
    // Build 21212 leaves the flag as it is, 21213 clears it. This method does not set it again.
    if (build > kLastBuildWithRewrite) {
        m_adjustPos = 0;
    }
    return 0;
}

int CKorvanRTK::procTrmbMsg(std::shared_ptr<CTrmbMsg> msg) {
    if (!msg) {
        RTK_LOGE("Get NULL PTR");
        return -1;
    }
    RTK_LOGD("Trmb Msg: 0x%x", static_cast<unsigned>(msg->PktType()));
    return 0;
}

// The Trimble family's answers carry nothing this receiver uses.
int CKorvanRTK::procTrmbResp07(std::shared_ptr<CTrmbMsg>) { return 0; }
int CKorvanRTK::procTrmbResp4B(std::shared_ptr<CTrmbMsg>) { return 0; }
int CKorvanRTK::procTrmbResp55(std::shared_ptr<CTrmbMsg>) { return 0; }
int CKorvanRTK::procTrmbResp57(std::shared_ptr<CTrmbMsg>) { return 0; }
int CKorvanRTK::procTrmbResp64(std::shared_ptr<CTrmbMsg>) { return 0; }
int CKorvanRTK::procTrmbResp67(std::shared_ptr<CTrmbMsg>) { return 0; }
int CKorvanRTK::procTrmbResp82(std::shared_ptr<CTrmbMsg>) { return 0; }
int CKorvanRTK::procTrmbResp6E(std::shared_ptr<CTrmbMsg>) { return 0; }

int CKorvanRTK::procKorvanMsg(std::shared_ptr<CKorvanMsg> msg) {
    if (!msg) {
        RTK_LOGE("Get NULL PTR");
        return -1;
    }
    // LinePasses decides about the log line alone; the frame is handled below in either case.
    if (msg->LinePasses()) {
        RTK_LOGD("Korvan Msg: %d", msg->MsgId());
    }
    // In another work mode the data is dropped and the result is still 0.
    if (msg->MsgId() == kKorvanPppData && m_workMode == WORK_MODE_ROVER) {
        procKorvanPPPData(msg);
    }
    return 0;
}

// The message must not be null: it is used untested, procKorvanMsg having checked it.
int CKorvanRTK::procKorvanPPPData(std::shared_ptr<CKorvanMsg> msg) {
    if (msg->LinePasses()) {
        RTK_LOGD("Korvan PPP Data len:%d", msg->DataLen());
    }
    const LogBody payload = LogBody::Of(*msg);
    if (payload) {
        // The frame's lines go with its payload: its write into the board is
        // logged or left out with the frame.
        auto data = std::make_shared<CDataMsg>(payload.data(), payload.length(), DATA_TYPE_RAW, 0, 0);
        // Has to precede SendData, which takes the pointer away by move.
        data->TakeLinesOf(*msg);
        SendData(std::move(data));
    }
    return 0;
}

int CKorvanRTK::requestVpxTrackInfo() {
    // Without a board object nothing is requested, and the result is 0 all the same.
    if (const auto gnss = m_gnss.load()) {
        gnss->RequestPPPTrackStat();
    }
    return 0;
}
