/*
 * Maps an internal satellite number to a system and PRN and back, and derives carrier wavelengths
 * from it. kRanges drives both directions, and satwavelen reaches it through satsys to choose the
 * frequency.
 */
#include "devutil/gnss_sat.h"

#include <algorithm>

namespace gnss {

namespace {

struct SystemRange {
    uint8_t sys;
    int first;  // internal number of PRN 1
    int count;
};

// The ranges adjoin without gaps, so 1 to 170 are the valid numbers. Changing a count means moving
// every later start.
constexpr SystemRange kRanges[] = {
    {kSysGps, 1, 32}, {kSysBds, 33, 46}, {kSysGlo, 79, 24}, {kSysGal, 103, 36}, {kSysQzs, 139, 7}, {kSysSbs, 146, 25},
};

// Carrier frequencies in Hz by frequency index 0, 1, 2 (0: none).
constexpr double kGpsFrequencies[] = {1575.42e6, 1227.60e6, 1176.45e6};
constexpr double kGalFrequencies[] = {1575.42e6, 1207.14e6, 1176.45e6};
constexpr double kBdsFrequencies[] = {1561.098e6, 1207.14e6, 1268.52e6};

double GloFrequency(int prn, int frq, int fcn) {
    // A zero fcn counts as not given, and the table entry for the PRN replaces it.
    if (fcn == 0) {
        fcn = RF_glo[static_cast<size_t>(prn - 1)];
    }
    switch (frq) {
        // Each channel has its own carrier: fcn -7 gives 1598.0625 MHz here.
        case 0: return 1602.0e6 + fcn * 562.5e3;
        case 1: return 1246.0e6 + fcn * 437.5e3;
        default: return 0.0;
    }
}

double Frequency(int sat, int frq, int fcn) {
    int prn = 0;
    const int sys = satsys(sat, &prn);
    if (sys == kSysGlo) {
        return GloFrequency(prn, frq, fcn);
    }
    if (frq < 0 || frq > 2) {
        return 0.0;
    }
    switch (sys) {
        case kSysBds: return kBdsFrequencies[frq];
        case kSysGal: return kGalFrequencies[frq];
        // QZSS and SBAS have no row of their own and share the GPS one.
        default: return kGpsFrequencies[frq];
    }
}

}  // namespace

int satsys(int sat, int* prn) {
    const auto* range = std::find_if(std::begin(kRanges), std::end(kRanges), [sat](const SystemRange& r) {
        return sat >= r.first && sat < r.first + r.count;
    });
    const bool found = range != std::end(kRanges);
    // Satellite 80 gives GLONASS with PRN 2; a number outside the ranges gives PRN 0.
    if (prn != nullptr) {
        *prn = found ? sat - range->first + 1 : 0;
    }
    return found ? range->sys : 0;
}

int satno(unsigned char sys, int prn) {
    // One way only: satsys decodes 146 to 170 as SBAS, but no number is handed out here.
    if (sys == kSysSbs) {
        return 0;
    }
    const auto* range =
        std::find_if(std::begin(kRanges), std::end(kRanges), [sys](const SystemRange& r) { return r.sys == sys; });
    if (range == std::end(kRanges) || prn < 1 || prn > range->count) {
        return 0;
    }
    return range->first + prn - 1;
}

double satwavelen(int sat, int frq, signed char fcn) {
    const double frequency = Frequency(sat, frq, fcn);
    return frequency > 0.0 ? kSpeedOfLight / frequency : 0.0;
}

}  // namespace gnss
