// Binary logs of the GNSS board: dispatch by log id, the best position,
// its pairing with the RTK data log and the board's assertion messages.

#include <cmath>
#include <iterator>

#include "board_output.h"
#include "config/rtk_cfg.h"
#include "controller/imu_devices.h"
#include "controller/korvan_rtk.h"
#include "fieldbook/hb_manager.h"
#include "iobase/cmd_msg.h"
#include "iobase/cutil.h"
#include "iobase/logb_msg.h"
#include "log_body.h"
#include "logging/logger_helper.h"
#include "web/webapi.h"

namespace {

// Values are compared with the 16-bit MsgId() of a message. Ids that are only recorded have no
// name here and stand as plain numbers in kRoutes.
enum LogId : uint16_t {
    kLogAssert = 0,
    kLogTemperature = 30,
    kLogVersion = 37,
    kLogBestPos = 42,
    kLogRangeCmp = 140,
    kLogRefStation = 175,
    kLogRtkData = 215,
    kLogBestXyz = 241,
    kLogPppSolution = 245,
    kLogSatVis = 1043,
    kLogPppTrack = 1201,
    kLogBaseAntenna = 1422,
    kLogPppBeam = 1718,
    kLogAssert2 = 20220,
};

// The best-position body as the handlers read it.
struct BestPosField {
    // Byte offsets from the start of the log's body. Deviations and WriteDeviations use kStd, kStd
    // + 4 and kStd + 8, so the three floats take bytes 40 to 51.
    static constexpr uint64_t kPosType = 4, kLat = 8, kLon = 16, kHeight = 24;
    static constexpr uint64_t kStd = 40;  // three floats
    static constexpr uint64_t kDiffAge = 56, kSolAge = 60, kTracked = 64, kUsed = 65;
    static constexpr uint64_t kEnd = 66;  // the body up to its last field read
};

// The RTK data body: engine position type, ECEF covariance, entries.
struct RtkDataField {
    // The covariance is nine floats from byte 28. kEnd equals kEntries, so a body that passes
    // Holds(0, kEnd) has its fixed part only; how many entries follow is settled separately by
    // EntriesHeld.
    static constexpr uint64_t kPosType = 4, kCovariance = 28, kCount = 104, kEntries = 108;
    static constexpr uint64_t kEntry = 12;  // satellite id, ambiguity type, residual
    static constexpr uint64_t kEnd = kEntries;
};

constexpr uint32_t kNarrowFloat = 34;
constexpr uint32_t kNarrowInt = 50;
// A log at most this far from its partner pairs; one further than the
// longer limit is stale.
constexpr unsigned long kPairMs = 500;
constexpr unsigned long kStaleMs = 5000;
constexpr size_t kPairQueueMax = 10;
// Fewer fixed satellites or a larger residual RMS keep a fixed solution
// from counting as fixed.
constexpr int kMinFixedSats = 5;
constexpr double kMaxResidualRms = 0.18;
// The range log is decoded every fifth second.
constexpr uint32_t kRangeDecodeSeconds = 5;

// Only best positions of these types wait for an RTK data partner in syncRtkStatus; one of any
// other type is processed as soon as it comes.
bool RtkPositionType(uint32_t type) { return (type >= 32 && type <= 34) || (type >= 48 && type <= 50); }
bool FixedAmbiguity(uint32_t type) { return type == 5 || type == 7 || type == 16; }
bool FixedBasePosition(uint32_t type) { return type == 1 || type == 2; }
bool HeightOffsetApplies(uint32_t type) { return type == 48 || type == kNarrowInt; }

// `recrc` goes straight to ModifData. A caller that changes several fields sets it with the last
// write only.
void WriteFloat(CLogbMsg& log, uint64_t offset, float value, bool recrc) {
    log.ModifData(reinterpret_cast<const char*>(&value), static_cast<int>(offset), sizeof value, recrc);
}

// The three standard deviations of a best-position body.
std::array<float, 3> Deviations(const LogBody& body) {
    return {body.Get<float>(BestPosField::kStd), body.Get<float>(BestPosField::kStd + 4),
            body.Get<float>(BestPosField::kStd + 8)};
}

// The flag is true for the third value only (i = 2, as 2 + 1 == 3). syncBestPos relies on this: it
// writes the type with false and lets this call finish the edit.
void WriteDeviations(CLogbMsg& log, const std::array<float, 3>& std) {
    for (size_t i = 0; i < std.size(); ++i) {
        WriteFloat(log, BestPosField::kStd + 4 * i, std[i], i + 1 == std.size());
    }
}

// The fixed entries of an RTK data body and the RMS of their residuals.
struct FixQuality {
    int fixed = 0;
    double residualRms = 0.0;
};

FixQuality FixedEntries(const LogBody& rtk) {
    // The loop runs to the result of EntriesHeld, not to the count the log states, as that count
    // comes from the message itself.
    const uint64_t held =
        rtk.EntriesHeld(RtkDataField::kEntries, RtkDataField::kEntry, rtk.Get<int64_t>(RtkDataField::kCount));
    FixQuality quality;
    double sum = 0.0;
    for (uint64_t i = 0; i < held; ++i) {
        const uint64_t entry = RtkDataField::kEntries + RtkDataField::kEntry * i;
        // Within a 12-byte entry the ambiguity type is at byte 4 and the residual at byte 8.
        // Entries of other types add neither to the count nor to the sum.
        if (FixedAmbiguity(rtk.Get<uint32_t>(entry + 4))) {
            const double residual = rtk.Get<float>(entry + 8);
            ++quality.fixed;
            sum += residual * residual;
        }
    }
    // Two fixed entries with residuals 0.1 and 0.2 give sum 0.05 and an RMS of sqrt(0.025), about
    // 0.158. With no fixed entry the RMS stays 0 instead of dividing by zero; the caller then has
    // to go by the count, which is 0 and below kMinFixedSats.
    quality.residualRms = quality.fixed > 0 ? std::sqrt(sum / quality.fixed) : 0.0;
    return quality;
}

// The standard deviations east, north and up of an ECEF covariance at a
// latitude and longitude in degrees.
std::array<float, 3> LocalDeviations(const LogBody& rtk, double latDeg, double lonDeg) {
    double covariance[9];
    for (int i = 0; i < 9; ++i) {
        covariance[i] = rtk.Get<float>(RtkDataField::kCovariance + 4 * static_cast<uint64_t>(i));
    }
    // The rotation from ECEF to local axes depends on latitude and longitude alone, so the height
    // is left at 0. Both angles are turned into radians first.
    const double pos[3] = {latDeg * CUtil::Pi / 180.0, lonDeg * CUtil::Pi / 180.0, 0.0};
    double rotation[9], rotated[9], local[9];
    CUtil::CalcCe2l(rotation, pos);
    // The local covariance is rotation * covariance * transposed rotation, done in two products.
    // Its diagonal, elements 0, 4 and 8 of the 3x3 matrix, holds the variances, and their square
    // roots are the deviations: a variance of 0.0004 gives 0.02.
    CUtil::MtxMulMtx(rotated, rotation, covariance, 3, 3, 3);
    CUtil::MtxMulMtxt(local, rotated, rotation, 3, 3, 3);
    return {static_cast<float>(std::sqrt(local[0])), static_cast<float>(std::sqrt(local[4])),
            static_cast<float>(std::sqrt(local[8]))};
}

}  // namespace

// Finds the message's id in kRoutes and returns what its handler returns. An id without a route is
// ignored with 0, so -1 tells of a failure and not of an unknown log.
int CKorvanRTK::procLogbMsg(std::shared_ptr<CLogbMsg> msg) {
    if (!msg) {
        RTK_LOGE("Get NULL PTR");
        return -1;
    }
    using Handler = int (*)(CKorvanRTK&, const std::shared_ptr<CLogbMsg>&);
    // The handlers are lambdas without captures, which turn into plain function pointers and let
    // the table be a compile-time constant. That is why each gets the controller as its first
    // argument.
    struct Route {
        uint16_t id;
        Handler handler;
    };
    static constexpr Handler kAssert = [](CKorvanRTK& c, const std::shared_ptr<CLogbMsg>& m) {
        return c.procLogbAssertMsg(m);
    };
    // Differs from kRecord only in setting m_posAgeCnt to 1, as procLogbBestpos and
    // procLogbRangeLog also do.
    static constexpr Handler kRecordAsPosition = [](CKorvanRTK& c, const std::shared_ptr<CLogbMsg>& m) {
        c.m_posAgeCnt = 1;
        c.inputStaticData(m->GetBuff(), m->Size());
        return 0;
    };
    static constexpr Handler kRecord = [](CKorvanRTK& c, const std::shared_ptr<CLogbMsg>& m) {
        c.inputStaticData(m->GetBuff(), m->Size());
        return 0;
    };
    static constexpr Route kRoutes[] = {
        {kLogAssert, kAssert},
        {kLogAssert2, kAssert},
        {7, kRecordAsPosition},
        {601, kRecordAsPosition},
        {723, kRecordAsPosition},
        {1047, kRecordAsPosition},
        {1122, kRecordAsPosition},
        {1309, kRecordAsPosition},
        {1336, kRecordAsPosition},
        {1696, kRecordAsPosition},
        {8, kRecord},
        {1590, kRecord},
        {2010, kRecord},
        {kLogTemperature, [](CKorvanRTK& c, const std::shared_ptr<CLogbMsg>& m) { return c.procLogbTempSensor(m); }},
        {kLogVersion, [](CKorvanRTK& c, const std::shared_ptr<CLogbMsg>& m) { return c.procLogbVersion(m); }},
        {kLogBestPos,
         [](CKorvanRTK& c, const std::shared_ptr<CLogbMsg>& m) {
             // Without pairing the position is processed at once. With it, syncRtkStatus decides
             // when procLogbBestpos runs and may change the message first.
             if (!c.pairingApplies()) {
                 return c.procLogbBestpos(m);
             }
             RTK_LOGD("BESTPOS TOW: %lu", static_cast<unsigned long>(m->GpsTow()));
             return c.syncRtkStatus(m);
         }},
        {kLogRangeCmp, [](CKorvanRTK& c, const std::shared_ptr<CLogbMsg>& m) { return c.procLogbRangeLog(m); }},
        {kLogRefStation, [](CKorvanRTK& c, const std::shared_ptr<CLogbMsg>& m) { return c.procLogbRefstation(m); }},
        {kLogRtkData,
         [](CKorvanRTK& c, const std::shared_ptr<CLogbMsg>& m) {
             // This log serves only to correct a best position, so it is dropped when pairing does
             // not apply. The test must stay the same as the one for kLogBestPos, or one kind
             // would wait for partners that never come.
             if (!c.pairingApplies()) {
                 return 0;
             }
             RTK_LOGD("RTKDATA TOW: %lu", static_cast<unsigned long>(m->GpsTow()));
             return c.syncRtkStatus(m);
         }},
        {kLogBestXyz,
         [](CKorvanRTK& c, const std::shared_ptr<CLogbMsg>& m) {
             // Loaded once, so that the null check, the status and the update all concern the same
             // object even if the member is replaced meanwhile.
             const auto tilt = c.m_tiltCalc.load();
             if (m->MsgSrc() == DEVT_GNSS && tilt && tilt->GetStat() >= 0) {
                 tilt->UpdateGnss(m);
             }
             return 0;
         }},
        {kLogPppSolution,
         [](CKorvanRTK& c, const std::shared_ptr<CLogbMsg>& m) {
             // A message of 200 bytes is skipped with 0, one of 201 is handled.
             constexpr int kShortest = 201;
             return m->Size() >= kShortest ? c.procLogbPPPSolution(m) : 0;
         }},
        {kLogSatVis,
         [](CKorvanRTK& c, const std::shared_ptr<CLogbMsg>& m) {
             c.procLogbSatvis(m);
             c.inputStaticData(m->GetBuff(), m->Size());
             return 0;
         }},
        {kLogPppTrack, [](CKorvanRTK& c, const std::shared_ptr<CLogbMsg>& m) { return c.procLogbPPPTrackInfo(m); }},
        {kLogBaseAntenna, [](CKorvanRTK& c, const std::shared_ptr<CLogbMsg>& m) { return c.procLogbBaseAntenna(m); }},
        {kLogPppBeam, [](CKorvanRTK& c, const std::shared_ptr<CLogbMsg>& m) { return c.procLogbPPPBeamTable(m); }},
    };
    const uint16_t id = msg->MsgId();
    // A linear search over the table; were an id listed twice, the first route would win.
    const auto route = std::ranges::find(kRoutes, id, &Route::id);
    return route == std::end(kRoutes) ? 0 : route->handler(*this, msg);
}

bool CKorvanRTK::pairingApplies() const {
    return m_workMode == WORK_MODE_ROVER && boardout::UnicoreFamily(m_gnssBoard) && m_adjustPos && m_onboardRtk == 0;
}

int CKorvanRTK::procLogbRangeLog(const std::shared_ptr<CLogbMsg>& msg) {
    m_posAgeCnt = 1;
    inputStaticData(msg->GetBuff(), msg->Size());
    // The time of week is in milliseconds: 345600400 gives second 345600, a multiple of 5, and
    // goes on; 345601000 gives 345601 and stops here. Every log of a matching second passes, not
    // just the first. The recording above has already been done for all of them.
    if ((msg->GpsTow() / 1000) % kRangeDecodeSeconds != 0) {
        return 0;
    }
    procLogbRangeCMP(msg);
    const auto hb = m_hbManager.load();
    if (!boardout::Connected(hb) || !m_rtkdataReport) {
        return 0;
    }
    // Only protocol value 1 gets the converted frame; for any other value the log goes out
    // unchanged.
    if (m_hbProtocol2 != 1) {
        boardout::ToAuthed(hb, msg->GetBuff(), msg->Size());
        return 0;
    }
    const LogBody body = LogBody::Of(*msg);
    if (!body) {
        RTK_LOGE("Get NULL DATA PTR");
        return -1;
    }
    std::string frame;
    // A negative result means no frame: nothing is sent, and the method still returns 0.
    if (CUtil::TransRangeCMP(body.data(), body.length(), frame) >= 0) {
        boardout::ToAuthed(hb, frame.data(), static_cast<int>(frame.size()));
    }
    return 0;
}

int CKorvanRTK::procLogbBestpos(std::shared_ptr<CLogbMsg> msg) {
    const LogBody body = msg ? LogBody::Of(*msg) : LogBody();
    // One test covers a null message, which is given an empty body, and a body too short for the
    // last field read. The reads below need it to have passed.
    if (!body.Holds(0, BestPosField::kEnd)) {
        RTK_LOGE("Get NULL PTR");
        return -1;
    }
    const uint32_t posType = body.Get<uint32_t>(BestPosField::kPosType);
    const double latitude = body.Get<double>(BestPosField::kLat);
    const double longitude = body.Get<double>(BestPosField::kLon);
    double height = body.Get<double>(BestPosField::kHeight);
    // The raised height is also written back into the message, so that the recorded and forwarded
    // log agrees with m_posInfo. For a type 50 position at 100.0 with an offset of 1.5, both hold
    // 101.5.
    if (boardout::UnicoreFamily(m_gnssBoard) && HeightOffsetApplies(posType)) {
        height += m_baseAntDelta;
        msg->ModifData(reinterpret_cast<const char*>(&height), BestPosField::kHeight, sizeof height, true);
    }
    const std::array<float, 3> std = Deviations(body);
    // The lambda returns a copy of the updated record, so webapi_update below publishes exactly
    // this position without reading the shared one again.
    const posinfo_tag position = m_posInfo.Update([&](posinfo_tag& pos) {
        pos.gpsWeek = msg->GpsWeek();
        pos.gpsTowMs = static_cast<int32_t>(msg->GpsTow());
        pos.latitude = latitude;
        pos.longitude = longitude;
        pos.height = height;
        pos.latSd = std[0];
        pos.lonSd = std[1];
        pos.hgtSd = std[2];
        pos.diffAge = body.Get<float>(BestPosField::kDiffAge);
        pos.solAge = body.Get<float>(BestPosField::kSolAge);
        pos.svTracked = body.Get<uint8_t>(BestPosField::kTracked);
        pos.svUsed = body.Get<uint8_t>(BestPosField::kUsed);
        pos.fresh = 1;
        return pos;
    });
    m_posAgeCnt = 1;

    CRtkCfg* cfg = m_rtkCfg;
    // Saves the position for a base only while m_changeBat is set, BASE_FIX is 0 and the type is 1
    // or 2. Clearing m_changeBat after the flush keeps later logs from writing the configuration
    // again.
    if (m_changeBat && m_workMode == WORK_MODE_BASE && FixedBasePosition(posType) && cfg && cfg->BASE_FIX == 0) {
        cfg->PutCfg("NEWBAT_LAT", latitude, "");
        cfg->PutCfg("NEWBAT_LON", longitude, "");
        cfg->PutCfg("NEWBAT_ALT", height, "");
        cfg->Flush();
        m_changeBat = 0;
        RTK_LOGD("Get Fixed Pos: %.8lf, %.8lf, %.8lf", latitude, longitude, height);
    }
    m_lastPosType = static_cast<int>(posType);
    RTK_LOGD("procBestPos: postype-> %d", static_cast<int>(posType));

    TimeSyncProcGpstow(msg);
    webapi_update(WEBAPI_POSINFO, &position, sizeof position);
    inputStaticData(msg->GetBuff(), msg->Size());
    if (m_rtkdataReport) {
        boardout::ToAuthed(m_hbManager.load(), msg->GetBuff(), msg->Size());
    }
    return 0;
}

int CKorvanRTK::syncRtkStatus(std::shared_ptr<CLogbMsg> msg) {
    // The lock is held to the end, so procLogbBestpos runs under it for each pair; nothing it
    // calls may come back into syncRtkStatus.
    std::lock_guard lock(m_logbSyncMutex);
    // A null message gets id 0, which is neither of the two accepted ids, and so leaves with -1
    // before it is dereferenced.
    const uint16_t id = msg ? msg->MsgId() : 0;
    if (id != kLogBestPos && id != kLogRtkData) {
        return -1;
    }
    if (id == kLogBestPos) {
        const LogBody body = LogBody::Of(*msg);
        if (!body.Holds(0, BestPosField::kEnd)) {
            // Without its fields a best position can neither pair nor be used.
            RTK_LOGE("Get NULL PTR");
            return -1;
        }
        // No partner is looked for: syncBestPos with a null partner only scales the deviations,
        // and the position is used right away. The queue is left as it was.
        if (!RtkPositionType(body.Get<uint32_t>(BestPosField::kPosType))) {
            syncBestPos(msg, nullptr);
            procLogbBestpos(msg);
            return 0;
        }
    }
    bool matched = false;
    for (auto it = m_logbSyncQueue.begin(); it != m_logbSyncQueue.end();) {
        // A copy of the pointer, not a reference, so the message stays alive after its queue
        // element is erased below.
        const std::shared_ptr<CLogbMsg> entry = *it;
        // Two logs of the same kind cannot pair, so these are passed over without looking at their
        // age.
        if (entry->MsgId() == id) {
            ++it;
            continue;
        }
        const unsigned long apart =
            CUtil::GpsTimeDiff(msg->GpsTow(), entry->GpsTow(), msg->GpsWeek(), entry->GpsWeek());
        // A gap of 200 ms pairs and removes the entry, 3000 ms leaves it waiting, and 6000 ms
        // drops it. The limits themselves, exactly 500 and exactly 5000, leave it waiting.
        if (apart < kPairMs) {
            // Either kind may come first, so the roles are sorted out here. syncBestPos must run
            // before procLogbBestpos, which reads the type and deviations from the same message.
            const auto& bestpos = id == kLogBestPos ? msg : entry;
            syncBestPos(bestpos, id == kLogBestPos ? entry : msg);
            procLogbBestpos(bestpos);
            matched = true;
            it = m_logbSyncQueue.erase(it);
        } else if (apart > kStaleMs) {
            it = m_logbSyncQueue.erase(it);
        } else {
            ++it;
        }
    }
    if (matched) {
        return 0;
    }
    // Entries of the message's own kind are not aged out by the loop above, so this bounds the
    // queue when the other kind stops coming. The eleventh log without a match empties it and then
    // waits alone.
    if (m_logbSyncQueue.size() >= kPairQueueMax) {
        m_logbSyncQueue.clear();
    }
    m_logbSyncQueue.push_back(std::move(msg));
    return 0;
}

// Edits the best position in place. With RTK data it may replace the type and takes the deviations
// from the engine's covariance; without it only the deviations change.
int CKorvanRTK::syncBestPos(std::shared_ptr<CLogbMsg> bestpos, std::shared_ptr<CLogbMsg> rtkdata) {
    if (!bestpos) {
        return -1;
    }
    const LogBody best = LogBody::Of(*bestpos);
    if (!best.Holds(0, BestPosField::kEnd)) {
        return 0;
    }
    const std::array<float, 3> original = Deviations(best);
    const LogBody rtk = rtkdata ? LogBody::Of(*rtkdata) : LogBody();
    if (!rtk.Holds(0, RtkDataField::kEnd)) {
        // Used when there is no partner or its body is too short: a deviation of 0.03 becomes
        // 0.01, and the position type is kept.
        WriteDeviations(*bestpos, {original[0] / 3, original[1] / 3, original[2] / 3});
        return 0;
    }
    const FixQuality quality = FixedEntries(rtk);
    RTK_LOGD("fixPRN: %d, stdRes: %.06f", quality.fixed, quality.residualRms);
    const uint32_t bestType = best.Get<uint32_t>(BestPosField::kPosType);
    const uint32_t engineType = rtk.Get<uint32_t>(RtkDataField::kPosType);
    uint32_t type = bestType;
    // With 4 fixed satellites a type 50 becomes 34, and any other type stays whatever the engine
    // says. With 5 satellites and an RMS of exactly 0.18 the solution passes, and the engine's
    // type is taken: 34 from the board and 50 from the engine give 50.
    if (quality.fixed < kMinFixedSats || quality.residualRms > kMaxResidualRms) {
        if (bestType == kNarrowInt) {
            type = kNarrowFloat;
            RTK_LOGD("Modify postype of BestPos from NARROW_INT to NARROW_FLOAT");
        }
    } else if (engineType != bestType) {
        type = engineType;
        RTK_LOGD("Modify postype of BestPos from %d to %d", static_cast<int>(bestType), static_cast<int>(type));
    }
    // Written with false because WriteDeviations below always follows and passes true with its
    // last value.
    bestpos->ModifData(reinterpret_cast<const char*>(&type), BestPosField::kPosType, sizeof type, false);
    RTK_LOGD("Original---->stdE: %.6f, stdN: %.6f, stdU: %.6f", original[0], original[1], original[2]);
    const std::array<float, 3> local =
        LocalDeviations(rtk, best.Get<double>(BestPosField::kLat), best.Get<double>(BestPosField::kLon));
    WriteDeviations(*bestpos, local);
    RTK_LOGD("Modified---->stdE: %.6f, stdN: %.6f, stdU: %.6f", local[0], local[1], local[2]);
    return 0;
}

int CKorvanRTK::procLogbAssertMsg(std::shared_ptr<CLogbMsg> msg) {
    if (!msg || msg->GetBuff() == nullptr) {
        RTK_LOGE("Get NULL PTR");
        return -1;
    }
    constexpr uint64_t kTextAt = 16;
    const LogBody body = LogBody::Of(*msg);
    // The text starts 16 bytes into the body.
    RTK_LOGD("[ASSERT MSG]: %s", body.Text(kTextAt, body.size()).c_str());
    // Unlike positions and range logs, an assertion is passed on without asking m_rtkdataReport.
    boardout::ToAuthed(m_hbManager.load(), msg->GetBuff(), msg->Size());
    reinitGnssInMode();
    return 0;
}

// Accepts its arguments unused and always reports success.
int CKorvanRTK::procLogbZentaCfg(int, const char*) { return 0; }

int CKorvanRTK::procLogbKvnZenta(std::shared_ptr<CLogbMsg> msg) { return msg ? 0 : -1; }
