#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

#include "devutil/phg_lib.h"
#include "imu/tilt_calc.h"
#include "overwriting_ring.h"

namespace tilt {

// One cached GNSS epoch of a BESTXYZ log.
struct GnssEpoch_t {
    uint8_t posType;
    uint8_t velType;
    uint8_t reserved[2];
    uint32_t towMs;  // snapped to the 100 ms grid
    int64_t hostMs;  // when the log was made
    double pos[3];   // ECEF
    double vel[3];
    uint8_t reserved64[24];
    float stdDev[6];  // position x, y, z, then velocity x, y, z
    uint8_t spare[16];
};
static_assert(sizeof(GnssEpoch_t) == 128);
static_assert(offsetof(GnssEpoch_t, towMs) == 4 && offsetof(GnssEpoch_t, hostMs) == 8);
static_assert(offsetof(GnssEpoch_t, pos) == 16 && offsetof(GnssEpoch_t, vel) == 40);
static_assert(offsetof(GnssEpoch_t, stdDev) == 88);

// The synced IMU samples and GNSS epochs waiting to be packed, and the
// packing itself. An epoch at time of week T takes the run of samples whose
// milliseconds since PPS (modulo 1000) lie in [T - 100, T] of its second
// and whose host time lies within 300 ms of the epoch's; a run is packed at
// its 15th sample or at the first sample after it that does not fit. The
// packet is the IMU micro-controller's fusion packet.
class FusionCaches {
public:
    static constexpr size_t kImuEntries = 500;
    static constexpr size_t kGnssEntries = 50;
    static constexpr int kRunLength = 15;

    using ImuCache = OverwritingRing<ImuRaw_t3, kImuEntries>;
    using GnssCache = OverwritingRing<GnssEpoch_t, kGnssEntries>;
    // A packed packet and its length (88 + 32 n).
    using Emit = std::function<void(const FusionData_tag& packet, int length)>;

    // A sample whose ppsTicks field already holds its ms since PPS.
    void AddImu(const ImuRaw_t3& sample) { imu_.Push(sample); }
    void AddGnss(const GnssEpoch_t& epoch) { gnss_.Push(epoch); }

    // Walks every cached epoch against the samples (offset: GPS time to host
    // time, ms modulo one week); each packet goes to emit.
    void Scan(uint64_t offset, const Emit& emit);

    const ImuCache& Imu() const { return imu_; }
    const GnssCache& Gnss() const { return gnss_; }
    void Clear();

private:
    // Packs n samples from `first` with the epoch and drops what it used and
    // everything before.
    void Pack(uint64_t epochIndex, uint64_t first, size_t n, const Emit& emit);

    ImuCache imu_;
    GnssCache gnss_;
    FusionData_tag packet_{};
};

}  // namespace tilt
