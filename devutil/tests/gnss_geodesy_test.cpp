/*
 * Checks the conversions between geodetic positions, ECEF coordinates and local east-north-up
 * vectors. Positions are latitude and longitude in radians and height in metres. Some tests
 * compare with known points or axes, others go there and back, and one only shows that the
 * iteration ends.
 */
#include "devutil/gnss_geodesy.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

namespace {

using namespace gnss;

constexpr double kDeg = std::numbers::pi / 180.0;
constexpr double kWgs84B = 6356752.314245;  // semi-minor axis, m

double Distance(const double* a, const double* b) { return std::hypot(a[0] - b[0], a[1] - b[1], a[2] - b[2]); }

TEST(GnssGeodesy, Ecef2posUndoesPos2ecefToATenthOfAMillimetre) {
    const struct {
        double latDeg, lonDeg, height;
    } cases[] = {
        {0, 0, 0},          {31.2, 121.5, 12.3}, {-33.9, 151.2, -40.0}, {89.9999, -179.9999, 3000.0},
        {-89.9, 10.0, 0.5}, {45.0, 180.0, 1e5},  {0.0, -90.0, 2.02e7},  {60.0, 30.0, -5000.0},
    };
    for (const auto& c : cases) {
        const double pos[3] = {c.latDeg * kDeg, c.lonDeg * kDeg, c.height};
        double r[3];
        pos2ecef(pos, r);
        double back[3];
        ecef2pos(r, back);
        double again[3];
        pos2ecef(back, again);
        // Longitude is judged only through this distance, because 180 and -180 degrees are the
        // same meridian and a direct comparison could fail there.
        EXPECT_LT(Distance(r, again), 1e-4) << c.latDeg << "/" << c.lonDeg << "/" << c.height;
        EXPECT_NEAR(c.height, back[2], 1e-4) << c.latDeg << "/" << c.lonDeg;
        // 1e-10 rad of latitude is about 0.6 mm on the ground, looser than the distance check
        // above.
        EXPECT_NEAR(pos[0], back[0], 1e-10) << c.latDeg << "/" << c.lonDeg;
    }
}

TEST(GnssGeodesy, Ecef2posOnThePolarAxisAndAtTheCentre) {
    double pos[3];
    const double north[3] = {0.0, 0.0, kWgs84B + 100.0};
    ecef2pos(north, pos);
    EXPECT_DOUBLE_EQ(std::numbers::pi / 2, pos[0]);
    // Longitude is undefined on the axis; the function answers exactly 0.
    EXPECT_EQ(0.0, pos[1]);
    EXPECT_NEAR(100.0, pos[2], 1e-4);
    const double south[3] = {0.0, 0.0, -kWgs84B};
    ecef2pos(south, pos);
    EXPECT_DOUBLE_EQ(-std::numbers::pi / 2, pos[0]);
    EXPECT_NEAR(0.0, pos[2], 1e-4);
    const double centre[3] = {0.0, 0.0, 0.0};
    ecef2pos(centre, pos);
    EXPECT_DOUBLE_EQ(-std::numbers::pi / 2, pos[0]) << "RTKLIB's answer for the centre";
    EXPECT_DOUBLE_EQ(-kWgs84A, pos[2]);
}

TEST(GnssGeodesy, Ecef2posReturnsForInputsThatNeverSettle) {
    // Comparisons with NaN are false, so a loop waiting for a small or large difference can behave
    // unexpectedly on such inputs. The results are not checked, only that the call returns.
    const double inputs[][3] = {{NAN, 1.0, 2.0}, {1.0, 1.0, INFINITY}, {1.0, 1.0, NAN}};
    for (const auto& r : inputs) {
        double pos[3];
        ecef2pos(r, pos);
    }
    SUCCEED() << "no input keeps the iteration running";
}

// At latitude 0, longitude 0 east is +Y, north +Z and up +X. At the north pole with longitude 0,
// north points along -X.
TEST(GnssGeodesy, Enu2ecefTurnsTheLocalAxesIntoEcef) {
    const struct {
        double latDeg, lonDeg;
        double enu[3];
        double ecef[3];
    } cases[] = {
        {0, 0, {1, 0, 0}, {0, 1, 0}},  {0, 0, {0, 1, 0}, {0, 0, 1}},    {0, 0, {0, 0, 1}, {1, 0, 0}},
        {90, 0, {0, 0, 1}, {0, 0, 1}}, {90, 0, {0, 1, 0}, {-1, 0, 0}},  {0, 90, {1, 0, 0}, {-1, 0, 0}},
        {0, 90, {0, 0, 2}, {0, 2, 0}}, {-90, 0, {0, 0, 1}, {0, 0, -1}}, {0, 180, {3, 0, 0}, {0, -3, 0}},
    };
    for (const auto& c : cases) {
        // The height is arbitrary: turning a vector depends on latitude and longitude only.
        const double pos[3] = {c.latDeg * kDeg, c.lonDeg * kDeg, 123.0};
        double r[3];
        enu2ecef(pos, c.enu, r);
        EXPECT_LT(Distance(c.ecef, r), 1e-12)
            << c.latDeg << "/" << c.lonDeg << " enu " << c.enu[0] << "," << c.enu[1] << "," << c.enu[2];
    }
}

TEST(GnssGeodesy, Enu2ecefKeepsLengthsAndAnUpStepRaisesTheHeight) {
    const double pos[3] = {31.2 * kDeg, 121.5 * kDeg, 12.3};
    const double enu[3] = {3.0, -4.0, 12.0};
    double d[3];
    enu2ecef(pos, enu, d);
    // The squares 9 + 16 + 144 make 169, so the length is 13 before and after the rotation.
    EXPECT_NEAR(13.0, std::hypot(d[0], d[1], d[2]), 1e-12);

    const double up[3] = {0.0, 0.0, 250.0};
    enu2ecef(pos, up, d);
    double origin[3];
    pos2ecef(pos, origin);
    // enu2ecef returns a difference, not a point, so the origin's ECEF position must be added
    // before ecef2pos.
    const double raised[3] = {origin[0] + d[0], origin[1] + d[1], origin[2] + d[2]};
    double back[3];
    ecef2pos(raised, back);
    EXPECT_NEAR(pos[0], back[0], 1e-12);
    EXPECT_NEAR(pos[1], back[1], 1e-12);
    // Up follows the ellipsoid normal, so latitude and longitude stay and the height becomes 12.3
    // + 250.
    EXPECT_NEAR(262.3, back[2], 1e-4);
}

}  // namespace
