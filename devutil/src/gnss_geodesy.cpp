#include "devutil/gnss_geodesy.h"

#include <cmath>

namespace gnss {

void pos2ecef(const double* pos, double* r) {
    const double sinLat = std::sin(pos[0]);
    const double cosLat = std::cos(pos[0]);
    const double n = kWgs84A / std::sqrt(1.0 - kWgs84E2 * sinLat * sinLat);
    r[0] = (n + pos[2]) * cosLat * std::cos(pos[1]);
    r[1] = (n + pos[2]) * cosLat * std::sin(pos[1]);
    r[2] = (n * (1.0 - kWgs84E2) + pos[2]) * sinLat;
}

}  // namespace gnss
