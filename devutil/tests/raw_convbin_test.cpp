// Logs written by the builder are decoded by us and, independently, by
// RTKLIB's convbin (its NovAtel OEM decoder reads the same range log
// layouts). On fully locked records the pseudorange, carrier phase, Doppler
// and C/N0 must agree to the digits its RINEX file carries.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "raw_test_util.h"
#include "testkit/binlog_builder.h"
#include "testkit/rinex_reader.h"
#include "testkit/rtklib_programs.h"
#include "testkit/temp_dir.h"

namespace {

using namespace gnss;
using testkit::BinlogBuilder;
using testkit::RangeObs;
using testkit::TrackStatus;

// A signal as both decoders see it: our frequency slot and the RINEX 3
// band and attribute convbin writes it under.
struct Signal {
    // Signal type numbers are reused between constellations, so only the pair identifies a signal.
    unsigned constellation, signalType;
    int slot;
    const char* rinex;
    double mhz;  // 0: GLONASS, by channel
};

// The satellite table refers to these rows by position: 0 to 3 are GPS, 4 to 6 GLONASS, 7 to 11
// Galileo and 12 to 18 BeiDou. Inserting or moving a row shifts those indices. BeiDou types 0 and
// 4, 1 and 5, 2 and 6 share a slot and a code, so one satellite must not track both of a pair.
constexpr Signal kSignals[] = {
    {TrackStatus::kGps, 0, 0, "1C", 1575.42},       {TrackStatus::kGps, 9, 1, "2W", 1227.60},
    {TrackStatus::kGps, 14, 2, "5Q", 1176.45},      {TrackStatus::kGps, 16, 3, "1L", 1575.42},
    {TrackStatus::kGlonass, 0, 0, "1C", 0},         {TrackStatus::kGlonass, 5, 1, "2P", 0},
    {TrackStatus::kGlonass, 1, 1, "2C", 0},         {TrackStatus::kGalileo, 2, 0, "1C", 1575.42},
    {TrackStatus::kGalileo, 17, 1, "7Q", 1207.14},  {TrackStatus::kGalileo, 12, 2, "5Q", 1176.45},
    {TrackStatus::kGalileo, 20, 3, "8Q", 1191.795}, {TrackStatus::kGalileo, 7, 4, "6C", 1278.75},
    {TrackStatus::kBeiDou, 0, 0, "2I", 1561.098},   {TrackStatus::kBeiDou, 1, 1, "7I", 1207.14},
    {TrackStatus::kBeiDou, 2, 2, "6I", 1268.52},    {TrackStatus::kBeiDou, 7, 3, "1P", 1575.42},
    {TrackStatus::kBeiDou, 4, 0, "2I", 1561.098},   {TrackStatus::kBeiDou, 5, 1, "7I", 1207.14},
    {TrackStatus::kBeiDou, 6, 2, "6I", 1268.52},
};

// Satellites and the signals each tracks (indices into kSignals); a slot
// carries one signal per satellite.
struct Tracked {
    unsigned constellation;
    uint16_t prn;
    // Used for GLONASS wavelengths alone; the other constellations have fixed frequencies and
    // leave it at 0.
    int gloChannel;
    std::vector<int> signals;
};

// Each row of kSignals is tracked by at least one satellite, and the signals add up to 24 per
// epoch. GLONASS satellites are numbered from 38, so 38 is slot 1 and 43 is slot 6.
const std::vector<Tracked> kSky = {
    {TrackStatus::kGps, 5, 0, {0, 1, 2, 3}},
    {TrackStatus::kGps, 17, 0, {0, 1}},
    {TrackStatus::kGlonass, 38, 1, {4, 5}},
    {TrackStatus::kGlonass, 43, -2, {4, 6}},
    {TrackStatus::kGalileo, 11, 0, {7, 8, 9, 10, 11}},
    {TrackStatus::kGalileo, 30, 0, {7, 9}},
    {TrackStatus::kBeiDou, 7, 0, {12, 13, 14, 15}},
    {TrackStatus::kBeiDou, 3, 0, {16, 17, 18}},
};

// Returns metres per cycle. A GLONASS carrier depends on the channel: for channel -2, slot 0 gives
// 1602 - 1.125 = 1600.875 MHz and slot 1 gives 1246 - 0.875 = 1245.125 MHz.
double Wavelength(const Signal& s, int channel) {
    if (s.mhz > 0) {
        return kSpeedOfLight / (s.mhz * 1e6);
    }
    const double mhz = s.slot == 0 ? 1602.0 + channel * 0.5625 : 1246.0 + channel * 0.4375;
    return kSpeedOfLight / (mhz * 1e6);
}

// Fully locked records of every tracked signal at one epoch.
std::vector<RangeObs> Records(int epoch) {
    std::vector<RangeObs> records;
    int n = 0;
    for (const Tracked& sat : kSky) {
        for (const int index : sat.signals) {
            const Signal& s = kSignals[index];
            RangeObs o;
            o.prn = sat.prn;
            o.gloChannel = sat.gloChannel;
            o.status.constellation = s.constellation;
            o.status.signalType = s.signalType;
            // The counter is raised here and the lines below use the new value, so the first
            // record has n = 1 and a pseudorange of 20123457.321 at epoch 0. Each signal gets its
            // own values, which makes a mix-up between signals visible.
            o.psr = 20000000.0 + 123457.321 * ++n + 750.1234 * epoch;
            // The phase is the pseudorange in cycles with the sign reversed, plus a small offset
            // per signal. Keep the two in step: the compressed log carries a phase that rolls
            // over, and its full value is recovered with the help of the pseudorange.
            o.adr = -(o.psr / Wavelength(s, sat.gloChannel)) + 0.37 * n;
            o.doppler = static_cast<float>(-3000.0 + 137.25 * n - 0.5 * epoch);
            // Stays between 30 and 49 whatever the number of signals.
            o.cn0 = 30.0f + static_cast<float>(n % 20);
            // Grows by one second per epoch, in step with the epoch times, so the tracking looks
            // unbroken.
            o.lockTime = 200.0f + epoch;
            records.push_back(o);
        }
    }
    return records;
}

// Observations by epoch, satellite ("G05") and RINEX observation code
// ("C1C"): the value as RINEX writes it.
using Observations = std::vector<std::map<std::string, std::map<std::string, std::string>>>;

// Three decimals, as in the RINEX file, so both sides can be compared as text without a tolerance.
std::string Fixed3(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.3f", value);
    return text;
}

std::string SatelliteId(int sat) {
    int prn = 0;
    const int sys = satsys(sat, &prn);
    const char letter = sys == kSysGps ? 'G' : sys == kSysGlo ? 'R' : sys == kSysGal ? 'E' : sys == kSysBds ? 'C' : '?';
    char id[8];
    std::snprintf(id, sizeof id, "%c%02d", letter, prn);
    return id;
}

// Returns null when the satellite tracks nothing in that slot. Otherwise the first match is the
// only one, since its signals occupy different slots.
const Signal* SignalOf(int slot, const Tracked& tracked) {
    for (const int index : tracked.signals) {
        if (kSignals[index].slot == slot) {
            return &kSignals[index];
        }
    }
    return nullptr;
}

// GLONASS numbers in the log are offset by 37, so 38 becomes slot 1; the others are passed on
// unchanged. GPS is the default case.
int InternalNumber(const Tracked& t) {
    switch (t.constellation) {
        case TrackStatus::kGlonass:
            return satno(kSysGlo, t.prn - 37);
        case TrackStatus::kGalileo:
            return satno(kSysGal, t.prn);
        case TrackStatus::kBeiDou:
            return satno(kSysBds, t.prn);
        default:
            return satno(kSysGps, t.prn);
    }
}

// Finds the table row by comparing internal numbers; null means the satellite is not one the test
// wrote.
const Tracked* TrackedOf(int sat) {
    for (const Tracked& t : kSky) {
        if (InternalNumber(t) == sat) {
            return &t;
        }
    }
    return nullptr;
}

// Our decoding of the file: every observation epoch.
Observations DecodeOurs(const std::filesystem::path& file) {
    Observations epochs;
    FILE* fp = std::fopen(file.c_str(), "rb");
    auto raw = rawtest::NewRaw();
    int result;
    while ((result = input_korvanf(raw.get(), fp, 0)) != kRawEndOfFile) {
        // Other results, such as those for the ephemerides in the compressed log, add no epoch. An
        // observation log that failed to decode would therefore show up as a wrong epoch count.
        if (result != kRawObservation) {
            continue;
        }
        auto& epoch = epochs.emplace_back();
        for (int i = 0; i < raw->obs.n; ++i) {
            const satobs_t& o = raw->obs.data[i];
            const Tracked* tracked = TrackedOf(o.sat);
            for (int f = 0; f < kFreqSlots && tracked != nullptr; ++f) {
                const Signal* s = SignalOf(f, *tracked);
                // Skips slots the satellite does not track and slots without a pseudorange. The
                // final count in the comparison would reveal a tracked signal lost this way.
                if (s == nullptr || o.P[f] == 0.0) {
                    continue;
                }
                // The satellite's entry is created only once it has a value, so the later check on
                // the number of satellites counts those with data.
                auto& values = epoch[SatelliteId(o.sat)];
                values[std::string("C") + s->rinex] = Fixed3(o.P[f]);
                values[std::string("L") + s->rinex] = Fixed3(o.L[f]);
                values[std::string("D") + s->rinex] = Fixed3(o.D[f]);
                // The signal strength is held in quarter units, so it is divided by 4 to match the
                // RINEX value.
                values[std::string("S") + s->rinex] = Fixed3(o.SNR[f] / 4.0);
            }
        }
    }
    std::fclose(fp);
    return epochs;
}

// convbin's RINEX 3 observation file of the raw log.
Observations Convbin(const testkit::TempDir& dir, const std::filesystem::path& input) {
    const std::filesystem::path output = dir / "convbin.obs";
    const int status = testkit::ConvbinDecodeLogs(input, 304, output);
    EXPECT_NE(-1, status) << "convbin (Debian package rtklib) is needed";
    Observations epochs;
    for (const testkit::RinexEpoch& epoch : testkit::ReadRinexEpochs(output)) {
        auto& values = epochs.emplace_back();
        for (const auto& [sat, types] : epoch.sats) {
            for (const auto& [type, value] : types) {
                // Keeps the text of the value as the file has it, ready for comparison with the
                // strings from Fixed3.
                values[sat][type] = value.value;
            }
        }
    }
    return epochs;
}

void ExpectSameObservations(const Observations& ours, const Observations& theirs, size_t epochs) {
    ASSERT_EQ(epochs, ours.size());
    ASSERT_EQ(epochs, theirs.size());
    // Counts the comparisons because the loops walk our own values: a signal missing from our side
    // would otherwise pass unnoticed.
    size_t compared = 0;
    for (size_t e = 0; e < epochs; ++e) {
        ASSERT_EQ(kSky.size(), ours[e].size());
        for (const auto& [sat, values] : ours[e]) {
            const auto found = theirs[e].find(sat);
            ASSERT_NE(theirs[e].end(), found) << sat;
            for (const auto& [code, value] : values) {
                const auto theirValue = found->second.find(code);
                ASSERT_NE(found->second.end(), theirValue) << sat << " " << code;
                EXPECT_EQ(value, theirValue->second) << "epoch " << e << " " << sat << " " << code;
                ++compared;
            }
        }
    }
    size_t signals = 0;
    for (const Tracked& t : kSky) {
        signals += t.signals.size();
    }
    // Each signal has four values: code, phase, Doppler and strength. With 24 signals and 3 epochs
    // that makes 24 * 4 * 3 = 288 comparisons.
    EXPECT_EQ(signals * 4 * epochs, compared);
}

TEST(RawConvbin, RangeLogAgreesWithConvbin) {
    testkit::TempDir dir;
    BinlogBuilder b;
    std::string file;
    for (int epoch = 0; epoch < 3; ++epoch) {
        // The epochs are one second apart, starting at second 345600 of the week, which is 4 *
        // 86400.
        file += b.At(2200, 345600 + epoch).Range(Records(epoch));
    }
    testkit::WriteFile(dir / "range.bin", file);
    ExpectSameObservations(DecodeOurs(dir / "range.bin"), Convbin(dir, dir / "range.bin"), 3);
}

TEST(RawConvbin, CompressedRangeLogAgreesWithConvbin) {
    testkit::TempDir dir;
    BinlogBuilder b;
    std::string file;
    // convbin takes the GLONASS channels, which its phase recovery needs,
    // from the ephemerides.
    for (const Tracked& t : kSky) {
        // Only the GLONASS satellites need this. Each ephemeris carries the same channel as the
        // range records, so both decoders work with the wavelength used to build the phase.
        if (t.constellation == TrackStatus::kGlonass) {
            testkit::GloEphemeris eph;
            eph.slot = static_cast<uint8_t>(t.prn - 37);
            eph.channel = t.gloChannel;
            eph.week = 2200;
            eph.milliseconds = 345600000;
            eph.issue = 1;
            eph.pos = {1.0e7, 1.5e7, 1.8e7};
            // Stamped one second before the first epoch and written ahead of the range logs, so
            // the channel is known when the first record is decoded.
            file += b.At(2200, 345599).GloEph(eph);
        }
    }
    for (int epoch = 0; epoch < 3; ++epoch) {
        file += b.At(2200, 345600 + epoch).RangeCmp(Records(epoch));
    }
    testkit::WriteFile(dir / "rangecmp.bin", file);
    ExpectSameObservations(DecodeOurs(dir / "rangecmp.bin"), Convbin(dir, dir / "rangecmp.bin"), 3);
}

}  // namespace
