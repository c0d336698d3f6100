/*
 * Checks the satellite numbering, the carrier wavelengths and pos2ecef. One running satellite
 * number covers all systems; satsys splits it into system and PRN, and satno puts it together
 * again except for SBAS.
 */
#include "devutil/gnss_sat.h"

#include <gtest/gtest.h>

#include <numbers>

#include "devutil/gnss_geodesy.h"

namespace {

using namespace gnss;

// The cases sit on both ends of each block: GPS 1-32, BeiDou 33-78, GLONASS 79-102, Galileo
// 103-138, QZSS 139-145, SBAS 146-170. Outside them system and PRN are both 0.
TEST(GnssSat, SatsysGivesSystemAndPrn) {
    const struct {
        int sat, sys, prn;
    } cases[] = {{0, 0, 0},         {1, kSysGps, 1},    {32, kSysGps, 32},  {33, kSysBds, 1},  {78, kSysBds, 46},
                 {79, kSysGlo, 1},  {102, kSysGlo, 24}, {103, kSysGal, 1},  {138, kSysGal, 36}, {139, kSysQzs, 1},
                 {145, kSysQzs, 7}, {146, kSysSbs, 1},  {170, kSysSbs, 25}, {171, 0, 0},        {-5, 0, 0}};
    for (const auto& c : cases) {
        // Starts at -1 so that an expected 0 proves the function wrote it.
        int prn = -1;
        EXPECT_EQ(c.sys, satsys(c.sat, &prn)) << c.sat;
        EXPECT_EQ(c.prn, prn) << c.sat;
    }
    EXPECT_EQ(kSysGal, satsys(110, nullptr));
}

// A PRN outside its system's range gives 0, and so does SBAS.
TEST(GnssSat, SatnoIsTheInverseForFiveSystems) {
    const struct {
        unsigned char sys;
        int prn, sat;
    } cases[] = {{kSysGps, 1, 1},    {kSysGps, 32, 32}, {kSysGps, 33, 0},  {kSysGps, 0, 0},    {kSysGlo, 1, 79},
                 {kSysGlo, 24, 102}, {kSysGlo, 25, 0},  {kSysGal, 36, 138}, {kSysQzs, 7, 145}, {kSysQzs, 8, 0},
                 {kSysBds, 46, 78},  {kSysBds, 47, 0},  {kSysSbs, 1, 0},    {2, 1, 0}};
    for (const auto& c : cases) {
        EXPECT_EQ(c.sat, satno(c.sys, c.prn)) << int(c.sys) << "/" << c.prn;
    }
}

TEST(GnssSat, SatwavelenTable) {
    const double c = kSpeedOfLight;
    const struct {
        int sat, frq;
        // GLONASS frequencies depend on this channel number. For satellite 80 a 0 gives channel
        // -4, while 3 is used as it stands.
        signed char fcn;
        double wavelength;
    } cases[] = {
        {5, 0, 0, c / 1575.42e6},           {5, 1, 0, c / 1227.60e6},           {5, 2, 0, c / 1176.45e6},
        {5, 3, 0, 0.0},                     {140, 1, 0, c / 1227.60e6},         {150, 0, 0, c / 1575.42e6},
        {40, 0, 0, c / 1561.098e6},         {40, 1, 0, c / 1207.14e6},          {40, 2, 0, c / 1268.52e6},
        {110, 0, 0, c / 1575.42e6},         {110, 1, 0, c / 1207.14e6},         {110, 2, 0, c / 1176.45e6},
        {80, 0, 0, c / (1602e6 - 4 * 562.5e3)}, {80, 1, 0, c / (1246e6 - 4 * 437.5e3)}, {80, 0, 3, c / (1602e6 + 3 * 562.5e3)},
        {80, 2, 0, 0.0},                    {0, 0, 0, c / 1575.42e6},
    };
    for (const auto& k : cases) {
        EXPECT_DOUBLE_EQ(k.wavelength, satwavelen(k.sat, k.frq, k.fcn)) << k.sat << "/" << k.frq << "/" << int(k.fcn);
    }
    // An absolute figure, since the table above divides by the library's own speed of light.
    EXPECT_NEAR(0.190293673, satwavelen(1, 0, 0), 1e-9);
}

TEST(GnssGeodesy, Pos2ecefOnWgs84) {
    double r[3];
    const double equator[3] = {0.0, 0.0, 0.0};
    pos2ecef(equator, r);
    EXPECT_DOUBLE_EQ(kWgs84A, r[0]);
    EXPECT_NEAR(0.0, r[1], 1e-9);
    EXPECT_NEAR(0.0, r[2], 1e-9);
    const double pole[3] = {std::numbers::pi / 2, 0.0, 100.0};
    pos2ecef(pole, r);
    EXPECT_NEAR(6356752.314245 + 100.0, r[2], 1e-5);
    // pi/2 is rounded in a double, so its cosine is not exactly 0 and a tolerance is needed.
    EXPECT_NEAR(0.0, r[0], 1e-6);
    const double east[3] = {0.0, std::numbers::pi / 2, -10.0};
    pos2ecef(east, r);
    EXPECT_NEAR(kWgs84A - 10.0, r[1], 1e-6);
}

}  // namespace
