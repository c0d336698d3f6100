#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "imu/bubble_stat.h"
#include "overwriting_ring.h"

namespace bubble {

// The bubble's waiting samples and their first-order low-pass filter:
// f = 0.2 x value + 0.8 x f per axis, restarted from zero when a sample
// comes more than 3 s after the last one filtered. The newest 20 samples
// wait; each step takes all of them.
class Smoother {
public:
    static constexpr size_t kEntries = 20;

    void Push(const AccData_t& sample) { ring_.Push(sample); }
    size_t Waiting() const { return ring_.Size(); }

    // The waiting samples with their values replaced by the filtered ones,
    // rounded to the nearest integer.
    std::vector<AccData_t> Smooth();
    // The waiting samples as the pitch and roll of the filtered values.
    std::vector<BubbleAngle_t> Angles();
    // Empties the ring and restarts the filter.
    void Reset();

private:
    template <class Emit>
    void Walk(Emit&& emit);

    tilt::OverwritingRing<AccData_t, kEntries> ring_;
    std::array<double, 3> filter_{};
    int64_t lastTime_ = 0;  // 0: none
    double smoothing_ = 0.2;
};

}  // namespace bubble
