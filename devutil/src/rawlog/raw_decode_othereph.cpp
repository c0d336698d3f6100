// Ephemerides of GLONASS (723), Galileo (1122, 1309) and SBAS (601).
#include <cmath>

#include "devutil/gnss_time.h"
#include "raw_decode.h"

namespace gnss::rawlog {

namespace {

constexpr int kGloBoardOffset = 37;     // board GLONASS numbers are slot + 37
constexpr int kGloFrequencyOffset = 7;  // board frequency values are channel + 7
constexpr uint32_t kGloMaxOffsetSeconds = 20000;
constexpr double kSecondsPerDay = 86400.0;
constexpr int kSbsFirstSat = 146;

// Stores a decoded entry and names its satellite as the last one stored.
template <typename Entry>
int Replace(raw_t* raw, Entry& entry, const Entry& decoded, int sat) {
    // Overwrites without comparing, so callers must first decide whether the decoded entry is new.
    entry = decoded;
    raw->ephsat = static_cast<uint16_t>(sat);
    return kRawEphemeris;
}

// Reduces a 32-bit field to exactly 0 or 1, because the result is later shifted into a bit mask.
uint8_t Flag(uint32_t value) { return value != 0 ? 1 : 0; }

// RINEX health bits of Galileo: DVS and health of E1B, E5a and E5b.
uint8_t GalHealth(uint8_t e1bDvs, uint8_t e1bHealth, uint8_t e5aDvs, uint8_t e5aHealth, uint8_t e5bDvs,
                  uint8_t e5bHealth) {
    return static_cast<uint8_t>(e1bDvs | e1bHealth << 1 | e5aDvs << 3 | e5aHealth << 4 | e5bDvs << 6 | e5bHealth << 7);
}

// The Keplerian terms that both Galileo logs carry, at their offsets.
struct GalOrbitLayout {
    uint32_t sqrtA, deln, M0, e, omg, cuc, cus, crc, crs, cic, cis, i0, idot, OMG0, OMGd;
};
// The two logs hold the same terms in a different order, so each has its own offsets. This block
// fills bytes 28 to 147, and the F/NAV clock time follows at 148.
constexpr GalOrbitLayout kGalFnavInav{28, 36, 44, 52, 60, 68, 76, 84, 92, 100, 108, 116, 124, 132, 140};
// Here the terms fill bytes 24 to 143, directly before the clock terms at 144.
constexpr GalOrbitLayout kGalInavOnly{48, 32, 24, 40, 80, 96, 104, 112, 120, 128, 136, 56, 64, 72, 88};

void ReadGalOrbit(const LogBody& body, const GalOrbitLayout& at, galephrec_t& eph) {
    eph.sqrtA = body.R8(at.sqrtA);
    eph.deln = body.R8(at.deln);
    eph.M0 = body.R8(at.M0);
    eph.e = body.R8(at.e);
    eph.omg = body.R8(at.omg);
    eph.cuc = body.R8(at.cuc);
    eph.cus = body.R8(at.cus);
    eph.crc = body.R8(at.crc);
    eph.crs = body.R8(at.crs);
    eph.cic = body.R8(at.cic);
    eph.cis = body.R8(at.cis);
    eph.i0 = body.R8(at.i0);
    eph.idot = body.R8(at.idot);
    eph.OMG0 = body.R8(at.OMG0);
    eph.OMGd = body.R8(at.OMGd);
}

// The three clock terms are consecutive doubles: a start of 152 reads 152, 160 and 168.
void ReadClock(const LogBody& body, uint32_t at, double (&af)[3]) {
    for (int i = 0; i < 3; ++i) {
        af[i] = body.R8(at + 8 * static_cast<uint32_t>(i));
    }
}

// Stores a Galileo ephemeris with a new toe (or into an empty entry).
int StoreGal(raw_t* raw, const galephrec_t& eph) {
    // Turns the internal satellite number into a table index counted from Galileo 1, so sat must
    // already be valid.
    galephrec_t& entry = raw->galeph[eph.sat - satno(kSysGal, 1)];
    // Logs 1122 and 1309 share this entry. Whichever arrives first with a given toe is kept, and
    // the other is dropped as a repeat.
    if (entry.sat != 0 && entry.toe == eph.toe) {
        return kRawNone;
    }
    return Replace(raw, entry, eph, eph.sat);
}

}  // namespace

int DecodeGloEph(raw_t* raw, const LogBody& body) {
    // A board number of 38 is slot 1. The result may be zero or negative for other systems'
    // numbers, so it must pass satno before it indexes the table.
    const int slot = body.U1(0) - kGloBoardOffset;
    const int sat = satno(kSysGlo, slot);
    uint16_t week = body.U2(6);
    if (sat == 0 || week == kNoWeek) {
        return kRawError;
    }
    const uint32_t offset = body.U4(12);
    // An implausible offset skips the log without reporting an error, before it can shift the
    // ephemeris time.
    if (offset > kGloMaxOffsetSeconds) {
        return kRawNone;
    }
    gloephrec_t eph{};
    eph.sat = static_cast<uint8_t>(sat);
    // The board avoids negative channels by adding 7, so a value of 0 is channel -7 and 8 is
    // channel 1.
    eph.frq = static_cast<int8_t>(body.U1(2) - kGloFrequencyOffset);
    // Milliseconds are rounded to whole seconds before the offset is added: 413100000 ms and 10782
    // s give 423882 s. The week goes in by pointer and may change, so eph.week has to be set
    // afterwards.
    eph.toe = timeadd(std::round(body.U4(8) / 1000.0), offset, &week);
    eph.week = week;
    eph.svh = static_cast<uint8_t>(body.U4(24));
    eph.iode = body.U4(20) & 127;
    // Start of the toe's day plus 900 s for each issue after the first. A toe of 175500 with issue
    // 3 gives 172800 + 1800 = 174600.
    eph.tof = std::floor(eph.toe / kSecondsPerDay) * kSecondsPerDay + (eph.iode - 1) * 900.0;
    for (uint32_t i = 0; i < 3; ++i) {
        // Nine consecutive doubles, grouped by quantity: three positions from 28, three velocities
        // from 52 and three accelerations from 76.
        eph.pos[i] = body.R8(28 + 8 * i);
        eph.vel[i] = body.R8(52 + 8 * i);
        eph.acc[i] = body.R8(76 + 8 * i);
    }
    eph.taun = body.R8(100);
    eph.gamn = body.R8(116);
    eph.tk = body.U4(124);
    eph.age = static_cast<uint8_t>(body.U4(136));

    gloephrec_t& entry = raw->gloeph[slot - 1];
    // The same toe with a changed health is stored again, so a satellite that turns unhealthy is
    // noticed before its next ephemeris. The one-second margin absorbs small differences in time.
    if (entry.sat != 0 && std::fabs(entry.toe - eph.toe) < 1.0 && entry.svh == eph.svh) {
        return kRawNone;
    }
    if (raw->week == 0) {
        raw->week = eph.week;
    }
    return Replace(raw, entry, eph, sat);
}

int DecodeGalEph(raw_t* raw, const LogBody& body) {
    const int sat = satno(kSysGal, static_cast<int>(body.U4(0)));
    if (sat == 0) {
        return kRawError;
    }
    galephrec_t eph{};
    eph.sat = static_cast<uint8_t>(sat);
    eph.fnav = Flag(body.U4(4));
    eph.inav = Flag(body.U4(8));
    body.Copy(12, eph.status, sizeof eph.status);
    const uint8_t* s = eph.status;  // E1B, E5a, E5b health, then E1B, E5a, E5b DVS
    // Each signal's DVS lies three places after its health, hence the crossed indices.
    eph.health = GalHealth(s[3], s[0], s[4], s[1], s[5], s[2]);
    // Records which messages contributed: F/NAV alone gives 2 + 256 = 258, I/NAV alone 1 + 4 + 512
    // = 517, and both together 775.
    eph.datasrc = static_cast<uint16_t>(eph.inav | eph.fnav << 1 | eph.inav << 2 | (eph.fnav ? 0x100 : 0) |
                                        (eph.inav ? 0x200 : 0));
    eph.sisa = body.U1(18);
    eph.iodnav = body.U4(20);
    eph.toe = body.U4(24);
    ReadGalOrbit(body, kGalFnavInav, eph);
    eph.toc_fnav = body.U4(148);
    ReadClock(body, 152, eph.af_fnav);
    eph.toc_inav = body.U4(176);
    ReadClock(body, 180, eph.af_inav);
    eph.bgd_e5a_e1 = body.R8(204);
    eph.bgd_e5b_e1 = body.R8(212);
    // The week comes from the log header, as none is read from the body.
    eph.week = raw->week;
    return StoreGal(raw, eph);
}

int DecodeGalInavEph(raw_t* raw, const LogBody& body) {
    constexpr uint16_t kInavDataSources = 69;
    const int sat = satno(kSysGal, static_cast<int>(body.U4(0)));
    if (sat == 0) {
        return kRawError;
    }
    galephrec_t eph{};
    eph.sat = static_cast<uint8_t>(sat);
    eph.inav = 1;
    const uint8_t e5bHealth = body.U1(4), e5bDvs = body.U1(5), e1bHealth = body.U1(8), e1bDvs = body.U1(9);
    // Uses the same places as log 1122; the E5a ones, 1 and 4, stay 0 because this log does not
    // supply them.
    eph.status[0] = e1bHealth;
    eph.status[2] = e5bHealth;
    eph.status[3] = e1bDvs;
    eph.status[5] = e5bDvs;
    eph.health = GalHealth(e1bDvs, e1bHealth, 0, 0, e5bDvs, e5bHealth);
    eph.datasrc = kInavDataSources;
    eph.iodnav = body.U2(12);
    eph.sisa = body.U1(14);
    eph.toe = body.U4(16);
    eph.toc_inav = body.U4(20);
    ReadGalOrbit(body, kGalInavOnly, eph);
    ReadClock(body, 144, eph.af_inav);
    eph.bgd_e5a_e1 = body.R8(168);
    eph.bgd_e5b_e1 = body.R8(176);
    eph.week = raw->week;
    const int result = StoreGal(raw, eph);
    if (result == kRawEphemeris) {
        // Log 1309 moves the current time to the ephemeris time, whereas log 1122 leaves the
        // header time.
        raw->tow = eph.toe;
    }
    return result;
}

int DecodeSbasEph(raw_t* raw, const LogBody& body) {
    const uint8_t index = body.U1(0);
    // The index selects the table entry directly, so 0 or a number past the table must stop here.
    // It counts as nothing to decode, not as an error.
    if (index < 1 || index > kSbsEphCount) {
        return kRawNone;
    }
    sbsephrec_t eph{};
    eph.prn = index;
    eph.iodn = body.U1(1);
    eph.ura = body.U1(2);
    eph.t0 = body.U2(3);
    for (uint32_t i = 0; i < 3; ++i) {
        // Positions are doubles but velocities and accelerations are floats, hence steps of 8 and
        // 4. The body is packed, so these offsets are not aligned.
        eph.pos[i] = body.R8(7 + 8 * i);
        eph.vel[i] = body.R4(31 + 4 * i);
        eph.acc[i] = body.R4(43 + 4 * i);
    }
    eph.af0 = body.R4(55);
    eph.af1 = body.R4(59);
    sbsephrec_t& entry = raw->sbseph[index - 1];
    // SBAS entries have prn as their mark of use: 0 means empty, and an equal t0 means a repeat.
    if (entry.prn != 0 && entry.t0 == eph.t0) {
        return kRawNone;
    }
    // The entry keeps the index, while raw->ephsat gets the internal number: index 1 becomes 146.
    return Replace(raw, entry, eph, index + kSbsFirstSat - 1);
}

}  // namespace gnss::rawlog
