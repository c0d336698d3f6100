#pragma once

#include <array>
#include <cmath>
#include <cstddef>

namespace syscmd {

// Whether a new triple of tilt calibration values replaces the held one:
// some axis differs by more than 0.0001 and less than `bound` (10 for the
// gyro biases, 0.1 for the mounting angles).
inline bool CalibAxesDiffer(const std::array<double, 3>& configured, const std::array<double, 3>& stored,
                            double bound) {
    for (size_t axis = 0; axis < configured.size(); ++axis) {
        const double difference = std::fabs(configured[axis] - stored[axis]);
        if (difference > 0.0001 && difference < bound) {
            return true;
        }
    }
    return false;
}

}  // namespace syscmd
