/*
 * Checks the geodesy, matrix and NMEA helpers of CUtil against hand-worked values, round trips and
 * properties that must hold. Units differ between the helpers: the ECEF, DMS and GCJ-02 calls take
 * degrees, while CalcCe2l and the GGA generator take radians. The tests share no state, and the
 * GGA tests go through one helper that builds the sentence in a buffer of a chosen size.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "iobase/cutil.h"

namespace {

constexpr double kDeg = CUtil::Pi / 180.0;

TEST(NmeaLatlon, ParsesAndFormats) {
    // The NMEA form packs degrees and minutes as ddmm.mmmm: 3130.5 is 31 degrees and 30.5 minutes,
    // and 30.5 / 60 = 0.508333.
    EXPECT_NEAR(31.5083333333, CUtil::ParseNmeaLatlon(3130.5), 1e-9);
    EXPECT_NEAR(3130.5, CUtil::FormatNmeaLatlon(31.5083333333), 1e-6);
    EXPECT_NEAR(121.5, CUtil::ParseNmeaLatlon(12130.0), 1e-12);
}

TEST(Llh2Ecef, EquatorAndRange) {
    double x = 0, y = 0, z = 0;
    ASSERT_EQ(0, CUtil::LLH2ECEF(0.0, 0.0, 0.0, x, y, z));
    EXPECT_DOUBLE_EQ(6378137.0, x);
    EXPECT_DOUBLE_EQ(0.0, y);
    EXPECT_DOUBLE_EQ(0.0, z);
    // A marker value: the refused calls below must return -1 without touching the outputs.
    x = 1.0;
    EXPECT_EQ(-1, CUtil::LLH2ECEF(90.0001, 0.0, 0.0, x, y, z));
    EXPECT_EQ(-1, CUtil::LLH2ECEF(0.0, 360.5, 0.0, x, y, z));
    EXPECT_DOUBLE_EQ(1.0, x);
    EXPECT_EQ(-1, CUtil::Llh2Ecef(nullptr, &x));
}

TEST(Ecef2Llh, RoundTripWithinAMillimetre) {
    const double points[][3] = {{0, 0, 0}, {31.2, 121.5, 15.3}, {-33.9, 18.4, 1200}, {64.1, -21.9, -40}, {89.5, 200, 9000}};
    for (const auto& llh : points) {
        double ecef[3];
        double back[3];
        ASSERT_EQ(0, CUtil::Llh2Ecef(llh, ecef));
        ASSERT_EQ(0, CUtil::Ecef2Llh(ecef, back));
        double again[3];
        ASSERT_EQ(0, CUtil::Llh2Ecef(back, again));
        // Compared in metres rather than degrees, since a longitude of 200 and one of -160 name
        // the same place.
        EXPECT_LT(std::hypot(ecef[0] - again[0], ecef[1] - again[1], ecef[2] - again[2]), 0.001) << llh[0];
        EXPECT_NEAR(llh[2], back[2], 0.001);
    }
    // On the polar axis x and y are both zero, so the longitude is undefined and the conversion
    // reports failure.
    const double pole[3] = {0, 0, 6356752.3};
    double llh[3];
    EXPECT_EQ(-1, CUtil::Ecef2Llh(pole, llh));
}

TEST(CalcCe2l, RotatesEcefIntoEastNorthUp) {
    const double pos[2] = {30 * kDeg, 120 * kDeg};
    double C[9];
    CUtil::CalcCe2l(C, pos);
    // The local up axis in ECEF, rotated, is (0, 0, 1).
    const double up[3] = {std::cos(pos[0]) * std::cos(pos[1]), std::cos(pos[0]) * std::sin(pos[1]), std::sin(pos[0])};
    double enu[3];
    CUtil::MtxMulMtx(enu, C, up, 3, 3, 1);
    EXPECT_NEAR(0.0, enu[0], 1e-15);
    EXPECT_NEAR(0.0, enu[1], 1e-15);
    EXPECT_NEAR(1.0, enu[2], 1e-15);
    double identity[9];
    // C times its own transpose is the identity only if the rows are orthonormal; indexes 0, 4 and
    // 8 are the diagonal.
    CUtil::MtxMulMtxt(identity, C, C, 3, 3, 3);
    for (int i = 0; i < 9; ++i) {
        EXPECT_NEAR(i % 4 == 0 ? 1.0 : 0.0, identity[i], 1e-15) << i;
    }
}

TEST(MtxMul, ShapesAndEmptyInnerDimension) {
    const double A[6] = {1, 2, 3, 4, 5, 6};  // 2 x 3
    const double B[6] = {7, 8, 9, 10, 11, 12};  // 3 x 2
    double C[4] = {-1, -1, -1, -1};
    CUtil::MtxMulMtx(C, A, B, 2, 3, 2);
    // Matrices are stored row by row: 1*7 + 2*9 + 3*11 = 58.
    EXPECT_DOUBLE_EQ(58, C[0]);
    EXPECT_DOUBLE_EQ(64, C[1]);
    EXPECT_DOUBLE_EQ(139, C[2]);
    EXPECT_DOUBLE_EQ(154, C[3]);
    // With an inner dimension of 0 each element is an empty sum, so 0 must replace the 154 left
    // from before.
    CUtil::MtxMulMtx(C, A, B, 2, 0, 2);
    EXPECT_DOUBLE_EQ(0, C[3]);
    C[0] = -1;
    // With no rows there is nothing to write, so the marker stays.
    CUtil::MtxMulMtx(C, A, B, 0, 3, 2);
    EXPECT_DOUBLE_EQ(-1, C[0]);
}

TEST(Deg2Dms, SignOnTheDegrees) {
    double dms[3];
    CUtil::DEG2DMS(-12.5, dms);
    EXPECT_DOUBLE_EQ(-12, dms[0]);
    EXPECT_DOUBLE_EQ(30, dms[1]);
    EXPECT_NEAR(0, dms[2], 1e-9);
    // 0.2625 degrees is 15.75 minutes, which splits into 15 minutes and 45 seconds.
    CUtil::DEG2DMS(10.2625, dms);
    EXPECT_DOUBLE_EQ(15, dms[1]);
    EXPECT_NEAR(45, dms[2], 1e-9);
}

TEST(Wgs84ToGcj02, OffsetOfAKnownPoint) {
    double out[2];
    CUtil::Wgs84ToGCJ02(out, 39.915, 116.404);
    // The published transformation moves central Beijing by about 0.0014 and 0.0062 degrees.
    EXPECT_NEAR(39.916404, out[0], 1e-5);
    EXPECT_NEAR(116.410243, out[1], 1e-5);
}

TEST(StdNed2StdRph, RecoversTheAttitudeDeviationsThatMadeThem) {
    const double att[3] = {0.1, -0.2, 0.7};
    const double rph[3] = {0.01, 0.02, 0.03};
    const double L = 2.0;
    const double sr = std::sin(att[0]), cr = std::cos(att[0]), sp = std::sin(att[1]), cp = std::cos(att[1]);
    const double sh = std::sin(att[2]), ch = std::cos(att[2]);
    const auto sq = [](double v) { return v * v; };
    // The forward model: each variance sums squared sensitivities times squared attitude
    // deviations for a baseline of length L. The function under test has to solve these three
    // equations back for roll, pitch and heading.
    const double n2 = sq(L * (ch * cr + sr * sh * sp)) * sq(rph[0]) + sq(L * ch * cp * cr) * sq(rph[1]) +
                      sq(L * (ch * sr - sh * sp * cr)) * sq(rph[2]);
    const double e2 = sq(L * sh * cp * cr) * sq(rph[1]) + sq(L * (sr * sh + ch * sp * cr)) * sq(rph[2]);
    const double d2 = sq(L * sr * cp) * sq(rph[0]) + sq(L * sp * cr) * sq(rph[1]);
    const double ned[3] = {std::sqrt(n2), std::sqrt(e2), std::sqrt(d2)};
    double out[3];
    CUtil::StdNED2StdRPH(att, ned, L, out);
    for (int i = 0; i < 3; ++i) {
        EXPECT_NEAR(rph[i], out[i], 1e-12) << i;
    }
}

// Built in a heap buffer of exactly the given size, so that a write past it
// trips the address sanitizer.
std::string Gga(double gpsTow, int quality, double lat, double lon, int size = 128) {
    std::vector<unsigned char> buf(static_cast<size_t>(size));
    const double pos[3] = {lat * kDeg, lon * kDeg, 12.345};
    const int length = CUtil::GenNmeaGGA(buf.data(), size, gpsTow, quality, pos, 12, 0.9, 1.5);
    if (length < 0) {
        return "fail";
    }
    // The returned length leaves out the terminator, so a sentence needs length + 1 bytes.
    EXPECT_EQ('\0', buf[static_cast<size_t>(length)]);
    return std::string(reinterpret_cast<char*>(buf.data()), static_cast<size_t>(length));
}

TEST(GenNmeaGga, SentenceWithItsChecksum) {
    // GPS time runs 18 leap seconds ahead of UTC, so 18.0 prints as midnight. Longitude -121.25
    // becomes 121 degrees 15 minutes, W.
    const std::string gga = Gga(18.0, 1, 31.5, -121.25);
    EXPECT_EQ("$GPGGA,000000.00,3130.0000000,N,12115.0000000,W,1,12,0.9,12.345,M,0.000,M,1.5,*", gga.substr(0, gga.find('*') + 1));
    ASSERT_EQ("\r\n", gga.substr(gga.size() - 2));
    int sum = 0;
    // The NMEA checksum is the XOR of the characters between '$' and '*', with both left out.
    for (size_t i = 1; i < gga.find('*'); ++i) {
        sum ^= static_cast<unsigned char>(gga[i]);
    }
    char digits[3];
    std::snprintf(digits, sizeof digits, "%02X", sum);
    EXPECT_EQ(digits, gga.substr(gga.find('*') + 1, 2));
}

TEST(GenNmeaGga, TalkerHemisphereAndTimeOfDay) {
    // Without the 18 leap seconds and one whole day, 3723.5 s remain: 01:02:03.50. Quality 4 also
    // switches the talker from GP to GN.
    const std::string gga = Gga(18.0 + 86400.0 + 3723.5, 4, -5.25, 10.0);
    EXPECT_EQ("$GNGGA,010203.50,0515.0000000,S,01000.0000000,E,4,", gga.substr(0, 50));
}

TEST(GenNmeaGga, NeverWritesPastTheBuffer) {
    const std::string whole = Gga(18.0, 1, 31.5, -121.25);
    // One byte more than the text is the smallest buffer that works; a buffer of just the text
    // size has no room for the terminator and must fail.
    EXPECT_EQ(whole, Gga(18.0, 1, 31.5, -121.25, static_cast<int>(whole.size()) + 1));
    EXPECT_EQ("fail", Gga(18.0, 1, 31.5, -121.25, static_cast<int>(whole.size())));
    EXPECT_EQ("fail", Gga(18.0, 1, 31.5, -121.25, 20));
}

}  // namespace
