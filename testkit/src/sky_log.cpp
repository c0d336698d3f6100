/*
 * Builds a receiver log for an invented sky, with every value worked out from satellite and epoch
 * numbers, so there is no chance or clock in it. SkyLog lays out the satellites once through Sky,
 * then steps through epochs one second apart and adds what Ranges gives for each. Ephemerides and
 * the ionosphere record come before the ranges at the first epoch and every 7200 s after it.
 * BinlogBuilder turns the records into bytes, and At is called for an epoch before its records are
 * added.
 */
#include "testkit/sky_log.h"

#include <cmath>
#include <vector>

#include "devutil/gnss_sat.h"
#include "testkit/binlog_builder.h"

namespace testkit {

namespace {

// In seconds; it sets both how often ephemerides are logged and how fast their issue number counts
// up.
constexpr double kEphemerisPeriod = 7200.0;
// BeiDou weeks began at GPS week 1356, so GPS week 2200 is BeiDou week 844.
constexpr uint16_t kBdsWeekToGps = 1356;
constexpr int kGloBoardOffset = 37;

// A tracked signal: the board's signal type and carrier; GLONASS carriers
// move by `channelStep` MHz per frequency channel.
struct Signal {
    unsigned type;
    double mhz;
    double channelStep = 0.0;
};

struct System {
    unsigned constellation;
    std::vector<Signal> signals;
};

// A type number has a meaning only within its system: 2 is 1575.42 MHz for Galileo but 1268.52 MHz
// for BeiDou.
const System kGps = {TrackStatus::kGps, {{0, 1575.42}, {9, 1227.60}, {14, 1176.45}}};
const System kGlonass = {TrackStatus::kGlonass, {{0, 1602.0, 0.5625}, {5, 1246.0, 0.4375}}};
const System kGalileo = {TrackStatus::kGalileo, {{2, 1575.42}, {17, 1207.14}, {12, 1176.45}}};
const System kBeidou = {TrackStatus::kBeiDou, {{0, 1561.098}, {1, 1207.14}, {2, 1268.52}}};

struct Satellite {
    const System* system;
    int index;  // within its system, from 0
    int channel = 0;

    uint16_t BoardPrn() const {
        // GLONASS index 0 becomes 38, while the other systems count from 1. GPS and Galileo
        // numbers therefore overlap, and a record needs its constellation too.
        return static_cast<uint16_t>(system == &kGlonass ? index + 1 + kGloBoardOffset : index + 1);
    }
};

std::vector<Satellite> Sky(const SkyOptions& o) {
    std::vector<Satellite> sky;
    const std::pair<const System*, int> systems[] = {
        {&kGps, o.gps}, {&kGlonass, o.glonass}, {&kGalileo, o.galileo}, {&kBeidou, o.beidou}};
    for (const auto& [system, count] : systems) {
        for (int i = 0; i < count; ++i) {
            // The channel table is used again from its start when more GLONASS satellites are
            // asked for than it has entries.
            sky.push_back({system, i, system == &kGlonass ? gnss::RF_glo[i % gnss::RF_glo.size()] : 0});
        }
    }
    return sky;
}

double Wavelength(const Signal& s, int channel) {
    // MHz become Hz here. GLONASS channel -7 on the first signal gives 1602.0 - 7 * 0.5625 =
    // 1598.0625 MHz, about 0.1876 m.
    return gnss::kSpeedOfLight / ((s.mhz + s.channelStep * channel) * 1e6);
}

std::vector<RangeObs> Ranges(const std::vector<Satellite>& sky, int epoch) {
    std::vector<RangeObs> records;
    for (size_t k = 0; k < sky.size(); ++k) {
        const Satellite& sat = sky[k];
        // Neighbours move in opposite directions: -150 m/s for k = 0, +187.5 for k = 1, -225 for k
        // = 2.
        const double rate = (k % 2 ? 1.0 : -1.0) * (150.0 + 37.5 * k);  // m/s
        const double range = 2.0e7 + 1.71e5 * k + rate * epoch;
        for (size_t j = 0; j < sat.system->signals.size(); ++j) {
            const Signal& s = sat.system->signals[j];
            const double wavelength = Wavelength(s, sat.channel);
            RangeObs o;
            o.prn = sat.BoardPrn();
            o.gloChannel = sat.channel;
            o.status.constellation = sat.system->constellation;
            o.status.signalType = s.type;
            o.psr = range + 1.37 * j;
            // Phase is in cycles and falls as the range grows, so its change per second equals the
            // Doppler below. A rate of -150 m/s at 1575.42 MHz gives about +788 Hz.
            o.adr = -(range / wavelength + 0.37 * k + 0.11 * j);
            o.doppler = static_cast<float>(-rate / wavelength);
            // Stays between 35 and 49.75; k = 2, j = 1 at epoch 0 gives 35 + 17 % 15 = 37.
            o.cn0 = 35.0f + static_cast<float>((k * 7 + j * 3) % 15) + 0.25f * static_cast<float>(epoch % 4);
            // Grows by one second per epoch, so no epoch looks like a loss of lock.
            o.lockTime = 100.0f + static_cast<float>(epoch);
            records.push_back(o);
        }
    }
    return records;
}

// The sample ephemeris moved to the satellite, week and toe.
GpsEphemeris Keplerian(uint32_t prn, uint16_t week, double toe) {
    GpsEphemeris eph = SampleGpsEphemeris(prn);
    // A toe of 180000 s gives issue 25 and an iodc of 0x119, whose low eight bits repeat the iode
    // as GPS requires.
    eph.iode = static_cast<uint32_t>(toe / kEphemerisPeriod) % 256;
    eph.iodc = eph.iode | 0x100;
    eph.week = week;
    eph.toe = eph.toc = toe;
    // Shifts by PRN, so that no two satellites share an orbit.
    eph.A += prn * 10.0;
    eph.M0 -= 0.1 * prn;
    eph.omega0 -= 0.2 * prn;
    eph.af0 *= prn;
    return eph;
}

std::string Ephemerides(const BinlogBuilder& b, const std::vector<Satellite>& sky, uint16_t week, double toe) {
    std::string logs;
    for (const Satellite& sat : sky) {
        const uint32_t prn = static_cast<uint32_t>(sat.index + 1);
        // The other systems borrow the issue number from this one, and Galileo and BeiDou also its
        // M0 and omega0.
        const GpsEphemeris k = Keplerian(prn, week, toe);
        if (sat.system == &kGps) {
            logs += b.RawEph(k);
        } else if (sat.system == &kGlonass) {
            GloEphemeris eph;
            // The slot counts from 1, without the offset that BoardPrn adds for the ranges.
            eph.slot = static_cast<uint8_t>(prn);
            eph.channel = sat.channel;
            eph.week = week;
            eph.milliseconds = static_cast<uint32_t>(toe * 1000.0);
            // Keeps the issue within 1 to 96.
            eph.issue = k.iode % 96 + 1;
            // Second of the day: a toe of 90000 gives 3600.
            eph.tk = static_cast<uint32_t>(toe) % 86400;
            eph.pos = {1.0e7 + prn * 1000.0, -1.5e7, 1.8e7};
            eph.vel = {1200.5, -250.25, 3000.125};
            eph.acc = {1e-6, -2e-6, 3e-6};
            eph.taun = -1.25e-5 * prn;
            eph.gamma = 9.1e-13;
            logs += b.GloEph(eph);
        } else if (sat.system == &kGalileo) {
            GalEphemeris eph;
            eph.prn = prn;
            eph.inav = 1;
            eph.iodnav = k.iode;
            eph.toe = eph.tocInav = static_cast<uint32_t>(toe);
            eph.sqrtA = 5440.6 + prn;
            eph.e = 2.1e-4;
            eph.M0 = k.M0;
            eph.omega0 = k.omega0;
            eph.i0 = 0.97;
            eph.afInav = {-6.5e-4 * prn, 1.2e-12, 0.0};
            eph.bgdE5a = 2.3e-9;
            eph.bgdE5b = 2.6e-9;
            logs += b.GalEph(eph);
        } else {
            BdsEphemeris eph;
            eph.prn = prn;
            eph.bdtWeek = week - kBdsWeekToGps;
            eph.aode = eph.aodc = k.iode;
            eph.toe = eph.toc = static_cast<uint32_t>(toe);
            eph.sqrtA = 6493.4 + prn;
            eph.e = 1.5e-3;
            eph.M0 = k.M0;
            eph.omega0 = k.omega0;
            eph.i0 = 0.95;
            eph.a0 = 2.5e-4 * prn;
            eph.tgd1 = 1.4e-8;
            eph.tgd2 = -2.0e-9;
            logs += b.BdsEph(eph);
        }
    }
    return logs;
}

std::string Extras(const BinlogBuilder& b, uint16_t week, double toe) {
    // 193 is the first QZSS PRN.
    GpsEphemeris qzss = Keplerian(193, week, toe);
    SbasEphemeris sbas;
    sbas.prnIndex = 1;
    sbas.iodn = 7;
    sbas.ura = 3;
    // Second of the day in units of 16 s: a toe of 90000 gives 3600 / 16 = 225.
    sbas.timeTag = static_cast<uint16_t>(static_cast<int>(toe) % 86400 / 16);
    sbas.pos = {2.5e7, 3.1e7, 1.2e4};
    sbas.vel = {1.5f, -2.25f, 0.5f};
    sbas.af0 = 1.5e-7f;
    return b.QzssEph(qzss) + b.SbasEph(sbas);
}

}  // namespace

std::string SkyLog(const SkyOptions& o) {
    const std::vector<Satellite> sky = Sky(o);
    BinlogBuilder b;
    std::string log;
    IonUtc ion;
    ion.alpha = {1.1176e-8, 7.4506e-9, -5.9605e-8, -5.9605e-8};
    ion.beta = {90112.0, 0.0, -196608.0, -65536.0};
    for (int epoch = 0; epoch < o.epochs; ++epoch) {
        const double t = o.start + epoch;
        b.At(o.week, t);
        // The start is taken off first, so the first epoch gets ephemerides whatever time it has.
        if (std::fmod(t - o.start, kEphemerisPeriod) == 0.0) {
            log += Ephemerides(b, sky, o.week, t);
            log += b.IonUtcLog(ion);
            log += o.extras ? Extras(b, o.week, t) : "";
            b.At(o.week, t);
        }
        const std::vector<RangeObs> ranges = Ranges(sky, epoch);
        log += o.compressed ? b.RangeCmp(ranges) : b.Range(ranges);
        // Each event falls a quarter second after its epoch's ranges; a run of fewer than three
        // epochs has none.
        if (o.extras && (epoch == 2 || epoch == 5)) {
            log += b.Event(t + 0.25);
        }
    }
    return log;
}

// The value is the key without its system letter, except for R2C and E1B. The map is built once,
// so the reference stays valid.
const std::map<std::string, std::string>& SkyConvbinLabels() {
    static const std::map<std::string, std::string> labels = {
        {"G1C", "1C"}, {"G2W", "2W"}, {"G5Q", "5Q"}, {"R1C", "1C"}, {"R2C", "2P"}, {"E1B", "1C"},
        {"E7Q", "7Q"}, {"E5Q", "5Q"}, {"C2I", "2I"}, {"C7I", "7I"}, {"C6I", "6I"},
    };
    return labels;
}

}  // namespace testkit
