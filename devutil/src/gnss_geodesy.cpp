#include "devutil/gnss_geodesy.h"

#include <cmath>
#include <numbers>

namespace gnss {

namespace {

// ecef2pos iterates on z, as RTKLIB does, until a step moves it by less than
// the tolerance: a handful of steps for any point outside the Earth's core.
// The cap is a guard RTKLIB lacks, so no input can keep the loop running.
constexpr double kEcef2posTolerance = 1e-4;
constexpr int kEcef2posMaxSteps = 100;

}  // namespace

void pos2ecef(const double* pos, double* r) {
    const double sinLat = std::sin(pos[0]);
    const double cosLat = std::cos(pos[0]);
    const double n = kWgs84A / std::sqrt(1.0 - kWgs84E2 * sinLat * sinLat);
    r[0] = (n + pos[2]) * cosLat * std::cos(pos[1]);
    r[1] = (n + pos[2]) * cosLat * std::sin(pos[1]);
    r[2] = (n * (1.0 - kWgs84E2) + pos[2]) * sinLat;
}

void ecef2pos(const double* r, double* pos) {
    const double r2 = r[0] * r[0] + r[1] * r[1];
    double z = r[2];
    double previous = 0.0;
    double v = kWgs84A;
    for (int step = 0; step < kEcef2posMaxSteps && std::fabs(z - previous) >= kEcef2posTolerance; ++step) {
        previous = z;
        const double sinLat = z / std::sqrt(r2 + z * z);
        v = kWgs84A / std::sqrt(1.0 - kWgs84E2 * sinLat * sinLat);
        z = r[2] + v * kWgs84E2 * sinLat;
    }
    const bool offAxis = r2 > 1e-12;
    pos[0] = offAxis ? std::atan(z / std::sqrt(r2)) : (r[2] > 0.0 ? std::numbers::pi / 2 : -std::numbers::pi / 2);
    pos[1] = offAxis ? std::atan2(r[1], r[0]) : 0.0;
    pos[2] = std::sqrt(r2 + z * z) - v;
}

void enu2ecef(const double* pos, const double* e, double* r) {
    const double sinLat = std::sin(pos[0]);
    const double cosLat = std::cos(pos[0]);
    const double sinLon = std::sin(pos[1]);
    const double cosLon = std::cos(pos[1]);
    // The rows of the ECEF-to-ENU rotation are the local east, north and up
    // axes; the inverse rotation sums them weighted by the ENU components.
    const double east[3] = {-sinLon, cosLon, 0.0};
    const double north[3] = {-sinLat * cosLon, -sinLat * sinLon, cosLat};
    const double up[3] = {cosLat * cosLon, cosLat * sinLon, sinLat};
    for (int i = 0; i < 3; ++i) {
        r[i] = east[i] * e[0] + north[i] * e[1] + up[i] * e[2];
    }
}

}  // namespace gnss
