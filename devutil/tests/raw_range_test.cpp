// Range logs 43 and 140 into the observation epoch.
#include <gtest/gtest.h>

#include <cmath>

#include "raw_test_util.h"
#include "testkit/binlog_builder.h"

namespace {

using namespace gnss;
using rawtest::Feed;
using rawtest::NewRaw;
using testkit::BinlogBuilder;
using testkit::RangeObs;
using testkit::TrackStatus;

// Code and phase depend on the PRN, so records of different satellites differ. The phase is
// negative because the log's sign is opposite to the one stored in satobs_t.
RangeObs Obs(unsigned constellation, uint16_t prn, unsigned signalType = 0) {
    RangeObs o;
    o.prn = prn;
    o.status.constellation = constellation;
    o.status.signalType = signalType;
    o.psr = 22000000.25 + prn;
    o.adr = -115000000.5 - prn;
    o.doppler = 1500.25f;
    o.cn0 = 42.0f;
    o.lockTime = 25.0f;
    return o;
}

// Searches only the obs.n entries in use and returns nullptr when the satellite is absent. The
// pointer leads into raw itself, so it holds its meaning only until the epoch is emptied or
// refilled.
const satobs_t* Find(const raw_t& raw, int sat) {
    for (int i = 0; i < raw.obs.n; ++i) {
        if (raw.obs.data[i].sat == sat) {
            return &raw.obs.data[i];
        }
    }
    return nullptr;
}

TEST(RawRange, FullRecordIsStoredAsReported) {
    auto raw = NewRaw();
    RangeObs o = Obs(TrackStatus::kGps, 5, 9);
    o.lockTime = -1.0f;
    o.status.parityKnown = false;
    o.status.halfCycle = true;
    o.cn0 = 41.3f;
    ASSERT_EQ(kRawObservation, Feed(raw.get(), BinlogBuilder().At(2200, 1000.5).Range({o})));

    ASSERT_EQ(1, raw->obs.n);
    EXPECT_EQ(1000.5, raw->obs.time);
    const satobs_t& s = raw->obs.data[0];
    EXPECT_EQ(5, s.sat);
    EXPECT_EQ(o.psr, s.P[1]);
    // The phase changes sign and is kept although its parity is unknown; the compressed log drops
    // it in that case, as tested further down.
    EXPECT_EQ(-o.adr, s.L[1]);
    EXPECT_EQ(o.doppler, s.D[1]);
    // SNR is held in quarters of a dB-Hz without rounding. The float is widened before the
    // multiplication, since 41.3f is not exactly 41.3.
    EXPECT_DOUBLE_EQ(double{41.3f} * 4, s.SNR[1]);
    EXPECT_EQ(1 + 2, s.LLI[1]);
    EXPECT_EQ(0, s.code[1]) << "log 43 leaves the code";
    EXPECT_EQ(-1.0f, raw->lockt[4][1]);
    EXPECT_EQ(1, raw->halfc[4][1]);
    EXPECT_EQ(0.0, s.P[0]);
}

TEST(RawRange, PhaseIsZeroWithoutPhaseLockAndRecordSkippedWithoutCodeLock) {
    auto raw = NewRaw();
    // Losing phase lock costs only the phase and keeps the pseudorange, while losing code lock
    // costs the whole record, so one of the two satellites remains.
    RangeObs noPhase = Obs(TrackStatus::kGps, 6);
    noPhase.status.phaseLock = false;
    RangeObs noCode = Obs(TrackStatus::kGps, 7);
    noCode.status.codeLock = false;
    ASSERT_EQ(kRawObservation, Feed(raw.get(), BinlogBuilder().Range({noPhase, noCode})));
    ASSERT_EQ(1, raw->obs.n);
    EXPECT_EQ(0.0, raw->obs.data[0].L[0]);
    EXPECT_EQ(noPhase.psr, raw->obs.data[0].P[0]);
}

TEST(RawRange, CompressedRecordRecoversThePhaseRolls) {
    auto raw = NewRaw();
    RangeObs o = Obs(TrackStatus::kGalileo, 11, 17);  // E5b
    const double wavelength = kSpeedOfLight / 1207.14e6;
    o.psr = 23456789.0078125;               // a multiple of 1/128 m
    // The phase is about 94.45 million cycles, over eleven times 2^23, so the record can hold only
    // a remainder, and the decoder has to recover the rolls from pseudorange and wavelength. The
    // extra half cycle shows that the reported fraction survives and is not replaced by psr /
    // wavelength.
    o.adr = -(o.psr / wavelength) + 0.5;    // far beyond the field's 2^23 cycles
    o.adr = std::round(o.adr * 256) / 256;  // the field's resolution
    o.doppler = -987.5f;
    o.cn0 = 47.0f;
    o.lockTime = 100.5f;
    ASSERT_EQ(kRawObservation, Feed(raw.get(), BinlogBuilder().RangeCmp({o})));

    const satobs_t* s = Find(*raw, 113);
    ASSERT_NE(nullptr, s);
    EXPECT_EQ(o.psr, s->P[1]);
    EXPECT_DOUBLE_EQ(-o.adr, s->L[1]);
    EXPECT_EQ(-987.5f, s->D[1]);
    EXPECT_EQ(47 * 4, s->SNR[1]);
    EXPECT_EQ(28, s->code[1]);
    EXPECT_EQ(0, s->LLI[1]);
    EXPECT_EQ(100.5f, raw->lockt[112][1]);
}

TEST(RawRange, CompressedRecordWithoutParityHasNoPhase) {
    auto raw = NewRaw();
    RangeObs o = Obs(TrackStatus::kGps, 3);
    o.status.parityKnown = false;
    ASSERT_EQ(kRawObservation, Feed(raw.get(), BinlogBuilder().RangeCmp({o})));
    ASSERT_EQ(1, raw->obs.n);
    // With unknown parity, log 140 stores no phase and sets LLI to 2, where log 43 keeps the
    // phase.
    EXPECT_EQ(0.0, raw->obs.data[0].L[0]);
    EXPECT_EQ(2, raw->obs.data[0].LLI[0]);
}

TEST(RawRange, TrackingStatusSelectsSlotAndCode) {
    // The sat column shows how the systems share one range: GPS from 1, BeiDou from 33, GLONASS
    // from 79, Galileo from 103, QZSS from 139 and SBAS from 146. GLONASS PRN 38 is slot 1, thus
    // 79, and PRN 61 is slot 24, thus 102.
    const struct {
        unsigned constellation, signal;
        uint16_t prn;
        int sat, slot, code;
    } cases[] = {
        {TrackStatus::kGps, 0, 1, 1, 0, 1},         {TrackStatus::kGps, 5, 1, 1, 1, 19},
        {TrackStatus::kGps, 17, 1, 1, 1, 14},       {TrackStatus::kGps, 6, 1, 1, 2, 24},
        {TrackStatus::kGps, 14, 1, 1, 2, 25},       {TrackStatus::kGps, 16, 1, 1, 3, 8},
        {TrackStatus::kQzss, 14, 193, 139, 2, 25},  {TrackStatus::kGlonass, 1, 38, 79, 1, 14},
        {TrackStatus::kGlonass, 5, 61, 102, 1, 19}, {TrackStatus::kSbas, 5, 120, 146, 1, 24},
        {TrackStatus::kGalileo, 1, 1, 103, 0, 11},  {TrackStatus::kGalileo, 20, 36, 138, 3, 37},
        {TrackStatus::kGalileo, 7, 2, 104, 4, 32},  {TrackStatus::kBeiDou, 4, 1, 33, 0, 47},
        {TrackStatus::kBeiDou, 12, 46, 78, 1, 52},  {TrackStatus::kBeiDou, 6, 9, 41, 2, 43},
        {TrackStatus::kBeiDou, 8, 30, 62, 3, 51},
    };
    for (const auto& c : cases) {
        auto raw = NewRaw();
        // The compressed log is used because log 43 leaves the code at 0.
        ASSERT_EQ(kRawObservation, Feed(raw.get(), BinlogBuilder().RangeCmp({Obs(c.constellation, c.prn, c.signal)})));
        const satobs_t* s = Find(*raw, c.sat);
        ASSERT_NE(nullptr, s) << c.constellation << "/" << c.signal << "/" << c.prn;
        EXPECT_EQ(c.code, s->code[c.slot]) << c.constellation << "/" << c.signal;
        EXPECT_NE(0.0, s->P[c.slot]) << c.constellation << "/" << c.signal;
    }
}

TEST(RawRange, UnknownSignalsAndSatellitesOutsideTheTablesAreSkipped) {
    // Without these limits a satellite would take a number of the next system: BeiDou 47 would
    // become 79, a GLONASS number, Galileo 37 would become 139, and QZSS 200 would become 146, the
    // first SBAS number.
    const struct {
        unsigned constellation, signal;
        uint16_t prn;
        uint8_t numopt;
    } cases[] = {
        {6, 0, 1, 0},                  // constellation without signals
        {TrackStatus::kGps, 3, 1, 0},  // unknown signal type
        {TrackStatus::kGps, 0, 33, 0},
        {TrackStatus::kGlonass, 0, 62, 0},  // slot 25: past the 24 slots
        {TrackStatus::kGlonass, 0, 62, 1},
        {TrackStatus::kSbas, 0, 145, 0},  // past internal number 170
        {TrackStatus::kQzss, 0, 200, 0},  // would be numbered as SBAS
        {TrackStatus::kGalileo, 2, 37, 0},
        {TrackStatus::kGalileo, 2, 37, 1},
        {TrackStatus::kBeiDou, 0, 47, 0},
        {TrackStatus::kBeiDou, 0, 198, 1},
        {TrackStatus::kSbas, 0, 120, 1},  // the direct rule has no SBAS
    };
    for (const auto& c : cases) {
        auto raw = NewRaw();
        raw->numopt = c.numopt;
        BinlogBuilder b;
        // A skipped record is not an error: the log still yields an observation, with an empty
        // epoch.
        ASSERT_EQ(kRawObservation, Feed(raw.get(), b.Range({Obs(c.constellation, c.prn, c.signal)})));
        EXPECT_EQ(0, raw->obs.n) << c.constellation << "/" << c.signal << "/" << c.prn;
        ASSERT_EQ(kRawObservation, Feed(raw.get(), b.RangeCmp({Obs(c.constellation, c.prn, c.signal)})));
        EXPECT_EQ(0, raw->obs.n) << c.constellation << "/" << c.signal << "/" << c.prn;
    }
}

TEST(RawRange, DirectNumbering) {
    // With numopt set, BeiDou is accepted in two forms: 161 becomes 33 and 197 becomes 69 (minus
    // 128), while 5 becomes 37 (plus 32). In log 140, 35 gets no number, which the table writes as
    // 0.
    const struct {
        unsigned constellation;
        uint16_t prn;
        bool compressed;
        int sat;
    } cases[] = {
        {TrackStatus::kGps, 32, false, 32},     {TrackStatus::kGlonass, 38, false, 79},
        {TrackStatus::kBeiDou, 161, false, 33}, {TrackStatus::kBeiDou, 5, false, 37},
        {TrackStatus::kBeiDou, 5, true, 37},    {TrackStatus::kBeiDou, 35, true, 0},
        {TrackStatus::kBeiDou, 197, true, 69},  {TrackStatus::kGalileo, 4, false, 106},
    };
    constexpr unsigned kE1C = 2;
    for (const auto& c : cases) {
        auto raw = NewRaw();
        raw->numopt = 1;
        BinlogBuilder b;
        const unsigned signal = c.constellation == TrackStatus::kGalileo ? kE1C : 0;
        const std::vector<RangeObs> obs{Obs(c.constellation, c.prn, signal)};
        ASSERT_EQ(kRawObservation, Feed(raw.get(), c.compressed ? b.RangeCmp(obs) : b.Range(obs)));
        EXPECT_EQ(c.sat == 0 ? 0 : 1, raw->obs.n) << c.prn;
        // For the row with sat 0 nothing is stored, and the first entry still holds the zero of a
        // fresh raw, so the same check serves both outcomes.
        EXPECT_EQ(c.sat, raw->obs.data[0].sat) << c.prn;
    }
}

TEST(RawRange, Bit19MovesTheSignalToSlot2) {
    // In these cases a slotopt of 1 keeps the signal in slot 0 for both logs. With slotopt 0, log
    // 140 moves it under either numbering, and log 43 only when numopt is 1.
    const struct {
        uint8_t slotopt, numopt;
        bool compressed;
        int slot;
    } cases[] = {
        {0, 0, false, 0}, {0, 1, false, 2}, {1, 1, false, 0}, {0, 0, true, 2}, {0, 1, true, 2}, {1, 0, true, 0},
    };
    for (const auto& c : cases) {
        auto raw = NewRaw();
        raw->slotopt = c.slotopt;
        raw->numopt = c.numopt;
        RangeObs o = Obs(TrackStatus::kGps, 9);
        o.status.bit19 = true;
        BinlogBuilder b;
        ASSERT_EQ(kRawObservation, Feed(raw.get(), c.compressed ? b.RangeCmp({o}) : b.Range({o})));
        ASSERT_EQ(1, raw->obs.n);
        EXPECT_NE(0.0, raw->obs.data[0].P[c.slot]) << int(c.slotopt) << int(c.numopt) << c.compressed;
    }
}

TEST(RawRange, EpochFillsWithOneTimeAndEmptiesForAnother) {
    auto raw = NewRaw();
    BinlogBuilder b;
    ASSERT_EQ(kRawObservation, Feed(raw.get(), b.At(2200, 10).Range({Obs(0, 1), Obs(0, 2)})));
    // The second log has the same time, so it adds to the epoch. GPS 1 comes with another signal
    // and joins its existing entry, so four records make three satellites.
    ASSERT_EQ(kRawObservation, Feed(raw.get(), b.At(2200, 10).Range({Obs(0, 3), Obs(0, 1, 9)})));
    EXPECT_EQ(3, raw->obs.n);
    const satobs_t* g1 = Find(*raw, 1);
    ASSERT_NE(nullptr, g1);
    EXPECT_NE(0.0, g1->P[0]);
    EXPECT_NE(0.0, g1->P[1]);

    // A different time empties the epoch before the new record goes in, so g1 must not be used
    // from here on.
    ASSERT_EQ(kRawObservation, Feed(raw.get(), b.At(2200, 11).Range({Obs(0, 4)})));
    EXPECT_EQ(1, raw->obs.n);
    EXPECT_EQ(4, raw->obs.data[0].sat);
    EXPECT_EQ(11.0, raw->obs.time);

    Initial_raw(raw.get(), 1);
    EXPECT_EQ(0, raw->obs.n);
    // Resetting clears the entries as well as the count; otherwise a satellite added later could
    // inherit old values in slots it does not fill.
    EXPECT_EQ(0.0, raw->obs.data[0].P[0]);
}

TEST(RawRange, FullEpochRefusesNewSatellitesOnly) {
    // 80 satellites: GPS 1-32, BeiDou 1-46 and two Galileo, then one more
    // Galileo and the second frequency of GPS 1.
    std::vector<RangeObs> obs;
    for (uint16_t prn = 1; prn <= 32; ++prn) obs.push_back(Obs(TrackStatus::kGps, prn));
    for (uint16_t prn = 1; prn <= 46; ++prn) obs.push_back(Obs(TrackStatus::kBeiDou, prn));
    obs.push_back(Obs(TrackStatus::kGalileo, 1, 2));
    obs.push_back(Obs(TrackStatus::kGalileo, 2, 2));
    obs.push_back(Obs(TrackStatus::kGalileo, 3, 2));
    // This record follows the refused satellite, so it is stored only if a full epoch skips single
    // records and does not end the log. It needs no new entry, because GPS 1 has one.
    obs.push_back(Obs(TrackStatus::kGps, 1, 9));
    auto raw = NewRaw();
    ASSERT_EQ(kRawObservation, Feed(raw.get(), BinlogBuilder().Range(obs)));
    EXPECT_EQ(kMaxEpochObs, raw->obs.n);
    EXPECT_EQ(nullptr, Find(*raw, 105)) << "the 81st satellite";
    EXPECT_NE(0.0, Find(*raw, 1)->P[1]) << "a second signal of a satellite already present";
}

TEST(RawRange, RecordCountBeyondTheBodyIsRefused) {
    // Counts whose record bytes wrap a 32-bit length to almost nothing.
    BinlogBuilder b;
    // A record of log 43 has 44 bytes, and 2^30 * 44 is 11 * 2^32, which is 0 in 32 bits. In log
    // 140, 2^29 records wrap to 0 for any record size divisible by 8. Only the 4 bytes of the
    // count would then seem to be needed, and the loop would run far beyond the body.
    const std::string wrap43 = testkit::BodyWriter().U32(1u << 30).bytes();
    const std::string wrap140 = testkit::BodyWriter().U32(1u << 29).bytes();
    auto raw = NewRaw();
    EXPECT_EQ(kRawError, Feed(raw.get(), b.Log(43, wrap43)));
    EXPECT_EQ(kRawError, Feed(raw.get(), b.Log(140, wrap140)));
    // Here nothing wraps: one record is announced and 43 of its 44 bytes are present. The log
    // after it lacks even the count.
    EXPECT_EQ(kRawError, Feed(raw.get(), b.Log(43, testkit::BodyWriter().U32(1).Zeros(43).bytes())));
    EXPECT_EQ(kRawError, Feed(raw.get(), b.Log(140, "")));
}

TEST(RawRange, GlonassChannelGoesToTheSlotEntry) {
    auto raw = NewRaw();
    RangeObs o = Obs(TrackStatus::kGlonass, 40);
    o.gloChannel = -4;
    ASSERT_EQ(kRawObservation, Feed(raw.get(), BinlogBuilder().Range({o})));
    // PRN 40 is slot 3, so index 2. The channel is stored without any ephemeris for the satellite,
    // keeps its sign, and is overwritten by the next range log of either kind.
    EXPECT_EQ(-4, raw->gloeph[2].frq);
    o.gloChannel = 5;
    ASSERT_EQ(kRawObservation, Feed(raw.get(), BinlogBuilder().RangeCmp({o})));
    EXPECT_EQ(5, raw->gloeph[2].frq);
}

TEST(RawRange, LastSatelliteUsesTheLastTableRow) {
    auto raw = NewRaw();
    // SBAS PRN 144 is number 170, equal to kMaxSat, and so uses row 169, the last one. PRN 145
    // would index past the table, which is why the skip test above refuses it.
    ASSERT_EQ(kRawObservation, Feed(raw.get(), BinlogBuilder().Range({Obs(TrackStatus::kSbas, 144, 5)})));
    EXPECT_EQ(25.0f, raw->lockt[kMaxSat - 1][1]);
    EXPECT_EQ(170, raw->obs.data[0].sat);
}

}  // namespace
