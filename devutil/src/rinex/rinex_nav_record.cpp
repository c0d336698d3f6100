// Navigation records of GPS, QZSS, GLONASS, SBAS, Galileo and BeiDou.
#include <cmath>
#include <initializer_list>
#include <iterator>

#include "devutil/gnss_sat.h"
#include "devutil/gnss_time.h"
#include "devutil/rinex_nav.h"
#include "rinex_format.h"

namespace gnss {

namespace rinex {

namespace {

// Turns the ephemeris that raw_t holds for satellite ephsat into one RINEX navigation record. Each
// public writer checks its pointers and the satellite's system, picks the ephemeris from the array
// of that system and passes its values to a NavRecord, which collects the text and puts it to the
// file in one piece. A failed check returns 0 with nothing written; a written record returns 1.
// The values carry no names in the file, so their order in each chain is the format itself:
// moving, adding or dropping one changes the meaning of those after it.
constexpr int kSbasRinex3 = 301;
constexpr int kDigits = 12;
constexpr double kGloTimeOffset = -10800.0;  // GLONASS time is UTC + 3 h
constexpr double kSecondsPerDay = 86400.0;
constexpr double kSbasTimeTagUnit = 16.0;
constexpr double kNoTransmissionTime = 9.999e8;
constexpr uint16_t kBdsWeekToGps = 1356;
constexpr int kQzsFirstSat = 139;

// SV accuracy (m) of the URA indices 0-14; 15 and above have none.
constexpr double ura_eph[] = {2.4,  3.4,   4.85,  6.85,  9.65,   13.65,  24.0,  48.0,
                              96.0, 192.0, 384.0, 768.0, 1536.0, 3072.0, 6144.0};

// The time within its day, 0 <= t < 86400.
double SecondsOfDay(double t) {
    // std::fmod keeps the sign of the time, so a negative one needs a day added: -7200 s stays
    // -7200 and becomes 79200 s, which is 22:00.
    const double inDay = std::fmod(t, kSecondsPerDay);
    return inDay < 0 ? inDay + kSecondsPerDay : inDay;
}

// Index 0 gives 2.4 m and index 14 gives 6144 m; from 15 on the size check returns 32767 instead
// of reading past the table.
double Accuracy(uint16_t uraIndex) { return uraIndex < std::size(ura_eph) ? ura_eph[uraIndex] : 32767.0; }

// One record: the satellite and epoch line with its three values, then the
// broadcast-orbit lines.
class NavRecord {
public:
    // Writes the start of the first line and leaves it open, so Values must be the next call.
    // RINEX 3 starts with the system letter and a four-digit year; RINEX 2 has the bare satellite
    // number, a two-digit year and seconds with one decimal.
    NavRecord(int sat, int week, double t, bool rinex3) : rinex3_(rinex3) {
        const Calendar c = CalendarOf(week, t, 0.0);
        const SatId id = RinexSat(sat);
        if (rinex3_) {
            line_.Format("%c%02d %4d %02d %02d %02d %02d %02d", id.letter, id.number, c.year, c.month, c.day, c.hour,
                         c.min, static_cast<int>(c.sec + 0.5));
        } else {
            line_.Format("%2d %02d %02d %02d %02d %02d %4.1f", id.number, c.year % 100, c.month, c.day, c.hour, c.min,
                         c.sec);
        }
    }

    // Adds to the line that is open and does not break it, so a second call makes the same line
    // longer.
    NavRecord& Values(std::initializer_list<double> values) {
        for (const double v : values) {
            line_.Mantissa(v, kDigits);
        }
        return *this;
    }
    NavRecord& Orbit(std::initializer_list<double> values) {
        // The break comes before the values, which leaves the newest line open for Values or
        // Append until Write ends it.
        line_.Newline().Spaces(rinex3_ ? 4 : 3);
        return Values(values);
    }
    NavRecord& Append(std::string_view text) {
        line_.Append(text);
        return *this;
    }
    // Nothing reaches the file before this call, so a chain that does not end in Write leaves no
    // output.
    int Write(FILE* fp) {
        line_.Newline();
        Put(fp, line_.str());
        return 1;
    }

private:
    bool rinex3_;
    Line line_;
};

// The satellite of the last stored ephemeris and its PRN when it is of
// system `sys`.
bool EphOf(const raw_t* raw, int sys, int* prn) { return raw != nullptr && satsys(raw->ephsat, prn) == sys; }

// GPS and QZSS share the record.
int WriteGpsLayout(FILE* fp, const raw_t& raw, const rnx_t& rnx, const ephrec_t& eph) {
    const bool v3 = rnx.version >= kRinex3;
    // A time of week of 0.001 s or less counts as unknown and is replaced by 9.999e8, the RINEX
    // mark for an unknown transmission time.
    const double ttr = raw.tow > 0.001 ? raw.tow : kNoTransmissionTime;
    return NavRecord(raw.ephsat, eph.week, eph.toe, v3)
        .Values({eph.f0, eph.f1, eph.f2})
        .Orbit({static_cast<double>(eph.iode), eph.crs, eph.deln, eph.M0})
        .Orbit({eph.cuc, eph.e, eph.cus, std::sqrt(eph.A)})
        .Orbit({eph.toe, eph.cic, eph.OMG0, eph.cis})
        .Orbit({eph.i0, eph.crc, eph.omg, eph.OMGd})
        .Orbit({eph.idot, 1.0, static_cast<double>(eph.week), static_cast<double>(eph.flag)})
        .Orbit({Accuracy(eph.sva), static_cast<double>(eph.svh), eph.tgd[0], static_cast<double>(eph.iodc)})
        .Orbit({ttr, eph.fit})
        .Write(fp);
}

}  // namespace

}  // namespace rinex

using namespace rinex;

int WriteRinexGpsEphRec(FILE* fp, const raw_t* raw, const rnx_t* rnx) {
    int prn = 0;
    if (fp == nullptr || rnx == nullptr || !EphOf(raw, kSysGps, &prn)) {
        return 0;
    }
    return WriteGpsLayout(fp, *raw, *rnx, raw->eph[raw->ephsat - 1]);
}

int WriteRinexQzssEphRec(FILE* fp, const raw_t* raw, const rnx_t* rnx) {
    int prn = 0;
    if (fp == nullptr || rnx == nullptr || !EphOf(raw, kSysQzs, &prn)) {
        return 0;
    }
    // Satellite 139 reads entry 0. EphOf must have accepted the system first, since the number of
    // another system's satellite would give an index that does not belong to this array.
    return WriteGpsLayout(fp, *raw, *rnx, raw->qzseph[raw->ephsat - kQzsFirstSat]);
}

int WriteRinexBDsEphRec(FILE* fp, const raw_t* raw, const rnx_t* rnx, char mixed) {
    int prn = 0;
    if (fp == nullptr || rnx == nullptr || !EphOf(raw, kSysBds, &prn)) {
        return 0;
    }
    const ephrec_t& eph = raw->eph[raw->ephsat - 1];
    NavRecord record(raw->ephsat, eph.week, eph.toc, rnx->version >= kRinex3);
    // The week field counts from the BeiDou epoch, so week 2200 is written as 844, while the epoch
    // line above is built from the unshifted week.
    record.Values({eph.f0, eph.f1, eph.f2})
        .Orbit({static_cast<double>(eph.iode), eph.crs, eph.deln, eph.M0})
        .Orbit({eph.cuc, eph.e, eph.cus, std::sqrt(eph.A)})
        .Orbit({eph.toe, eph.cic, eph.OMG0, eph.cis})
        .Orbit({eph.i0, eph.crc, eph.omg, eph.OMGd})
        .Orbit({eph.idot, static_cast<double>(eph.code), static_cast<double>(eph.week - kBdsWeekToGps),
                static_cast<double>(eph.flag)})
        .Orbit({Accuracy(eph.sva), static_cast<double>(eph.svh), eph.tgd[0], eph.tgd[1]})
        .Orbit({eph.toc, static_cast<double>(eph.iodc)});
    // The last orbit line has two values so far, and the zeros bring it to four. With another
    // value of the flag it stays at two.
    if (mixed == 1) {
        record.Values({0.0, 0.0});
    }
    return record.Write(fp);
}

int WriteRinexGloEphRec(FILE* fp, const raw_t* raw, const rnx_t* rnx) {
    int prn = 0;
    if (fp == nullptr || rnx == nullptr || !EphOf(raw, kSysGlo, &prn)) {
        return 0;
    }
    const gloephrec_t& eph = raw->gloeph[prn - 1];
    const bool v3 = rnx->version >= kRinex3;
    unsigned short week = eph.week;
    // Three hours back can cross into the week before: a toe of 3600 s lies at 597600 s of the
    // previous week. The week is therefore a local copy that timeadd can change, and the record
    // must use it together with t.
    const double t = timeadd(eph.toe, kGloTimeOffset, &week);
    // RINEX 3 gives the message frame time in seconds of the UTC week, RINEX
    // 2.11 in seconds of the UTC day: the log's Moscow time of day moves back
    // 3 h within the day, never into the week before.
    const double frameTime = v3 ? timeadd(eph.tof, kGloTimeOffset, nullptr) : SecondsOfDay(eph.tk + kGloTimeOffset);
    constexpr double km = 1e-3;
    // RINEX carries the clock bias with the opposite sign, hence -taun. Each orbit line holds one
    // axis, scaled by 1e-3 from metres to kilometres.
    return NavRecord(raw->ephsat, week, t, v3)
        .Values({-eph.taun, eph.gamn, frameTime})
        .Orbit({eph.pos[0] * km, eph.vel[0] * km, eph.acc[0] * km, static_cast<double>(eph.svh)})
        .Orbit({eph.pos[1] * km, eph.vel[1] * km, eph.acc[1] * km, static_cast<double>(eph.frq)})
        .Orbit({eph.pos[2] * km, eph.vel[2] * km, eph.acc[2] * km, static_cast<double>(eph.age)})
        .Write(fp);
}

int WriteRinexSBASEphRec(FILE* fp, const raw_t* raw, const rnx_t* rnx) {
    int prn = 0;
    if (fp == nullptr || rnx == nullptr || !EphOf(raw, kSysSbs, &prn)) {
        return 0;
    }
    const sbsephrec_t& eph = raw->sbseph[prn - 1];
    // eph.t0 counts units of 16 s within a day, so it is added to the start of the day that
    // raw->tow falls in: a tow of 200000 s gives 172800 s, and a t0 of 100 then makes 174400 s.
    const double t0 = std::floor(raw->tow / kSecondsPerDay) * kSecondsPerDay + eph.t0 * kSbasTimeTagUnit;
    constexpr double km = 1e-3;
    return NavRecord(raw->ephsat, raw->week, t0, rnx->version >= kSbasRinex3)
        .Values({eph.af0, eph.af1, t0})
        .Orbit({eph.pos[0] * km, eph.vel[0] * km, eph.acc[0] * km, 0.0})
        .Orbit({eph.pos[1] * km, eph.vel[1] * km, eph.acc[1] * km, static_cast<double>(eph.ura)})
        .Orbit({eph.pos[2] * km, eph.vel[2] * km, eph.acc[2] * km, static_cast<double>(eph.iodn)})
        .Write(fp);
}

int WriteRinexGalEphRec(FILE* fp, const raw_t* raw, const rnx_t* rnx) {
    int prn = 0;
    // Galileo has no RINEX 2 record here, so lower versions are turned down like a wrong
    // satellite.
    if (fp == nullptr || rnx == nullptr || rnx->version < kRinex3 || !EphOf(raw, kSysGal, &prn)) {
        return 0;
    }
    const galephrec_t& eph = raw->galeph[prn - 1];
    // All three clock terms come from the same message type, chosen by the inav flag; terms of the
    // two sets must not be mixed.
    const double* af = eph.inav != 0 ? eph.af_inav : eph.af_fnav;
    const double toe = eph.toe;
    return NavRecord(raw->ephsat, eph.week, toe, true)
        .Values({af[0], af[1], af[2]})
        .Orbit({static_cast<double>(eph.iodnav), eph.crs, eph.deln, eph.M0})
        .Orbit({eph.cuc, eph.e, eph.cus, eph.sqrtA})
        .Orbit({toe, eph.cic, eph.OMG0, eph.cis})
        .Orbit({eph.i0, eph.crc, eph.omg, eph.OMGd})
        .Orbit({eph.idot, static_cast<double>(eph.datasrc), static_cast<double>(eph.week)})
        .Orbit({static_cast<double>(eph.sisa), static_cast<double>(eph.health), eph.bgd_e5a_e1, eph.bgd_e5b_e1})
        .Orbit({toe})
        .Append("            ")
        .Write(fp);
}

}  // namespace gnss
