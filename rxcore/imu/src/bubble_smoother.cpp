/*
 * Runs waiting accelerometer samples through a low-pass filter and returns them as rounded values
 * or as tilt angles. Both forms share one pass that empties the ring, so a sample comes out once,
 * in one form. Filter state carries over between calls and nothing here locks, so callers must
 * serialise access.
 */
#include "bubble_smoother.h"

#include <cmath>
#include <numbers>

namespace bubble {

namespace {

constexpr int64_t kFilterGapMs = 3000;

double Degrees(double radians) { return radians * 180 / std::numbers::pi; }

}  // namespace

template <class Emit>
void Smoother::Walk(Emit&& emit) {
    for (uint64_t index = ring_.Begin(); index < ring_.End(); ++index) {
        const AccData_t& entry = ring_.At(index);
        // A time that steps back does not restart the filter.
        if (lastTime_ != 0 && entry.time - lastTime_ > kFilterGapMs) {
            filter_ = {};
        }
        const std::array<int16_t, 3> value = {entry.x, entry.y, entry.z};
        for (size_t axis = 0; axis < value.size(); ++axis) {
            // From a restart, a steady 1000 gives 200, 360, 488.
            filter_[axis] = smoothing_ * value[axis] + (1 - smoothing_) * filter_[axis];
        }
        lastTime_ = entry.time;
        emit(entry);
    }
    ring_.DropBefore(ring_.End());
}

std::vector<AccData_t> Smoother::Smooth() {
    std::vector<AccData_t> smoothed;
    Walk([&](const AccData_t& entry) {
        AccData_t out = entry;
        // Only the copy is rounded; filter_ keeps its fractions.
        out.x = static_cast<int16_t>(std::lround(filter_[0]));
        out.y = static_cast<int16_t>(std::lround(filter_[1]));
        out.z = static_cast<int16_t>(std::lround(filter_[2]));
        smoothed.push_back(out);
    });
    return smoothed;
}

std::vector<BubbleAngle_t> Smoother::Angles() {
    std::vector<BubbleAngle_t> angles;
    Walk([&](const AccData_t& entry) {
        const auto& [x, y, z] = filter_;
        angles.push_back({Degrees(std::atan2(-y, z)), Degrees(std::atan2(x, std::sqrt(y * y + z * z))), 0, entry.time});
    });
    return angles;
}

void Smoother::Reset() {
    ring_.Clear();
    filter_ = {};
    lastTime_ = 0;
}

}  // namespace bubble
