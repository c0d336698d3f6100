/*
 * Pairs cached GNSS epochs with the IMU samples taken just before them and turns each pair into
 * one checksummed fusion packet. Scan derives a time window per epoch, looks for the first run of
 * samples inside it and hands that run to Pack, which fills the packet, drops the used entries and
 * calls emit. The caches are addressed by running indices that must stay valid when older entries
 * are dropped, as Scan keeps counting through them after a pack.
 */
#include "fusion_caches.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <numeric>

#include "week_time.h"

namespace tilt {

namespace {

constexpr uint8_t kFusionHead[3] = {0xA1, 0xBF, 0xC8};
constexpr uint8_t kFusionVersion = 6;
constexpr uint64_t kMsPerSecond = 1000;
constexpr uint32_t kEpochSpanMs = 100;   // an epoch takes the samples of the 100 ms before it
constexpr uint32_t kSecondStartMs = 50;  // an epoch this early in its second looks back
constexpr uint64_t kHostToleranceMs = 300;
constexpr size_t kChecksumFrom = offsetof(FusionData_tag, ver);
constexpr size_t kPacketHead = offsetof(FusionData_tag, samples);

// Sequence numbers are class-wide: they run on across objects.
std::atomic<uint64_t> gSequence{1};

struct EpochWindow {
    uint32_t second;  // the epoch's ms within its second, 1000 for a whole second
    uint64_t host;    // the epoch's host time, ms modulo one week
};

// An epoch at 345900 ms gives second 900 and takes samples from 800 to 900. One at 346000 would
// give 0, so it becomes 1000 and takes samples from 900 to 999, at the end of the previous second.
EpochWindow WindowOf(const GnssEpoch_t& epoch, uint64_t offset) {
    uint32_t second = epoch.towMs % kMsPerSecond;
    if (second < kSecondStartMs) {
        second += kMsPerSecond;
    }
    return {second, WeekSum(offset, epoch.towMs)};
}

bool Fits(const ImuRaw_t3& sample, const EpochWindow& window) {
    const uint32_t ms = sample.ppsTicks % kMsPerSecond;
    const uint64_t host = sample.hostNs / 1000000;
    return ms <= window.second && window.second <= ms + kEpochSpanMs &&
           WeekDiff(host, kHostToleranceMs) <= window.host && window.host <= WeekSum(host, kHostToleranceMs);
}

// Low 32 bits of a 64-bit axis value.
int32_t Low32(int64_t value) { return static_cast<int32_t>(static_cast<uint32_t>(value)); }

}  // namespace

void FusionCaches::Scan(uint64_t offset, const Emit& emit) {
    for (uint64_t epoch = gnss_.Begin(); epoch < gnss_.End(); ++epoch) {
        const EpochWindow window = WindowOf(gnss_.At(epoch), offset);
        // Begin is read anew for each epoch, so after a pack the search starts behind the samples
        // already used. A run that reaches the newest sample without ending is not packed: it
        // stays cached for a later Scan, when more samples may fit.
        size_t run = 0;
        for (uint64_t sample = imu_.Begin(); sample < imu_.End(); ++sample) {
            if (Fits(imu_.At(sample), window)) {
                if (++run == kRunLength) {
                    Pack(epoch, sample + 1 - run, run, emit);
                    break;
                }
            } else if (run > 0) {
                // The current sample does not belong to the run: a misfit at index 24 after 10
                // hits packs indices 14 to 23.
                Pack(epoch, sample - run, run, emit);
                break;
            }
        }
    }
}

void FusionCaches::Pack(uint64_t epochIndex, uint64_t first, size_t n, const Emit& emit) {
    const GnssEpoch_t& epoch = gnss_.At(epochIndex);
    // Clearing first leaves no samples of a longer earlier packet behind. The packet is a member,
    // so the reference given to emit holds this content only until the next Pack or Clear.
    packet_ = FusionData_tag{};
    std::copy(std::begin(kFusionHead), std::end(kFusionHead), packet_.head);
    packet_.ver = kFusionVersion;
    packet_.count = static_cast<uint8_t>(std::min<size_t>(n, kFusionMaxSamples));
    packet_.pos_type = epoch.posType;
    packet_.vel_type = epoch.velType;
    packet_.seq = static_cast<uint16_t>(gSequence++);
    packet_.tow_ms = epoch.towMs;
    std::copy(std::begin(epoch.pos), std::end(epoch.pos), packet_.pos);
    std::copy(std::begin(epoch.vel), std::end(epoch.vel), packet_.vel);
    std::copy(std::begin(epoch.stdDev), std::end(epoch.stdDev), packet_.std_dev);
    for (size_t i = 0; i < packet_.count; ++i) {
        const ImuRaw_t3& sample = imu_.At(first + i);
        FusionImuSample_t& out = packet_.samples[i];
        out.word0 = sample.carried0;
        out.word1 = sample.carried2;
        // ppsTicks already holds milliseconds here, so 915 becomes 915000.
        out.time_us = static_cast<uint32_t>(sample.ppsTicks) * 1000;
        for (int axis = 0; axis < 3; ++axis) {
            out.axes.raw[axis] = Low32(sample.rotation[axis]);
            out.axes.raw[axis + 3] = Low32(sample.acceleration[axis]);
        }
    }
    // Dropped only after the copying, since epoch and sample may refer into the rings. All n
    // samples go, even if count was capped, and so do older epochs that found no run.
    imu_.DropBefore(first + n);
    gnss_.DropBefore(epochIndex + 1);

    const int length = static_cast<int>(kPacketHead + sizeof(FusionImuSample_t) * packet_.count);
    const auto* bytes = reinterpret_cast<const uint8_t*>(&packet_);
    // Summed last, once every field from ver to the last used sample is set; only the low 8 bits
    // are kept. With 15 samples the length is 88 + 32 * 15 = 568.
    packet_.checksum = static_cast<uint8_t>(std::accumulate(bytes + kChecksumFrom, bytes + length, 0U));
    emit(packet_, length);
}

void FusionCaches::Clear() {
    imu_.Clear();
    gnss_.Clear();
    packet_ = FusionData_tag{};
}

}  // namespace tilt
