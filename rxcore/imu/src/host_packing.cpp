/*
 * Prepares raw receiver and IMU input for fusion packing. ReadBestXyz decodes a position and
 * velocity log into an epoch; HostPacking converts the samples' PPS ticks to milliseconds, feeds
 * pulses and whole-second epochs to the sync, and caches data only while the sync holds. The last
 * counter and host time are shared by all HostPacking objects, whereas the previous PPS time
 * belongs to each object.
 */
#include "host_packing.h"

#include <algorithm>
#include <cstring>

#include "logging/logger_helper.h"

namespace tilt {

namespace {

constexpr double kTickUs = 49.02;
constexpr uint64_t kPulseWithinMs = 19;
constexpr int64_t kSampleGapMs = 20;
constexpr uint32_t kWholeSecondWithinMs = 2;

// The position half (body offset 0) and the velocity half (offset 44) of a
// BESTXYZ body share one layout.
struct XyzHalf_t {
    uint32_t status;  // 0: solution computed
    uint32_t type;    // 0: none
    double xyz[3];
    float stdDev[3];
};
static_assert(offsetof(XyzHalf_t, xyz) == 8 && offsetof(XyzHalf_t, stdDev) == 32);
// The fields take 8 + 24 + 12 = 44 bytes, but the doubles' alignment can pad the struct to 48, so
// sizeof would copy too much.
constexpr size_t kXyzHalfBytes = 44;
constexpr size_t kVelocityHalfAt = 44;
constexpr int kBestXyzReadBytes = 88;

XyzHalf_t HalfAt(const char* body, size_t offset) {
    XyzHalf_t half;
    // Copied rather than cast, because the velocity half at offset 44 is not aligned for doubles.
    std::memcpy(&half, body + offset, kXyzHalfBytes);
    return half;
}

bool Good(const XyzHalf_t& half) { return half.status == 0 && half.type != 0; }

constexpr int kLogHeadBytes = 28;
constexpr int kLogCrcBytes = 4;

// Body bytes the log holds: as its header says, within the frame.
int BodyLength(const CLogbMsg& log) {
    // A 100-byte frame leaves at most 68 body bytes, fewer if the header says so; a frame under 32
    // bytes counts as empty.
    return std::clamp(log.Size() - kLogHeadBytes - kLogCrcBytes, 0, static_cast<int>(log.DataLen()));
}

// A time of week one millisecond off the 100 ms grid is put on it.
uint32_t Snapped(uint32_t towMs) {
    switch (towMs % 100) {
        case 99:
            return towMs + 1;
        case 1:
            return towMs - 1;
        default:
            return towMs;
    }
}

// The class-wide sample history: every calculation sees one IMU.
uint16_t gLastCounter = 0;
uint64_t gLastHostMs = 0;

}  // namespace

std::optional<GnssEpoch_t> ReadBestXyz(const CLogbMsg& log, uint64_t hostMs) {
    if (BodyLength(log) < kBestXyzReadBytes) {
        return std::nullopt;
    }
    const XyzHalf_t position = HalfAt(log.GetData(), 0);
    const XyzHalf_t velocity = HalfAt(log.GetData(), kVelocityHalfAt);
    if (!Good(position) || !Good(velocity)) {
        return std::nullopt;
    }
    GnssEpoch_t epoch{};
    epoch.posType = static_cast<uint8_t>(position.type);
    epoch.velType = static_cast<uint8_t>(velocity.type);
    epoch.towMs = Snapped(log.GpsTow());
    epoch.hostMs = static_cast<int64_t>(hostMs);
    std::ranges::copy(position.xyz, epoch.pos);
    std::ranges::copy(velocity.xyz, epoch.vel);
    std::ranges::copy(position.stdDev, epoch.stdDev);
    std::ranges::copy(velocity.stdDev, epoch.stdDev + 3);
    return epoch;
}

void HostPacking::AddImu(const ImuRaw_t3& sample) {
    // The fraction is cut off: 400 ticks are 19.608 ms and count as 19.
    const auto msSincePps = static_cast<uint64_t>(sample.ppsTicks * kTickUs / 1000);
    const uint64_t hostMs = sample.hostNs / 1000000;
    // A step from 995 to 4 is a pulse, one from 4 to 9 is not. After Clear the previous value is
    // 0, which nothing is below, so the first sample cannot be a pulse.
    if (msSincePps <= kPulseWithinMs && msSincePps < prevMsSincePps_) {
        sync_.OnImuPulse(msSincePps, hostMs);
    }
    if (sync_.Synced()) {
        if (gLastCounter != 0 && sample.counter != gLastCounter + 1) {
            RTK_LOGE("IMU cntr lost: %u->%u", gLastCounter, sample.counter);
        }
        // The signed difference keeps a host clock that steps back from looking like a huge gap.
        if (static_cast<int64_t>(hostMs - gLastHostMs) > kSampleGapMs) {
            RTK_LOGE("IMU timestamp gap: %llu->%llu", static_cast<unsigned long long>(gLastHostMs),
                     static_cast<unsigned long long>(hostMs));
        }
        ImuRaw_t3 cached = sample;
        // FusionCaches reads this field as milliseconds; the caller's sample keeps its ticks.
        cached.ppsTicks = static_cast<uint16_t>(msSincePps);
        caches_.AddImu(cached);
    }
    // Updated before sync too, so the first cached sample is compared with its real predecessor.
    gLastCounter = sample.counter;
    gLastHostMs = hostMs;
    prevMsSincePps_ = msSincePps;
}

bool HostPacking::AddGnss(const GnssEpoch_t& epoch, uint32_t logTowMs) {
    // Tests the log's own time, not the snapped one in the epoch: remainders 0 and 1 pass. Syncing
    // comes before the check below, so an epoch that completes the sync is itself cached.
    if (logTowMs % 1000 < kWholeSecondWithinMs) {
        sync_.OnGnssSecond(logTowMs, static_cast<uint64_t>(epoch.hostMs));
    }
    if (sync_.Synced()) {
        caches_.AddGnss(epoch);
    }
    return sync_.Synced();
}

void HostPacking::Clear() {
    sync_.Clear();
    caches_.Clear();
    prevMsSincePps_ = 0;
}

}  // namespace tilt
