#pragma once

// WGS-84 coordinate conversions, the ECEF-to-local rotation, small matrix
// products, the NMEA angle forms and a GGA sentence builder. Pure and
// reentrant; each function says whether it takes radians or degrees.
class CUtilGeodesy {
public:
    static constexpr double Pi = 3.141592653589793;

    // NMEA ddmm.mmmm (or dddmm.mmmm) to degrees, and back.
    static double ParseNmeaLatlon(double v);
    static double FormatNmeaLatlon(double deg);

    // Latitude and longitude in degrees, height in m, to ECEF x, y, z (m);
    // -1, writing nothing, for a latitude outside -90..90 or a longitude
    // outside -180..360.
    static int LLH2ECEF(const double& lat, const double& lon, const double& h, double& x, double& y, double& z);
    // Array form {lat, lon, h} -> {x, y, z}; -1 also for a null pointer.
    static int Llh2Ecef(const double* llh, double* ecef);
    // ECEF to {lat, lon (degrees), h (m)} by one step of Bowring's method; -1
    // on the polar axis or for a null pointer.
    static int Ecef2Llh(const double* ecef, double* llh);

    // The 3x3 rotation (row-major) from ECEF to local east, north, up at
    // pos = {lat, lon} in radians; nothing for a null pointer.
    static void CalcCe2l(double* C, const double* pos);
    // C (n x k) = A (n x m) B (m x k); nothing when n or k is below 1.
    static void MtxMulMtx(double* C, const double* A, const double* B, int n, int m, int k);
    // C (n x k) = A (n x m) B^T, B stored k x m.
    static void MtxMulMtxt(double* C, const double* A, const double* B, int n, int m, int k);

    // Degrees to {degrees, minutes, seconds}; the sign goes on the degrees.
    static void DEG2DMS(double deg, double* dms);
    // WGS-84 to the GCJ-02 map datum, degrees: out = {lat, lon}.
    static void Wgs84ToGCJ02(double* out, double lat, double lon);
    // Standard deviations of roll, pitch and heading from those of north,
    // east and down of a point at lever length L (m) from the attitude att
    // (roll, pitch, heading in radians). Non-finite for a singular system.
    static void StdNED2StdRPH(const double* att, const double* stdNED, double L, double* stdRPH);

    // A GGA sentence with checksum and CR LF, for pos = {lat, lon (radians),
    // h (m)}, NUL-terminated in buf of the given size; returns its length,
    // or -1 (buf left empty when it has room for that) when it does not fit.
    static int GenNmeaGGA(unsigned char* buf, int size, double gpsTow, int quality, const double* pos, int numSat,
                          double hdop, double age);
};
