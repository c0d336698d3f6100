#pragma once

// The receiver's own antenna, as the height reduction of a slant measure
// and the version report give it.
inline constexpr double kAntennaRadius = 0.13;          // m
inline constexpr double kAntennaPhaseOffset = 0.06425;  // m, phase centre above the reference point
