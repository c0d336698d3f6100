#pragma once

// WGS-84 conversions between geodetic positions, ECEF coordinates and local
// east-north-up vectors, as RTKLIB computes them. In namespace gnss: RTKLIB,
// sharing the process, exports the same names.
namespace gnss {

inline constexpr double kWgs84A = 6378137.0;               // semi-major axis, m
inline constexpr double kWgs84E2 = 0.0066943799901413165;  // first eccentricity squared

// Geodetic latitude, longitude (radians) and ellipsoidal height (m) in pos to
// ECEF x, y, z (m) in r.
void pos2ecef(const double* pos, double* r);

// ECEF x, y, z (m) in r to geodetic latitude, longitude (radians) and
// ellipsoidal height (m) in pos. Iterates on z until a step moves it by less
// than 1e-4 m; points on the polar axis get latitude +-pi/2, longitude 0.
void ecef2pos(const double* r, double* pos);

// The local east, north, up vector e at the geodetic position pos in ECEF
// axes r (a rotation: lengths are kept, the origin is not added).
void enu2ecef(const double* pos, const double* e, double* r);

}  // namespace gnss
