/*
 * Converts positions between latitude, longitude, height and Earth-centred coordinates on WGS-84,
 * applies the GCJ-02 offset, multiplies matrices, turns position errors into attitude errors and
 * writes NMEA GGA sentences. Nothing is kept between calls: results go into storage the caller
 * owns, and functions that return a status report refused input as -1. Units differ: the
 * coordinate conversions and the GCJ-02 offset take degrees, while the rotation matrix, the
 * attitude errors and the GGA writer take radians.
 */
#include "iobase/cutil_geodesy.h"

#include <cmath>
#include <cstdio>

#include "devutil/gnss_geodesy.h"

namespace {

// WGS-84.
constexpr double kA = gnss::kWgs84A;
constexpr double kE2 = gnss::kWgs84E2;
constexpr double kB = 6356752.314245179;
constexpr double kEp2B = 42841.31151331357;  // second eccentricity squared times b
constexpr double kE2A = 42697.67270717997;
constexpr double kRadToDeg = 57.29577951308232;
constexpr double kDegToRad = CUtilGeodesy::Pi / 180.0;

// Krassovsky ellipsoid of the GCJ-02 offset.
constexpr double kKrassovskyA = 6378245.0;
constexpr double kKrassovskyE2 = 0.006693421622965943;
constexpr double kKrassovskyAOneMinusE2 = 6335552.717000426;

// GPS time runs ahead of UTC by this much, and GGA carries UTC.
constexpr double kGgaLeapSeconds = 18.0;
constexpr double kSecondsPerDay = 86400.0;
constexpr int kChecksumPart = 5;  // "*hh" CR LF

double PrimeVerticalRadius(double sinLat) { return kA / std::sqrt(1.0 - kE2 * sinLat * sinLat); }

// The two periodic terms every GCJ-02 offset shares, and the one of the
// coordinate given.
double GcjWaves(double x, double v, double a, double b, double c, double d) {
    const double pi = CUtilGeodesy::Pi;
    // Both offsets use x in the first term; v is the latitude difference for one and the longitude
    // difference for the other, in waves of 2, 6, 24 and 60 degrees.
    return 2.0 / 3.0 * (20.0 * std::sin(6.0 * pi * x) + 20.0 * std::sin(2.0 * pi * x)) +
           2.0 / 3.0 * (a * std::sin(pi * v) + b * std::sin(pi * v / 3.0)) +
           2.0 / 3.0 * (c * std::sin(pi * v / 12.0) + d * std::sin(pi * v / 30.0));
}

double Squared(double v) { return v * v; }

}  // namespace

// Splits ddmm.mmmm: 3130.5 gives 31 degrees and 30.5 minutes, so 31.508333. The cast truncates
// toward zero, so -3130.5 gives -31.508333.
double CUtilGeodesy::ParseNmeaLatlon(double v) {
    const auto degrees = static_cast<int>(v / 100.0);
    return degrees + (v - 100.0 * degrees) / 60.0;
}

double CUtilGeodesy::FormatNmeaLatlon(double deg) {
    const double degrees = std::trunc(deg);
    return degrees * 100.0 + (deg - degrees) * 60.0;
}

int CUtilGeodesy::LLH2ECEF(const double& lat, const double& lon, const double& h, double& x, double& y, double& z) {
    // Written as a negated test so that NaN is refused too. The outputs stay untouched on failure.
    if (!(lat >= -90.0 && lat <= 90.0 && lon >= -180.0 && lon <= 360.0)) {
        return -1;
    }
    // The inputs are copied before x, y and z are written, so Llh2Ecef may work in place.
    const double pos[3] = {lat * kDegToRad, lon * kDegToRad, h};
    double ecef[3];
    gnss::pos2ecef(pos, ecef);
    x = ecef[0];
    y = ecef[1];
    z = ecef[2];
    return 0;
}

int CUtilGeodesy::Llh2Ecef(const double* llh, double* ecef) {
    if (llh == nullptr || ecef == nullptr) {
        return -1;
    }
    return LLH2ECEF(llh[0], llh[1], llh[2], ecef[0], ecef[1], ecef[2]);
}

int CUtilGeodesy::Ecef2Llh(const double* ecef, double* llh) {
    if (ecef == nullptr || llh == nullptr) {
        return -1;
    }
    const double x = ecef[0];
    const double y = ecef[1];
    const double z = ecef[2];
    const double p = std::sqrt(x * x + y * y);
    // On the polar axis the division below and the longitude have no meaning, so such points, the
    // Earth's centre included, are refused.
    if (p < 1e-10) {
        return -1;
    }
    // Parametric latitude as a starting value; the formula below turns it into geodetic latitude
    // in one step, without iterating.
    const double u = std::atan(z * kA / (p * kB));
    const double sinU = std::sin(u);
    const double cosU = std::cos(u);
    const double lat = std::atan((z + kEp2B * sinU * sinU * sinU) / (p - kE2A * cosU * cosU * cosU));
    llh[0] = lat * kRadToDeg;
    llh[1] = std::atan2(y, x) * kRadToDeg;
    llh[2] = p / std::cos(lat) - PrimeVerticalRadius(std::sin(lat));
    return 0;
}

void CUtilGeodesy::CalcCe2l(double* C, const double* pos) {
    if (C == nullptr || pos == nullptr) {
        return;
    }
    const double sinLat = std::sin(pos[0]);
    const double cosLat = std::cos(pos[0]);
    const double sinLon = std::sin(pos[1]);
    const double cosLon = std::cos(pos[1]);
    // Row-major rotation from Earth-centred axes to east, north, up. At latitude and longitude 0
    // the rows pick Y, Z and X.
    const double rows[9] = {-sinLon,          cosLon,           0.0,     //
                            -sinLat * cosLon, -sinLat * sinLon, cosLat,  //
                            cosLat * cosLon,  cosLat * sinLon,  sinLat};
    for (int i = 0; i < 9; ++i) {
        C[i] = rows[i];
    }
}

// C is n by k, A is n by m and B is m by k, stored row by row. C must not overlap A or B, which
// are still read while C is written.
void CUtilGeodesy::MtxMulMtx(double* C, const double* A, const double* B, int n, int m, int k) {
    for (int i = 0; i < n; ++i) {
        for (int j = 0; j < k; ++j) {
            double sum = 0.0;
            for (int l = 0; l < m; ++l) {
                sum += A[i * m + l] * B[l * k + j];
            }
            C[i * k + j] = sum;
        }
    }
}

void CUtilGeodesy::MtxMulMtxt(double* C, const double* A, const double* B, int n, int m, int k) {
    for (int i = 0; i < n; ++i) {
        for (int j = 0; j < k; ++j) {
            double sum = 0.0;
            for (int l = 0; l < m; ++l) {
                // B is stored k by m here; its row j serves as column j of the transpose.
                sum += A[i * m + l] * B[j * m + l];
            }
            C[i * k + j] = sum;
        }
    }
}

void CUtilGeodesy::DEG2DMS(double deg, double* dms) {
    const double magnitude = std::fabs(deg);
    const double degrees = std::trunc(magnitude);
    const double minutes = (magnitude - degrees) * 60.0;
    // Only the degrees carry the sign: -31.5125 gives -31, 30, 45. Between -1 and 0 the sign
    // survives only as negative zero.
    dms[0] = deg < 0.0 ? -degrees : degrees;
    dms[1] = std::floor(minutes);
    dms[2] = (minutes - dms[1]) * 60.0;
}

void CUtilGeodesy::Wgs84ToGCJ02(double* out, double lat, double lon) {
    const double x = lon - 105.0;
    const double y = lat - 35.0;
    double dLat = -100.0 + 2.0 * x + 3.0 * y + 0.2 * y * y + 0.1 * x * y + 0.2 * std::sqrt(std::fabs(x)) +
                  GcjWaves(x, y, 20.0, 40.0, 160.0, 320.0);
    double dLon = 300.0 + x + 2.0 * y + 0.1 * x * x + 0.1 * x * y + 0.1 * std::sqrt(std::fabs(x)) +
                  GcjWaves(x, x, 20.0, 40.0, 150.0, 300.0);
    const double radLat = lat * kDegToRad;
    const double m = 1.0 - kKrassovskyE2 * Squared(std::sin(radLat));
    // The offsets so far are metres; they are divided by the length of a degree, here along the
    // meridian and below along the parallel. At 35 N, 105 E the -100 m become about -0.0009
    // degrees.
    dLat = dLat * 180.0 / (kKrassovskyAOneMinusE2 / (m * std::sqrt(m)) * Pi);
    dLon = dLon * 180.0 / (kKrassovskyA / std::sqrt(m) * std::cos(radLat) * Pi);
    out[0] = lat + dLat;
    out[1] = lon + dLon;
}

void CUtilGeodesy::StdNED2StdRPH(const double* att, const double* stdNED, double L, double* stdRPH) {
    const double sr = std::sin(att[0]), cr = std::cos(att[0]);
    const double sp = std::sin(att[1]), cp = std::cos(att[1]);
    const double sh = std::sin(att[2]), ch = std::cos(att[2]);
    // The coefficients are squared because the errors combine as variances. Each holds L squared,
    // so doubling L halves the resulting deviations.
    const double s = Squared(L * sp * cr);
    const double p = Squared(L * sr * cp);
    const double q = Squared(L * sh * cp * cr);
    const double r = Squared(L * ch * cp * cr);
    const double A = Squared(L * (ch * sr - sh * sp * cr));
    const double B = Squared(L * (sr * sh + ch * sp * cr));
    const double C = Squared(L * (ch * cr + sr * sh * sp));
    const double n = Squared(stdNED[0]);
    const double e = Squared(stdNED[1]);
    const double d = Squared(stdNED[2]);
    // N = C.roll + r.pitch + A.heading, E = q.pitch + B.heading,
    // D = p.roll + s.pitch (variances), solved by Cramer's rule.
    const double det = A * p * q + B * C * s - B * p * r;
    // The numerators and det are all the textbook determinants with the sign flipped, which
    // cancels in the quotient.
    stdRPH[0] = std::sqrt((n * B * s - r * B * d - A * e * s + A * q * d) / det);
    stdRPH[1] = std::sqrt((C * B * d - n * B * p + A * e * p) / det);
    stdRPH[2] = std::sqrt((n * p * q + C * e * s - C * q * d - r * e * p) / det);
}

int CUtilGeodesy::GenNmeaGGA(unsigned char* buf, int size, double gpsTow, int quality, const double* pos,
                             int numSat, double hdop, double age) {
    if (buf == nullptr || size < 1 || pos == nullptr) {
        return -1;
    }
    double tod = gpsTow - kGgaLeapSeconds;
    // The floor wraps a negative time into the previous day: gpsTow 10 gives -8, then 86392, which
    // prints as 23:59:52.
    tod -= std::floor(tod / kSecondsPerDay) * kSecondsPerDay;
    const double hours = std::floor(tod / 3600.0);
    const double minutes = std::floor((tod - hours * 3600.0) / 60.0);
    const double seconds = tod - hours * 3600.0 - minutes * 60.0;
    double lat[3];
    double lon[3];
    DEG2DMS(std::fabs(pos[0]) * 180.0 / Pi, lat);
    DEG2DMS(std::fabs(pos[1]) * 180.0 / Pi, lon);
    char* text = reinterpret_cast<char*>(buf);
    const auto room = static_cast<size_t>(size);
    const int body = std::snprintf(
        text, room, "$G%cGGA,%02.0f%02.0f%05.2f,%02.0f%010.7f,%s,%03.0f%010.7f,%s,%d,%02d,%.1f,%.3f,M,%.3f,M,%.1f,",
        quality == 1 ? 'P' : 'N', hours, minutes, seconds, lat[0], lat[1] + lat[2] / 60.0, pos[0] >= 0.0 ? "N" : "S",
        lon[0], lon[1] + lon[2] / 60.0, pos[1] >= 0.0 ? "E" : "W", quality, numSat, hdop, pos[2], 0.0, age);
    // snprintf returns the length it wanted, so this catches a cut body too. The checksum part and
    // the NUL must still fit: a body of 80 needs a size of at least 86.
    if (body < 0 || body + kChecksumPart >= size) {
        text[0] = '\0';
        return -1;
    }
    unsigned char sum = 0;
    // The checksum is the XOR of everything between '$' and '*', both left out.
    for (int i = 1; i < body; ++i) {
        sum ^= buf[i];
    }
    return body + std::snprintf(text + body, room - static_cast<size_t>(body), "*%02X%c%c", sum, '\r', '\n');
}
