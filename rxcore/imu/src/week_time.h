#pragma once

#include <cstdint>

namespace tilt {

inline constexpr uint64_t kWeekMs = 604800000;

// (a - b) and (a + b) modulo one week, without overflow for any inputs.
inline constexpr uint64_t WeekDiff(uint64_t a, uint64_t b) { return (a % kWeekMs + kWeekMs - b % kWeekMs) % kWeekMs; }
inline constexpr uint64_t WeekSum(uint64_t a, uint64_t b) { return (a % kWeekMs + b % kWeekMs) % kWeekMs; }

}  // namespace tilt
