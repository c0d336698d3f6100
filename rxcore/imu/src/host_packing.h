#pragma once

#include <cstdint>
#include <optional>

#include "fusion_caches.h"
#include "imu/tilt_calc.h"
#include "iobase/logb_msg.h"
#include "pps_sync.h"

namespace tilt {

inline constexpr uint16_t kBestXyzId = 241;

// The epoch of a BESTXYZ log made at hostMs; none when the body is shorter
// than the fields read or the position or velocity solution is not good
// (status other than 0 or type 0).
std::optional<GnssEpoch_t> ReadBestXyz(const CLogbMsg& log, uint64_t hostMs);

// The host packing path of one tilt calculation: IMU samples and GNSS
// epochs are timed against the PPS pulse, cached once synced and packed into
// fusion packets. Not thread-safe: the tilt calculation's class-wide mutex
// guards it.
class HostPacking {
public:
    // Stores the sample once synced; a pulse (the ms since PPS falling back
    // to 19 or less) is a sync event. Lost counters and host gaps over
    // 20 ms are logged.
    void AddImu(const ImuRaw_t3& sample);
    // An epoch whose log's time of week lies within 2 ms after a whole
    // second is a sync event; the epoch is stored once synced. True when
    // synced.
    bool AddGnss(const GnssEpoch_t& epoch, uint32_t logTowMs);
    bool Synced() const { return sync_.Synced(); }
    void Scan(const FusionCaches::Emit& emit) { caches_.Scan(sync_.Offset(), emit); }
    void Clear();

    const PpsSync& Sync() const { return sync_; }
    const FusionCaches& Caches() const { return caches_; }

private:
    PpsSync sync_;
    FusionCaches caches_;
    uint64_t prevMsSincePps_ = 0;
};

}  // namespace tilt
