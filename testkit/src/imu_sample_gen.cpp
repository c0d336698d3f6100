/*
 * Generates IMU samples in which each value follows from the sample's index, so that a test can
 * compute what it expects. Lose, StartCounter, HostGap and PpsJitter shape the run and return the
 * generator for chaining. Until and Next share the position next_ and move it forward, leaving out
 * lost samples; Bytes turns the records into raw memory.
 */
#include "testkit/imu_sample_gen.h"

#include <algorithm>
#include <cmath>

namespace testkit {

namespace {

constexpr uint64_t kMsPerSecond = 1000;
constexpr uint64_t kNsPerMs = 1000000;

}  // namespace

ImuSampleGen::ImuSampleGen(uint64_t firstPpsHostMs, uint32_t firstTowMs)
    : firstPpsHostMs_(firstPpsHostMs), firstTowMs_(firstTowMs) {}

ImuSampleGen& ImuSampleGen::Lose(uint64_t first, uint64_t count) {
    // A half-open range: Lose(10, 3) drops samples 10, 11 and 12.
    lost_.emplace_back(first, first + count);
    return *this;
}

ImuSampleGen& ImuSampleGen::StartCounter(uint16_t counter) {
    startCounter_ = counter;
    return *this;
}

ImuSampleGen& ImuSampleGen::HostGap(uint64_t index, uint64_t ms) {
    // Samples from this index on arrive later by `ms`. There is one gap, so a second call replaces
    // the first.
    gapFrom_ = index;
    gapMs_ = ms;
    return *this;
}

ImuSampleGen& ImuSampleGen::PpsJitter(uint32_t second, int ms) {
    jitter_[second] = ms;
    return *this;
}

// The nominal host time, without jitter or gap. towMs must not lie before firstTowMs_, as the
// difference is unsigned.
uint64_t ImuSampleGen::GpsHostMs(uint32_t towMs) const { return firstPpsHostMs_ + (towMs - firstTowMs_); }

uint32_t ImuSampleGen::TowOf(uint64_t index) const { return firstTowMs_ + static_cast<uint32_t>(index * kPeriodMs); }

bool ImuSampleGen::Lost(uint64_t index) const {
    return std::ranges::any_of(lost_,
                               [index](const auto& range) { return index >= range.first && index < range.second; });
}

uint64_t ImuSampleGen::HostMsOf(uint64_t index) const {
    const uint64_t sinceFirst = index * kPeriodMs;
    const auto second = static_cast<uint32_t>(sinceFirst / kMsPerSecond);
    const auto jitter = jitter_.find(second);
    const int64_t late = jitter != jitter_.end() ? jitter->second : 0;
    // Jitter moves all samples of its second, counted from the first PPS: 7 for second 1 adds 7 ms
    // to samples 1000 to 1999 ms after it. The sum is signed because jitter may be negative.
    return static_cast<uint64_t>(static_cast<int64_t>(firstPpsHostMs_ + sinceFirst) + late) +
           (index >= gapFrom_ ? gapMs_ : 0);
}

std::array<int64_t, 6> ImuSampleGen::AxesOf(uint64_t index) {
    const auto k = static_cast<int64_t>(index);
    // Each axis gets its own formula, so swapped axes show. Index 2 gives 2, -2, 5, -7, 100002 and
    // -8589934594; the last needs more than 32 bits.
    return {k, -k, 2 * k + 1, -3 * k - 1, 100000 + k, -(int64_t{1} << 33) - k};
}

ImuSampleRecord ImuSampleGen::Sample(uint64_t index) const {
    ImuSampleRecord sample{};
    const std::array<int64_t, 6> axes = AxesOf(index);
    std::copy(axes.begin(), axes.begin() + 3, sample.rotation);
    std::copy(axes.begin() + 3, axes.end(), sample.acceleration);
    const uint64_t msSincePps = index * kPeriodMs % kMsPerSecond;
    // Time since the last full second in ticks, rounded up; it starts again from 0 each second.
    sample.ppsTicks = static_cast<uint16_t>(std::ceil(static_cast<double>(msSincePps) * 1000 / kTickUs));
    sample.word48 = static_cast<int16_t>(-static_cast<int64_t>(index % 100));
    sample.word52 = static_cast<uint16_t>(0xC000 | index % 0x1000);
    // Wraps from 65535 to 0. Lost samples use up their index, so they leave a gap in the counter.
    sample.counter = static_cast<uint16_t>(startCounter_ + index);
    sample.hostNs = HostMsOf(index) * kNsPerMs;
    return sample;
}

std::vector<ImuSampleRecord> ImuSampleGen::Until(uint64_t hostMs) {
    std::vector<ImuSampleRecord> samples;
    // hostMs is inclusive. The first later sample stays for the next call.
    for (; HostMsOf(next_) <= hostMs; ++next_) {
        if (!Lost(next_)) {
            samples.push_back(Sample(next_));
        }
    }
    return samples;
}

std::vector<ImuSampleRecord> ImuSampleGen::Next(size_t count) {
    std::vector<ImuSampleRecord> samples;
    // Only samples that are kept count towards `count`.
    for (; samples.size() < count; ++next_) {
        if (!Lost(next_)) {
            samples.push_back(Sample(next_));
        }
    }
    return samples;
}

std::string ImuSampleGen::Bytes(const std::vector<ImuSampleRecord>& samples) {
    return std::string(reinterpret_cast<const char*>(samples.data()), samples.size() * sizeof(ImuSampleRecord));
}

}  // namespace testkit
