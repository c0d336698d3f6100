/*
 * Builds the bytes a board sends for one epoch: NMEA sentences, binary logs and RTCM messages,
 * chosen by the bits of `outputs` and joined in a fixed order. The sentences with a time share one
 * conversion from GPS time to UTC, while the binary logs take the GPS week and seconds directly.
 * Satellite ranges come from one formula, so the range log and the MSM messages agree. No state is
 * kept between calls; the caller moves the time and `elapsed` on.
 */
#include "gnss_sim_epoch.h"

#include <array>
#include <cmath>
#include <cstdio>
#include <vector>

#include "devutil/gnss_geodesy.h"
#include "devutil/gnss_sat.h"
#include "devutil/gnss_time.h"
#include "rtcm3_writer.h"
#include "testkit/binlog_builder.h"
#include "testkit/gnss_board_sim.h"

namespace testkit::sim {

namespace {

constexpr unsigned kStationId = 1;
constexpr unsigned kL1CaSignal = 2;  // MSM signal id of GPS L1 C/A and GLONASS L1 C/A
constexpr double kSecondsPerDay = 86400.0;
constexpr double kGlonassAheadOfUtc = 10800.0;
constexpr double kDegToRad = 3.14159265358979323846 / 180.0;
constexpr double kGpsL1Hz = 1575.42e6;

// Tracked satellites: ids in ascending order, as the MSM masks list them.
constexpr std::array<unsigned, 5> kGpsPrns = {2, 5, 12, 25, 29};
constexpr std::array<unsigned, 3> kGlonassSlots = {3, 10, 17};

struct CalendarTime {
    int year, month, day, hour, minute;
    double second;
};

CalendarTime Utc(const EpochTime& time) {
    // A copy, because the conversion takes the week by pointer: going back by the leap seconds can
    // cross into the week before.
    unsigned short week = time.week;
    const double tow = gnss::gpst2utc(time.secondsOfWeek, &week);
    CalendarTime c{};
    gnss::GetCommonTime(week, tow, gnss::kNoRounding, &c.year, &c.month, &c.day, &c.hour, &c.minute, &c.second);
    return c;
}

std::string Clock(const CalendarTime& c) {
    char text[16];
    // Fixed widths with leading zeros: 9:05:07 gives "090507.00".
    std::snprintf(text, sizeof text, "%02d%02d%05.2f", c.hour, c.minute, c.second);
    return text;
}

// ddmm.mmmmm,N or dddmm.mmmmm,E
std::string Angle(double degrees, int degreeDigits, char positive, char negative) {
    const double magnitude = std::fabs(degrees);
    const int whole = static_cast<int>(magnitude);
    char text[24];
    std::snprintf(text, sizeof text, "%0*d%08.5f,%c", degreeDigits, whole, (magnitude - whole) * 60.0,
                  degrees < 0 ? negative : positive);
    return text;
}

std::string Position(const Fix& fix) {
    return Angle(fix.latitude, 2, 'N', 'S') + "," + Angle(fix.longitude, 3, 'E', 'W');
}

std::string Gga(const Fix& fix, const CalendarTime& utc) {
    char tail[64];
    std::snprintf(tail, sizeof tail, ",%d,%02d,0.8,%.3f,M,%.3f,M,,", fix.quality, fix.satellites,
                  fix.height - fix.undulation, static_cast<double>(fix.undulation));
    return NmeaSentence("GPGGA," + Clock(utc) + "," + Position(fix) + tail);
}

std::string Gsa() {
    std::string body = "GPGSA,A,3";
    // The sentence has twelve places for satellites. Unused ones stay as empty fields, here seven
    // after the five ids, so that the values behind them keep their positions.
    for (size_t i = 0; i < 12; ++i) {
        char prn[8] = "";
        if (i < kGpsPrns.size()) {
            std::snprintf(prn, sizeof prn, "%02u", kGpsPrns[i]);
        }
        body += std::string(",") + prn;
    }
    return NmeaSentence(body + ",1.6,0.8,1.4");
}

std::string Rmc(const Fix& fix, const CalendarTime& utc) {
    char date[16];
    std::snprintf(date, sizeof date, "%02d%02d%02d", utc.day, utc.month, utc.year % 100);
    // Speed and course are fixed at zero, as the simulated antenna stands still.
    return NmeaSentence("GPRMC," + Clock(utc) + ",A," + Position(fix) + ",0.000,0.0," + date + ",,,A");
}

std::string Zda(const CalendarTime& utc) {
    char date[24];
    std::snprintf(date, sizeof date, ",%02d,%02d,%04d,00,00", utc.day, utc.month, utc.year);
    return NmeaSentence("GPZDA," + Clock(utc) + date);
}

std::string BestPosition(const Fix& fix, const EpochTime& time) {
    BinlogBuilder builder;
    builder.At(time.week, time.secondsOfWeek);
    return builder.Position(fix.latitude, fix.longitude, fix.height - fix.undulation, fix.undulation);
}

// A smooth made-up range per satellite: about 19 000 to 22 000 km.
template <size_t N>
std::vector<rtcm3::MsmSatellite> Satellites(const std::array<unsigned, N>& ids, double elapsed, double base) {
    std::vector<rtcm3::MsmSatellite> satellites;
    for (const unsigned id : ids) {
        // The sine of the id merely spreads the satellites: id 2 with a base of 20.5e6 starts at
        // about 21 864 km. The range then grows by 420 m for each second elapsed.
        const double range = base + 1.5e6 * std::sin(id) + 420.0 * elapsed;
        satellites.push_back({id, range, 40 + id % 10});
    }
    return satellites;
}

// The GPS satellites' L1 C/A ranges as the board's range log holds them,
// the satellites the MSM messages carry.
std::string RangeLog(const EpochTime& time, double elapsed) {
    std::vector<RangeObs> records;
    for (const rtcm3::MsmSatellite& satellite : Satellites(kGpsPrns, elapsed, 20.5e6)) {
        RangeObs record;
        record.prn = static_cast<uint16_t>(satellite.id);
        record.psr = satellite.range;
        // The range in L1 wavelengths, with the sign turned: 20.5e6 m is about -107.7 million
        // cycles. Being derived from the same range, phase and pseudorange move together.
        record.adr = -satellite.range * kGpsL1Hz / gnss::kSpeedOfLight;
        record.cn0 = static_cast<float>(satellite.cn0);
        // Grows from the first epoch on, as for a signal never lost.
        record.lockTime = static_cast<float>(elapsed);
        records.push_back(record);
    }
    BinlogBuilder builder;
    builder.At(time.week, time.secondsOfWeek);
    return builder.RangeCmp(records);
}

std::string Observations(const EpochTime& time, double elapsed) {
    const auto gpsMilliseconds = static_cast<uint32_t>(std::llround(time.secondsOfWeek * 1000.0));
    // GLONASS counts in Moscow time, three hours ahead of UTC, so the leap seconds come off and
    // 10800 s are added, folded into one week. With 18 leap seconds, GPS second 345600 becomes
    // 356382: day 4 and 10782 s, or 10782000 ms.
    const double glonass = std::fmod(time.secondsOfWeek - gnss::g_curleap + kGlonassAheadOfUtc + gnss::kSecondsPerWeek,
                                     gnss::kSecondsPerWeek);
    const auto day = static_cast<uint32_t>(glonass / kSecondsPerDay);
    const auto dayMilliseconds = static_cast<uint32_t>(std::llround((glonass - day * kSecondsPerDay) * 1000.0));
    const auto gps = Satellites(kGpsPrns, elapsed, 20.5e6);
    const auto glo = Satellites(kGlonassSlots, elapsed, 20.0e6);
    // Both messages describe the same instant, but the GLONASS one packs its time as the day above
    // 27 bits of milliseconds; a day's 86400000 fit below 2^27 = 134217728.
    return rtcm3::Msm4({1074, kStationId, gpsMilliseconds, true, kL1CaSignal}, gps) +
           rtcm3::Msm4({1084, kStationId, day << 27 | dayMilliseconds, false, kL1CaSignal}, glo);
}

std::string Station(const Fix& fix) {
    // Angles go in as radians, and the height is the full ellipsoidal one, without the undulation
    // taken off as in Gga.
    const double geodetic[3] = {fix.latitude * kDegToRad, fix.longitude * kDegToRad, fix.height};
    double ecef[3];
    gnss::pos2ecef(geodetic, ecef);
    return rtcm3::Station1005(kStationId, ecef[0], ecef[1], ecef[2]);
}

}  // namespace

// The checksum is the XOR of the characters between "$" and "*", so the body must come without
// either. For "AB", 0x41 ^ 0x42 is 3, which gives "$AB*03" and a line end.
std::string NmeaSentence(const std::string& body) {
    unsigned char sum = 0;
    for (const char c : body) {
        sum ^= static_cast<unsigned char>(c);
    }
    char tail[8];
    std::snprintf(tail, sizeof tail, "*%02X\r\n", sum);
    return "$" + body + tail;
}

// `elapsed` is in seconds and drives the ranges and the lock time, apart from the epoch's own
// time. With no bit set in `outputs` the result is empty.
std::string EpochBytes(const Fix& fix, const EpochTime& time, unsigned outputs, double elapsed) {
    const CalendarTime utc = Utc(time);
    std::string bytes;
    if (outputs & GnssBoardSim::kGga) {
        bytes += Gga(fix, utc);
    }
    if (outputs & GnssBoardSim::kGsa) {
        bytes += Gsa();
    }
    if (outputs & GnssBoardSim::kRmc) {
        bytes += Rmc(fix, utc);
    }
    if (outputs & GnssBoardSim::kZda) {
        bytes += Zda(utc);
    }
    if (outputs & GnssBoardSim::kBestpos) {
        bytes += BestPosition(fix, time);
    }
    if (outputs & GnssBoardSim::kRangeCmp) {
        bytes += RangeLog(time, elapsed);
    }
    if (outputs & GnssBoardSim::kRtcmMsm) {
        bytes += Observations(time, elapsed);
    }
    if (outputs & GnssBoardSim::kRtcm1005) {
        bytes += Station(fix);
    }
    return bytes;
}

}  // namespace testkit::sim
