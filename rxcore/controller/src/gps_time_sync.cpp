// GPS time synchronisation: the offset between GPS time of week and the
// system counter, from the PPS and the best-position logs.

#include <cstdlib>

#include "controller/korvan_rtk.h"
#include "controller/panel_devices.h"
#include "iobase/logb_msg.h"
#include "log_body.h"
#include "logging/logger_helper.h"

namespace {

// Ties GPS time of week to the microsecond system counter by pairing each whole-second position
// log with the PPS that came before it. TimeSyncProcGpstow keeps the last two epochs, checks their
// spacing and moves through these states: steady seconds lead to collecting, three prompt offset
// samples in a row lead to the lock, and bad spacing or lasting disagreement leads back to the
// start. All of it works on m_timeSync, which InitTimeSyncData clears and whose offset
// GetTimeSyncGpsSyscounterAdjVal returns.
enum SyncStat : uint8_t { kNotSynced = 0, kFirstSecond = 1, kCollecting = 2, kLocked = 3 };

constexpr int64_t kWeekMs = 604800000;
constexpr int64_t kWeekUs = 604800000000;
constexpr int64_t kSecondUs = 1000000;
constexpr uint8_t kValidCountMax = 8;
// The PPS counts as stopped when the last one is this old.
constexpr int64_t kPpsStoppedUs = 800000000;
// An offset sample counts only when its log came this soon after its PPS.
constexpr int64_t kPromptLogUs = 300000;
// The windows a PPS interval and the time between two epochs must keep.
constexpr int64_t kPpsWindowUs = 10000;
constexpr int64_t kEpochWindowUs = 1100000;
constexpr int64_t kCollectGapUs = 1010000;
constexpr int64_t kAgreeUs = 9999;
constexpr uint8_t kDisagreeMax = 19;
// A PPS interval further off than this is reported to the field book.
constexpr int64_t kIrregularUs = 1000;
constexpr unsigned kStatusPpsIrregular = 2;

// Both ends are included.
bool Within(int64_t value, int64_t low, int64_t high) { return value >= low && value <= high; }

// An offset as seen from the system counter e, one week back when it would
// pass the end of the week.
int64_t WeekWrapped(int64_t offset, int64_t e) { return e + offset > kWeekUs - 1 ? offset - kWeekUs : offset; }

// The clock-bias filter: the mean of the first samples, then (3 old + new) / 4.
void AddBiasSample(_LocalTSync_t& sync, int64_t sample) {
    const int64_t count = sync.biasSampleCnt;
    constexpr uint8_t kFullCount = 3;
    if (count == 0) {
        sync.LocalClockBias = static_cast<int32_t>(sample);
    } else {
        // Samples 40, 20, 30, 70 give 40, 30, 30 and then (3 * 30 + 70) / 4 = 40. The count stops
        // at 3, so later samples keep a quarter of the weight.
        const int64_t weight = count < kFullCount ? count : kFullCount;
        sync.LocalClockBias = static_cast<int32_t>((weight * sync.LocalClockBias + sample) / (weight + 1));
    }
    if (sync.biasSampleCnt < kFullCount) {
        ++sync.biasSampleCnt;
    }
}

}  // namespace

int CKorvanRTK::TimeSyncProcGpstow(std::shared_ptr<CLogbMsg> msg) {
    const IPpsCounter* counter = m_factory->PpsCounter();
    if (!msg || counter == nullptr) {
        return -1;
    }
    _LocalTSync_t& sync = m_timeSync;
    const uint32_t tow = msg->GpsTow();
    const uint32_t posType = LogBody::Of(*msg).Get<uint32_t>(4);
    RTK_LOGD("[%d] gpstow: %d, postp: %d", sync.epochCnt, static_cast<int>(tow), static_cast<int>(posType));
    if (tow > kWeekMs) {
        // The next good log raises this to 1, the mark of a fresh start: collecting then gives up,
        // and a lock carries its offset on by the bias alone.
        sync.gnssTValidCnt = 0;
        return 0;
    }
    // The PPS marks whole seconds, so a log at 100200 ms has no pulse of its own to pair with.
    if (tow % 1000 != 0 || posType == 0) {
        return 0;
    }
    const int64_t c = counter->GetCurrSysCounter();
    const int64_t e = counter->GetSysCounterWhenLastPpsArrived();
    const int32_t t = static_cast<int32_t>(tow);
    const int k = sync.epochCnt % 2;
    // The two slots alternate, so the other one holds the previous epoch. Skipped logs are not
    // stored: after one missing second, d is about 2000000 and fails the PPS window.
    sync.epochs[k] = {m_timeSyncSeqNo++, e, c, t};
    if (++sync.epochCnt == 1) {
        return 0;
    }
    const TSyncEpoch_t& prev = sync.epochs[1 - k];
    const int64_t d = e - prev.ppsCounter;
    // Measured from when the previous log was handled, not from its PPS: with logs handled 100 ms
    // after each pulse, x is about 900000.
    const int64_t x = e - prev.procCounter;
    RTK_LOGD("TimeInfo: PPS=%ld, Syscounter=%ld, Gpstow=%d, diffPps=%ld", static_cast<long>(e), static_cast<long>(c), t,
             static_cast<long>(d));
    sync.sysCounter = c;
    sync.prevGpsTow = prev.gpsTow;
    if (c - e > kPpsStoppedUs) {
        sync.stat = kNotSynced;
        return 0;
    }
    const bool windowsHold =
        Within(d, kSecondUs - kPpsWindowUs, kSecondUs + kPpsWindowUs) && Within(x, -kEpochWindowUs, kEpochWindowUs);
    // The offset comes from the previous epoch: 100000 ms at counter 5000000 gives 95000000, and
    // adding that to a counter of 6000000 gives 101 s. The cast comes first because a week in
    // microseconds does not fit in 32 bits.
    const int64_t h = static_cast<int64_t>(prev.gpsTow) * 1000 - prev.ppsCounter;

    if (sync.stat == kNotSynced) {
        sync.stat = kFirstSecond;
        sync.gnssTValidCnt = 1;
        if (!windowsHold) {
            sync.stat = kNotSynced;
            return 0;
        }
    } else {
        if (sync.gnssTValidCnt != kValidCountMax) {
            ++sync.gnssTValidCnt;
        }
        if (sync.stat == kFirstSecond) {
            if (!windowsHold) {
                sync.stat = kNotSynced;
                return 0;
            }
            // The count was 1 on leaving kNotSynced, so two more good epochs are needed before
            // collecting starts.
            if (sync.gnssTValidCnt > 2) {
                sync.stat = kCollecting;
                sync.secAmbValidCnt = 0;
                sync.biasSampleCnt = 0;
            }
        } else if (sync.stat == kCollecting) {
            if (!windowsHold) {
                sync.stat = kNotSynced;
                return 0;
            }
            if (sync.gnssTValidCnt == 1 || !Within(x, -kCollectGapUs, kCollectGapUs)) {
                sync.stat = kNotSynced;
            } else {
                // A late log may belong to an earlier pulse, so the run of samples starts again.
                if (c - e > kPromptLogUs) {
                    sync.secAmbValidCnt = 0;
                } else if (sync.secAmbValidCnt == 0) {
                    sync.secAmbValidCnt = 1;
                    sync.gpsDifLocal_us = h;
                } else {
                    sync.gpsDifLocal_us = WeekWrapped(h, e);
                    if (sync.secAmbValidCnt == 1) {
                        sync.secAmbValidCnt = 2;
                    } else {
                        sync.stat = kLocked;
                    }
                }
                AddBiasSample(sync, d - kSecondUs);
            }
        } else {
            if (Within(d, kSecondUs - kPpsWindowUs + 1, kSecondUs + kPpsWindowUs - 1)) {
                sync.LocalClockBias =
                    static_cast<int32_t>((3 * static_cast<int64_t>(sync.LocalClockBias) + d - kSecondUs) / 4);
            }
            if (sync.gnssTValidCnt == 1 || !Within(x, 0, kCollectGapUs - 1)) {
                // No usable sample this time: the offset moves by the mean clock drift per second
                // instead.
                sync.gpsDifLocal_us = sync.gpsDifLocal_us + sync.LocalClockBias;
            } else {
                const int64_t predicted = WeekWrapped(sync.gpsDifLocal_us, e);
                // When the week rolls over to 0, h still holds last week's offset while the
                // prediction is already wrapped. They differ by a whole week, so that epoch keeps
                // the prediction.
                if (std::llabs(h - predicted) <= kAgreeUs) {
                    sync.secAmbValidCnt = 2;
                    sync.gpsDifLocal_us = h;
                } else {
                    sync.gpsDifLocal_us = predicted + sync.LocalClockBias;
                    // In the locked state this counter counts disagreements upwards from 2, and an
                    // agreeing sample sets it back. The 19th disagreement in a row finds it at 20
                    // and drops the lock.
                    if (sync.secAmbValidCnt > kDisagreeMax) {
                        sync.stat = kNotSynced;
                    } else {
                        ++sync.secAmbValidCnt;
                    }
                }
            }
        }
    }
    RTK_LOGT(
        "SYNC_INFO. stat: %d, gnssTValidCnt: %d, secAmbValidCnt: %d, LocalClockBias: %d. gpstow: %d, deltaGpsPps: "
        "%lld, "
        "gpsDifLocal_us: %ld",
        sync.stat, sync.gnssTValidCnt, sync.secAmbValidCnt, sync.LocalClockBias, t, static_cast<long long>(c - e),
        static_cast<long>(sync.gpsDifLocal_us.load()));
    // Stricter than the sync window: an interval of 1001500 is reported though it still counts as
    // good. Epochs that returned earlier are not checked.
    if (std::llabs(std::llabs(d) - kSecondUs) > kIrregularUs) {
        procStatusMsg(kStatusPpsIrregular, HB_CONNID_AUTHED);
    }
    return 0;
}

// Add this to a system counter value to get GPS time of week in microseconds. Losing sync does not
// clear it, so the value alone does not show whether the lock holds.
int64_t CKorvanRTK::GetTimeSyncGpsSyscounterAdjVal() const { return m_timeSync.gpsDifLocal_us; }

void CKorvanRTK::InitTimeSyncData(_LocalTSync_t& sync) {
    sync.stat = sync.gnssTValidCnt = sync.secAmbValidCnt = sync.biasSampleCnt = 0;
    sync.prevGpsTow = sync.LocalClockBias = 0;
    sync.sysCounter = 0;
    sync.gpsDifLocal_us = 0;
    sync.epochs[0] = sync.epochs[1] = {};
    // With the count at 0, the next epoch is only stored, as it has no earlier one to be compared
    // with.
    sync.epochCnt = 0;
}
