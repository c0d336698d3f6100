#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace testkit {

// One sample of an IMU wired to the host processor (64 bytes,
// little-endian), laid out here on its own from the wire description.
struct ImuSampleRecord {
    int64_t rotation[3];
    int64_t acceleration[3];
    int16_t word48;     // passed through
    uint16_t ppsTicks;  // 49.02 us ticks since the last PPS pulse
    uint16_t word52;    // passed through
    uint16_t counter;   // +1 per sample
    uint64_t hostNs;    // host time stamp
};
static_assert(sizeof(ImuSampleRecord) == 64);

// A 200 Hz IMU beside a GNSS board: sample k is taken k x 5 ms after the
// first PPS pulse, which marks a whole GPS second; its tick counter counts
// from the pulse of its second and its host time stamp is that pulse's host
// time plus the milliseconds since it. Knobs: lost samples, the counter's
// start (for a wrap), a host gap, and per-second PPS jitter (the pulse seen
// by the host early or late, shifting that second's time stamps).
class ImuSampleGen {
public:
    static constexpr uint32_t kPeriodMs = 5;
    static constexpr double kTickUs = 49.02;

    // The first pulse reaches the host at firstPpsHostMs and marks GPS time
    // firstTowMs (a whole second).
    ImuSampleGen(uint64_t firstPpsHostMs, uint32_t firstTowMs);

    // ---- Knobs (sample indices count from 0) ----

    // Samples [first, first + count) are never delivered; their counter
    // values are skipped.
    ImuSampleGen& Lose(uint64_t first, uint64_t count = 1);
    // The counter of sample 0 (65535 and below: a later wrap to 0).
    ImuSampleGen& StartCounter(uint16_t counter);
    // From sample `index` on, the host time stamps run `ms` late.
    ImuSampleGen& HostGap(uint64_t index, uint64_t ms);
    // The pulse of second `second` (0: the first) reaches the host `ms` late
    // (negative: early).
    ImuSampleGen& PpsJitter(uint32_t second, int ms);

    // ---- Time ----

    // Host time of GPS time towMs on the ideal clock (no jitter, no gap):
    // where a GNSS log of that epoch is stamped, plus its latency.
    uint64_t GpsHostMs(uint32_t towMs) const;

    // ---- Samples ----

    // Every sample stamped up to hostMs (inclusive) not yet delivered.
    std::vector<ImuSampleRecord> Until(uint64_t hostMs);
    // The next `count` delivered samples.
    std::vector<ImuSampleRecord> Next(size_t count);
    // Sample `index` as it is delivered (whether lost or not).
    ImuSampleRecord Sample(uint64_t index) const;
    // GPS time of week at which sample `index` was taken.
    uint32_t TowOf(uint64_t index) const;
    // The six axis values of sample `index`: a pattern with negative values
    // and bits above the low 32.
    static std::array<int64_t, 6> AxesOf(uint64_t index);

    // The records as one byte string, as the host hands them on.
    static std::string Bytes(const std::vector<ImuSampleRecord>& samples);

private:
    bool Lost(uint64_t index) const;
    uint64_t HostMsOf(uint64_t index) const;

    uint64_t firstPpsHostMs_;
    uint32_t firstTowMs_;
    uint16_t startCounter_ = 1;
    uint64_t next_ = 0;
    std::vector<std::pair<uint64_t, uint64_t>> lost_;  // [first, end)
    uint64_t gapFrom_ = UINT64_MAX;
    uint64_t gapMs_ = 0;
    std::map<uint32_t, int> jitter_;
};

}  // namespace testkit
