#pragma once

#include <cstdint>

namespace tilt {

// Aligns the host's clock with GPS time through the PPS pulse. The IMU side
// sees the pulse as the host time of a sample minus its milliseconds since
// the pulse; the GNSS side brings the time of week of each whole-second
// epoch and the host time its log was made. An event whose two sides lie
// close enough (the epoch's log at most 249 ms after the pulse or 19 ms
// before it) gives a candidate offset (pulse host time - time of week,
// modulo one week). Five candidates that agree within 4 ms make the state
// synced; from then on the offset follows drifts of 1 to 4 ms.
class PpsSync {
public:
    static constexpr int kEventsToSync = 5;

    // A PPS pulse seen by the IMU: the sample's ms since it and host time.
    void OnImuPulse(uint64_t msSincePps, uint64_t hostMs);
    // A whole-second epoch: its time of week and the host time of its log.
    void OnGnssSecond(uint32_t towMs, uint64_t hostMs);

    bool Synced() const { return synced_; }
    int Count() const { return count_; }
    // GPS time to host time, ms modulo one week.
    uint64_t Offset() const { return offset_; }

    void Clear() { *this = PpsSync(); }

private:
    // The two sides close enough to belong to one pulse.
    bool SidesMeet() const;
    // The candidate offset of a pulse and an epoch that meet; whether it
    // counts (logged while not synced).
    bool Event(const char* side);
    // Before sync: the smallest candidate becomes the offset; a candidate
    // agrees when it lies at most 4 ms above it.
    bool Agrees(uint64_t candidate);
    // Synced: a drift of 1 to 4 ms moves the offset.
    bool Follow(uint64_t candidate);
    void Tally(bool agreed);
    void LogEvent(const char* side) const;

    int count_ = 0;
    bool synced_ = false;
    uint32_t gnssTow_ = 0;
    uint64_t gnssHost_ = 0;
    uint64_t ppsHost_ = 0;
    uint64_t offset_ = 0;
};

}  // namespace tilt
