#pragma once

// WGS-84 conversion used by the RINEX writers. In namespace gnss: RTKLIB,
// sharing the process, exports the same name.
namespace gnss {

inline constexpr double kWgs84A = 6378137.0;               // semi-major axis, m
inline constexpr double kWgs84E2 = 0.0066943799901413165;  // first eccentricity squared

// Geodetic latitude, longitude (radians) and ellipsoidal height (m) in pos to
// ECEF x, y, z (m) in r.
void pos2ecef(const double* pos, double* r);

}  // namespace gnss
