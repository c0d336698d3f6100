// Ephemerides of GPS, QZSS and BeiDou: logs 7, 41, 1047, 1336 and 1696.
#include <cmath>
#include <iterator>

#include "devutil/bits_crc.h"
#include "raw_decode.h"

namespace gnss::rawlog {

namespace {

constexpr int kQzsFirstSat = 139;
constexpr uint32_t kBdsBoardBase = 160;  // board BeiDou PRNs may come as 161..
constexpr uint16_t kBdsWeekToGps = 1356;

// URA index of a URA value in metres: the index of the first bound the
// value does not exceed.
int UraIndex(double ura) {
    static constexpr double kBounds[] = {1.0,  2.8f,  4.0,   5.7f,  8.0,    11.3f,  16.0,  32.0,
                                         64.0, 128.0, 256.0, 512.0, 1024.0, 2048.0, 4096.0};
    for (size_t i = 0; i < std::size(kBounds); ++i) {
        // A value on a bound takes that bound's index: 2.0 gives 1 and 4.0 gives 2. Anything above
        // 4096, and also NaN, fails each comparison and ends as 15.
        if (ura <= kBounds[i]) {
            return static_cast<int>(i);
        }
    }
    return static_cast<int>(std::size(kBounds));
}

// The table entry of a GPS, BeiDou or QZSS satellite.
ephrec_t& EphEntry(raw_t* raw, int sat) {
    // QZSS has its own table, so 139 maps to qzseph[0], while the other systems index eph from
    // satellite number 1. A sat of 0 must be rejected before this point.
    return sat >= kQzsFirstSat ? raw->qzseph[sat - kQzsFirstSat] : raw->eph[sat - 1];
}

// Stores a new ephemeris (an empty entry or another toe): kRawEphemeris,
// else kRawNone.
int StoreEph(raw_t* raw, const ephrec_t& eph) {
    ephrec_t& entry = EphEntry(raw, eph.sat);
    // A sat of 0 marks an empty entry. Without that test, a first ephemeris with toe 0 would look
    // like a repeat of the zeroed entry.
    if (entry.sat != 0 && entry.toe == eph.toe) {
        return kRawNone;
    }
    entry = eph;
    raw->ephsat = eph.sat;
    return kRawEphemeris;
}

// The week of a log without one follows the ephemeris.
void AdoptWeek(raw_t* raw, uint16_t week) {
    // Week 0 means the header had none; a week that is already known is left alone.
    if (raw->week == 0) {
        raw->week = week;
    }
}

// Offsets of the clock terms, which log 1047 moves to make room for TGD2.
struct ClockLayout {
    uint32_t tgd2, af0, af1, af2;
};
// A tgd2 offset of 0 means the log has no such field. In log 1047 it takes the eight bytes at 180,
// which pushes each clock term back by 8.
constexpr ClockLayout kGpsClock{0, 180, 188, 196};
constexpr ClockLayout kBds2Clock{180, 188, 196, 204};

// Reads the layout shared by logs 7, 1336 and 1047. The accuracy index is left at 0 for the
// caller, because its offset and unit differ between them.
ephrec_t ReadGpsLayout(const LogBody& body, int sat, const ClockLayout& clock) {
    ephrec_t eph{};
    eph.sat = static_cast<uint16_t>(sat);
    // Only the lowest health bit is kept, so a health word of 6 is stored as 0.
    eph.svh = body.U4(12) & 1;
    eph.iode = static_cast<uint16_t>(body.U4(20));
    eph.week = static_cast<uint16_t>(body.U4(24));
    eph.toe = body.R8(32);
    // This layout carries the semi-major axis itself; log 1696 and the raw subframes carry its
    // root and square it.
    eph.A = body.R8(40);
    eph.deln = body.R8(48);
    eph.M0 = body.R8(56);
    eph.e = body.R8(64);
    eph.omg = body.R8(72);
    eph.cuc = body.R8(80);
    eph.cus = body.R8(88);
    eph.crc = body.R8(96);
    eph.crs = body.R8(104);
    eph.cic = body.R8(112);
    eph.cis = body.R8(120);
    eph.i0 = body.R8(128);
    eph.idot = body.R8(136);
    eph.OMG0 = body.R8(144);
    eph.OMGd = body.R8(152);
    eph.iodc = static_cast<uint16_t>(body.U4(160));
    eph.toc = body.R8(164);
    eph.tgd[0] = body.R8(172);
    eph.tgd[1] = clock.tgd2 != 0 ? body.R8(clock.tgd2) : 0.0;
    eph.f0 = body.R8(clock.af0);
    eph.f1 = body.R8(clock.af1);
    eph.f2 = body.R8(clock.af2);
    return eph;
}

// Logs 7 and 1336: stored only with a known ephemeris week; the log takes
// the ephemeris time.
int StoreGpsLayout(raw_t* raw, const LogBody& body, int sat) {
    if (sat == 0) {
        return kRawError;
    }
    ephrec_t eph = ReadGpsLayout(body, sat, kGpsClock);
    // The field at 216 is a variance in square metres, hence the root: 16.0 becomes 4.0 m and
    // index 2.
    eph.sva = static_cast<uint16_t>(UraIndex(std::sqrt(body.R8(216))));
    // The week is tested at its full 32 bits, since eph.week is already cut to 16. The test also
    // stands before StoreEph, so an ephemeris without a week never reaches the table.
    if (body.U4(24) >= kNoWeek || StoreEph(raw, eph) != kRawEphemeris) {
        return kRawNone;
    }
    // Reached only for a newly stored ephemeris; a repeat leaves the header time in place.
    raw->tow = eph.toe;
    AdoptWeek(raw, eph.week);
    return kRawEphemeris;
}

// Navigation message of GPS L1 C/A, subframes 1-3 (bits counted from the
// first bit of each 30-byte subframe).
constexpr double kPi = 3.1415926535898;
constexpr double P2_5 = 0x1p-5, P2_19 = 0x1p-19, P2_29 = 0x1p-29, P2_31 = 0x1p-31, P2_33 = 0x1p-33, P2_43 = 0x1p-43,
                 P2_55 = 0x1p-55;
constexpr uint32_t kSubframeLength = 30;
constexpr uint16_t kGpsWeekRollover = 1024;

struct Subframe1 {
    uint16_t week, iodc;
};

// The subframe is ten words of 24 data bits without parity, so word 3, the first after the two
// header words, starts at bit 48. getbitu reads unsigned fields and getbits sign-extends.
Subframe1 DecodeSubframe1(const unsigned char* sf, ephrec_t& eph) {
    const uint16_t week = static_cast<uint16_t>(getbitu(sf, 48, 10));
    eph.code = static_cast<uint16_t>(getbitu(sf, 58, 2));
    eph.sva = static_cast<uint16_t>(getbitu(sf, 60, 4));
    eph.svh = static_cast<uint16_t>(getbitu(sf, 64, 6));
    const uint32_t iodcHigh = getbitu(sf, 70, 2);
    eph.flag = static_cast<uint16_t>(getbitu(sf, 72, 1));
    const int32_t tgd = getbits(sf, 160, 8);
    // The lowest 8-bit value, -128, marks a group delay that is not available, so it becomes 0
    // instead of a real correction.
    eph.tgd[0] = tgd == -128 ? 0.0 : tgd * P2_31;
    // The ten bits lie apart, two in word 3 and eight in word 8. High bits 1 and low bits 44 give
    // 256 + 44 = 300.
    eph.iodc = static_cast<uint16_t>(iodcHigh << 8 | getbitu(sf, 168, 8));
    // Sent in units of 16 s to fit 16 bits: a raw 450 is 7200 s.
    eph.toc = getbitu(sf, 176, 16) * 16.0;
    eph.f2 = getbits(sf, 192, 8) * P2_55;
    eph.f1 = getbits(sf, 200, 16) * P2_43;
    eph.f0 = getbits(sf, 216, 22) * P2_31;
    return {week, eph.iodc};
}

// Returns this subframe's issue number instead of storing it, so that DecodeRawEph can compare it
// with the other two subframes first.
uint32_t DecodeSubframe2(const unsigned char* sf, ephrec_t& eph) {
    const uint32_t iode = getbitu(sf, 48, 8);
    eph.crs = getbits(sf, 56, 16) * P2_5;
    eph.deln = getbits(sf, 72, 16) * P2_43 * kPi;
    // Angles are sent in semicircles, and the factor pi turns them into radians: a raw 2^30 is 0.5
    // semicircle, or about 1.571 rad.
    eph.M0 = getbits(sf, 88, 32) * P2_31 * kPi;
    eph.cuc = getbits(sf, 120, 16) * P2_29;
    // Unsigned, unlike its neighbours: 32 bits scaled by 2^-33 keep the eccentricity below 0.5.
    eph.e = getbitu(sf, 136, 32) * P2_33;
    eph.cus = getbits(sf, 168, 16) * P2_29;
    const double sqrtA = getbitu(sf, 184, 32) * P2_19;
    eph.A = sqrtA * sqrtA;
    eph.toe = getbitu(sf, 216, 16) * 16.0;
    eph.fit = getbitu(sf, 232, 1) ? 0.0 : 4.0;
    return iode;
}

uint32_t DecodeSubframe3(const unsigned char* sf, ephrec_t& eph) {
    eph.cic = getbits(sf, 48, 16) * P2_29;
    eph.OMG0 = getbits(sf, 64, 32) * P2_31 * kPi;
    eph.cis = getbits(sf, 96, 16) * P2_29;
    eph.i0 = getbits(sf, 112, 32) * P2_31 * kPi;
    eph.crc = getbits(sf, 144, 16) * P2_5;
    eph.omg = getbits(sf, 160, 32) * P2_31 * kPi;
    eph.OMGd = getbits(sf, 192, 24) * P2_43 * kPi;
    const uint32_t iode = getbitu(sf, 216, 8);
    eph.idot = getbits(sf, 224, 14) * P2_43 * kPi;
    return iode;
}

}  // namespace

int DecodeGpsEph(raw_t* raw, const LogBody& body) {
    constexpr uint32_t kGpsLast = 32;
    const uint32_t prn = body.U4(0);
    // Numbers above 32 are taken as QZSS counted on from GPS, so 33 becomes QZSS 1.
    const int sat =
        prn <= kGpsLast ? satno(kSysGps, static_cast<int>(prn)) : satno(kSysQzs, static_cast<int>(prn - kGpsLast));
    return StoreGpsLayout(raw, body, sat);
}

int DecodeQzssEph(raw_t* raw, const LogBody& body) {
    constexpr uint32_t kQzsBoardFirst = 193, kQzsBoardLast = 199;
    const uint32_t prn = body.U4(0);
    const int sat =
        prn >= kQzsBoardFirst && prn <= kQzsBoardLast ? satno(kSysQzs, static_cast<int>(prn - kQzsBoardFirst + 1)) : 0;
    return StoreGpsLayout(raw, body, sat);
}

int DecodeBds2Eph(raw_t* raw, const LogBody& body) {
    uint32_t prn = body.U4(0);
    // Accepts both numberings of a board: 161 and 1 both mean BeiDou 1.
    if (prn > kBdsBoardBase) {
        prn -= kBdsBoardBase;
    }
    const int sat = satno(kSysBds, static_cast<int>(prn));
    if (sat == 0) {
        return kRawError;
    }
    ephrec_t eph = ReadGpsLayout(body, sat, kBds2Clock);
    // Used as it stands, without the square root that logs 7 and 1336 take.
    eph.sva = static_cast<uint16_t>(UraIndex(body.R8(224)));
    const int result = StoreEph(raw, eph);
    // Unlike those logs, this one leaves raw->tow at the header time.
    if (result == kRawEphemeris) {
        AdoptWeek(raw, eph.week);
    }
    return result;
}

int DecodeBdsEph(raw_t* raw, const LogBody& body) {
    uint32_t prn = body.U4(0);
    if (prn >= kBdsBoardBase) {
        prn -= kBdsBoardBase;
    }
    const int sat = satno(kSysBds, static_cast<int>(prn));
    if (sat == 0) {
        return kRawError;
    }
    ephrec_t eph{};
    eph.sat = static_cast<uint16_t>(sat);
    // BeiDou counts weeks from its own epoch, 1356 weeks after the GPS one, so week 900 is stored
    // as 2256.
    eph.week = static_cast<uint16_t>(body.U4(4) + kBdsWeekToGps);
    eph.sva = static_cast<uint16_t>(UraIndex(body.R8(8)));
    eph.svh = body.U4(16) & 1;
    eph.tgd[0] = body.R8(20);
    eph.tgd[1] = body.R8(28);
    eph.iodc = static_cast<uint16_t>(body.U4(36));
    eph.toc = body.U4(40);
    eph.f0 = body.R8(44);
    eph.f1 = body.R8(52);
    eph.f2 = body.R8(60);
    eph.iode = static_cast<uint16_t>(body.U4(68));
    eph.toe = body.U4(72);
    const double sqrtA = body.R8(76);
    eph.A = sqrtA * sqrtA;
    eph.e = body.R8(84);
    eph.omg = body.R8(92);
    eph.deln = body.R8(100);
    eph.M0 = body.R8(108);
    eph.OMG0 = body.R8(116);
    eph.OMGd = body.R8(124);
    eph.i0 = body.R8(132);
    eph.idot = body.R8(140);
    eph.cuc = body.R8(148);
    eph.cus = body.R8(156);
    eph.crc = body.R8(164);
    eph.crs = body.R8(172);
    eph.cic = body.R8(180);
    eph.cis = body.R8(188);
    const int result = StoreEph(raw, eph);
    // A stored ephemeris replaces the whole log time, even when the header had a valid week.
    if (result == kRawEphemeris) {
        raw->week = eph.week;
        raw->tow = eph.toe;
    }
    return result;
}

int DecodeRawEph(raw_t* raw, const LogBody& body) {
    const uint32_t prn = body.U4(0);
    const int sat = satno(kSysGps, static_cast<int>(prn));
    if (sat == 0) {
        return kRawError;
    }
    ephrec_t eph{};
    eph.sat = static_cast<uint16_t>(sat);
    const Subframe1 sf1 = DecodeSubframe1(body.at(12), eph);
    const uint32_t iode2 = DecodeSubframe2(body.at(12 + kSubframeLength), eph);
    const uint32_t iode3 = DecodeSubframe3(body.at(12 + 2 * kSubframeLength), eph);
    // The three subframes may come from different broadcasts during an upload, so they are
    // combined only when their issue numbers agree. With an IODC of 300, whose low byte is 44,
    // both IODE values must be 44.
    if (iode2 != iode3 || iode2 != (sf1.iodc & 0xFFu)) {
        return kRawError;
    }
    eph.iode = static_cast<uint16_t>(iode2);
    eph.week = static_cast<uint16_t>(sf1.week + kGpsWeekRollover);
    const int result = StoreEph(raw, eph);
    if (result == kRawEphemeris) {
        AdoptWeek(raw, eph.week);
    }
    return result;
}

}  // namespace gnss::rawlog
