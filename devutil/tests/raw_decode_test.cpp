// Ephemeris, ionosphere, position and receiver logs.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <numbers>

#include "devutil/gnss_geodesy.h"
#include "devutil/gnss_time.h"
#include "raw_test_util.h"
#include "testkit/binlog_builder.h"

namespace {

using namespace gnss;
using rawtest::Feed;
using rawtest::NewRaw;
using testkit::BinlogBuilder;

testkit::GpsEphemeris SampleGps(uint32_t prn) { return testkit::SampleGpsEphemeris(prn); }

// Each satellite keeps one ephemeris at index sat - 1, so PRN 7 lands in eph[6]. A log whose toe
// is already stored there yields kRawNone, which lets a receiver repeat its ephemerides without a
// new result for each repeat.
TEST(RawEphemeris, GpsLogIsStoredOnceForEachToe) {
    auto raw = NewRaw();
    BinlogBuilder b;
    b.At(2200, 350000);
    const testkit::GpsEphemeris in = SampleGps(7);
    ASSERT_EQ(kRawEphemeris, Feed(raw.get(), b.GpsEph(in)));
    EXPECT_EQ(7, raw->ephsat);
    const ephrec_t& eph = raw->eph[6];
    EXPECT_EQ(7, eph.sat);
    EXPECT_EQ(77, eph.iode);
    EXPECT_EQ(0x14D, eph.iodc);
    EXPECT_EQ(2200, eph.week);
    EXPECT_EQ(1, eph.sva) << "URA 2 m";
    EXPECT_EQ(in.A, eph.A);
    EXPECT_EQ(in.M0, eph.M0);
    EXPECT_EQ(in.omegaDot, eph.OMGd);
    EXPECT_EQ(in.tgd, eph.tgd[0]);
    EXPECT_EQ(in.af1, eph.f1);
    EXPECT_EQ(352800.0, raw->tow) << "the log takes the ephemeris time";

    EXPECT_EQ(kRawNone, Feed(raw.get(), b.GpsEph(in))) << "same toe";
    // PRN 33 in the GPS log is a QZSS satellite: it becomes 139, the first QZSS number, and goes
    // to its own array from index 0. PRN 40 and PRN 0 fall in neither range and give kRawError
    // rather than a silent skip.
    testkit::GpsEphemeris qzss = SampleGps(33);
    ASSERT_EQ(kRawEphemeris, Feed(raw.get(), b.GpsEph(qzss)));
    EXPECT_EQ(139, raw->qzseph[0].sat);
    EXPECT_EQ(kRawError, Feed(raw.get(), b.GpsEph(SampleGps(40))));
    EXPECT_EQ(kRawError, Feed(raw.get(), b.GpsEph(SampleGps(0))));
}

// The index depends on the interval the URA falls in, not on an exact value: 2.8 and 4.0 both give
// 2, while 5.0 already gives 3.
TEST(RawEphemeris, UraIndexFollowsTheBounds) {
    const struct {
        double ura;
        int index;
    } cases[] = {{0.5, 0}, {1.0, 0}, {1.5, 1}, {2.8, 2}, {4.0, 2}, {5.0, 3}, {11.0, 5}, {3000, 14}, {5000, 15}};
    for (const auto& c : cases) {
        // The cases share PRN and toe, so each gets a fresh raw; with a shared one, a later log
        // could count as a repeat and yield kRawNone.
        auto raw = NewRaw();
        testkit::GpsEphemeris eph = SampleGps(3);
        eph.ura = c.ura;
        ASSERT_EQ(kRawEphemeris, Feed(raw.get(), BinlogBuilder().Bds2Eph(eph)));
        EXPECT_EQ(c.index, raw->eph[satno(kSysBds, 3) - 1].sva) << c.ura;
    }
}

TEST(RawEphemeris, QzssAndBeiDouInTheGpsLayout) {
    auto raw = NewRaw();
    BinlogBuilder b;
    ASSERT_EQ(kRawEphemeris, Feed(raw.get(), b.QzssEph(SampleGps(195))));
    EXPECT_EQ(141, raw->ephsat);
    EXPECT_EQ(kRawError, Feed(raw.get(), b.QzssEph(SampleGps(200))));

    // BeiDou satellites come in two numberings: 166 is satellite 6 (166 - 160), while the URA test
    // above uses PRN 3 as it stands. BeiDou numbers end at 46, so 47 is refused.
    testkit::GpsEphemeris bds = SampleGps(166);
    ASSERT_EQ(kRawEphemeris, Feed(raw.get(), b.Bds2Eph(bds)));
    const ephrec_t& eph = raw->eph[satno(kSysBds, 6) - 1];
    EXPECT_EQ(satno(kSysBds, 6), eph.sat);
    EXPECT_EQ(bds.tgd, eph.tgd[0]);
    EXPECT_EQ(bds.tgd2, eph.tgd[1]);
    EXPECT_EQ(bds.af0, eph.f0);
    EXPECT_EQ(kRawError, Feed(raw.get(), b.Bds2Eph(SampleGps(47))));
}

TEST(RawEphemeris, BeiDouLog) {
    auto raw = NewRaw();
    testkit::BdsEphemeris in;
    in.prn = 163;
    in.bdtWeek = 844;
    in.ura = 2.0;
    in.toe = 345600;
    in.toc = 345600;
    in.aode = 5;
    in.aodc = 6;
    in.sqrtA = 6493.4;
    in.tgd1 = 1e-9;
    ASSERT_EQ(kRawEphemeris, Feed(raw.get(), BinlogBuilder().BdsEph(in)));
    const ephrec_t& eph = raw->eph[satno(kSysBds, 3) - 1];
    // The log counts BeiDou weeks, which start 1356 weeks after the GPS ones: 844 + 1356 = 2200.
    // Only the week is shifted; the toe of 345600 reaches raw->tow unchanged, with no leap-second
    // term.
    EXPECT_EQ(844 + 1356, eph.week);
    // The log carries the root of the semi-major axis and ephrec_t the axis itself, hence the
    // square, about 42164 km here.
    EXPECT_DOUBLE_EQ(6493.4 * 6493.4, eph.A);
    EXPECT_EQ(5, eph.iode);
    EXPECT_EQ(6, eph.iodc);
    EXPECT_EQ(1e-9, eph.tgd[0]);
    EXPECT_EQ(2200, raw->week);
    EXPECT_EQ(345600.0, raw->tow);
    EXPECT_EQ(kRawNone, Feed(raw.get(), BinlogBuilder().BdsEph(in)));
}

TEST(RawEphemeris, RawSubframesDecodeToTheEphemeris) {
    auto raw = NewRaw();
    BinlogBuilder b;
    b.week = 0;  // an ephemeris still decodes, and gives the log its week
    testkit::GpsEphemeris in = SampleGps(9);
    in.fitFlag = 1;
    ASSERT_EQ(kRawEphemeris, Feed(raw.get(), b.RawEph(in)));
    const ephrec_t& eph = raw->eph[8];
    // The subframes hold the week modulo 1024: 2200 leaves 152, and the decoder adds 1024 once, so
    // 1176 is expected and not 2200. The header week of 0 is then replaced by the same 1176.
    EXPECT_EQ(2200 - 2048 + 1024, eph.week) << "10-bit week + 1024";
    EXPECT_EQ(eph.week, raw->week);
    EXPECT_EQ(77, eph.iode);
    EXPECT_EQ(0x14D, eph.iodc);
    EXPECT_EQ(1, eph.sva);
    EXPECT_EQ(0.0, eph.fit);
    EXPECT_EQ(352800.0, eph.toe);
    // Subframe fields are scaled integers, so values come back within half a step. For A the step
    // lies in its root: half of 2^-19 at a root near 5154 moves A by 2 * 5154 * 2^-20, about
    // 0.0098, just inside the tolerance.
    EXPECT_NEAR(in.A, eph.A, 1e-2);
    EXPECT_NEAR(in.e, eph.e, 1e-9);
    EXPECT_NEAR(in.M0, eph.M0, 1e-8);
    EXPECT_NEAR(in.omega0, eph.OMG0, 1e-8);
    EXPECT_NEAR(in.omegaDot, eph.OMGd, 2e-13);  // half of 2^-43 pi
    EXPECT_NEAR(in.idot, eph.idot, 2e-13);
    EXPECT_NEAR(in.crs, eph.crs, 0.04);
    EXPECT_NEAR(in.tgd, eph.tgd[0], 1e-9);
    EXPECT_NEAR(in.af0, eph.f0, 1e-9);

    in.iode = 78;  // subframes 2 and 3 now disagree with the IODC
    // IODE has to equal the low eight bits of IODC: 0x14D gives 0x4D, which is 77. With 78 the
    // subframes belong to different sets, and the whole log is refused.
    EXPECT_EQ(kRawError, Feed(raw.get(), b.RawEph(in)));
}

TEST(RawEphemeris, GlonassLog) {
    auto raw = NewRaw();
    testkit::GloEphemeris in;
    in.slot = 3;
    in.channel = 5;
    in.week = 2200;
    in.milliseconds = 345599600;  // rounds to 345600 s
    in.offsetSeconds = 10;
    in.issue = 130;  // & 127 -> 2
    in.health = 0;
    in.pos = {1e7, -2e7, 3e6};
    in.vel = {100, 200, -300};
    in.acc = {1e-6, 0, -1e-6};
    in.taun = 2e-5;
    in.gamma = 1e-12;
    in.tk = 3600;
    in.age = 3;
    ASSERT_EQ(kRawEphemeris, Feed(raw.get(), BinlogBuilder().GloEph(in)));
    // GLONASS satellites are numbered from 79, so slot 3 is 81, but the array is indexed by slot -
    // 1.
    const gloephrec_t& eph = raw->gloeph[2];
    EXPECT_EQ(81, eph.sat);
    EXPECT_EQ(81, raw->ephsat);
    EXPECT_EQ(5, eph.frq);
    // The milliseconds are rounded to a whole second before the offset is added: 345599.6 becomes
    // 345600, plus 10 gives 345610.
    EXPECT_EQ(345610.0, eph.toe);
    EXPECT_EQ(2, eph.iode);
    // tof is a time of week, not of day: four full days make 345600 s, and 900 s of the fifth are
    // added.
    EXPECT_EQ(4 * 86400.0 + 900.0, eph.tof);
    EXPECT_EQ(-2e7, eph.pos[1]);
    EXPECT_EQ(-300.0, eph.vel[2]);
    EXPECT_EQ(1e-12, eph.gamn);
    EXPECT_EQ(3600.0, eph.tk);
    EXPECT_EQ(3, eph.age);

    // 345600.1 s rounds to 345600, so the toe is 345610 again and the log counts as a repeat. The
    // next log changes nothing but the health and is stored, so a satellite that turns unhealthy
    // is reported without waiting for a new toe.
    in.milliseconds += 500;
    in.offsetSeconds = 10;
    EXPECT_EQ(kRawNone, Feed(raw.get(), BinlogBuilder().GloEph(in))) << "within a second, same health";
    in.health = 1;
    EXPECT_EQ(kRawEphemeris, Feed(raw.get(), BinlogBuilder().GloEph(in)));
    // The toe would move to 365601, far from the stored one, so the repeat rule does not explain
    // this kRawNone: an offset this large gets the log ignored.
    in.offsetSeconds = 20001;
    EXPECT_EQ(kRawNone, Feed(raw.get(), BinlogBuilder().GloEph(in)));
    // The offset goes back to 0 first, and the slot back to 3 before the week is spoiled, so that
    // each of the last two logs has a single reason for its kRawError.
    in.offsetSeconds = 0;
    in.slot = 25;
    EXPECT_EQ(kRawError, Feed(raw.get(), BinlogBuilder().GloEph(in)));
    in.slot = 3;
    in.week = 65535;
    EXPECT_EQ(kRawError, Feed(raw.get(), BinlogBuilder().GloEph(in)));
}

// 604790 + 20 = 604810 s passes the 604800 s of a week, so the toe wraps to 10 and the week moves
// from 2200 to 2201 with it.
TEST(RawEphemeris, GlonassTimeCrossesIntoTheNextWeek) {
    auto raw = NewRaw();
    testkit::GloEphemeris in;
    in.slot = 1;
    in.week = 2200;
    in.milliseconds = 604790000;
    in.offsetSeconds = 20;
    ASSERT_EQ(kRawEphemeris, Feed(raw.get(), BinlogBuilder().GloEph(in)));
    EXPECT_EQ(10.0, raw->gloeph[0].toe);
    EXPECT_EQ(2201, raw->gloeph[0].week);
}

// Marks both navigation messages as received and gives them different clock terms, 1e-4 and 3e-4,
// so a test can tell which set ended up in which field.
testkit::GalEphemeris SampleGal(uint32_t prn) {
    testkit::GalEphemeris eph;
    eph.prn = prn;
    eph.fnav = 1;
    eph.inav = 1;
    eph.status = {1, 2, 3, 1, 0, 1};  // E1B, E5a, E5b health, E1B, E5a, E5b DVS
    eph.sisa = 107;
    eph.iodnav = 99;
    eph.toe = 349200;
    eph.tocFnav = 349200;
    eph.tocInav = 349200;
    eph.sqrtA = 5440.6;
    eph.M0 = -0.7;
    eph.afFnav = {1e-4, 2e-12, 0};
    eph.afInav = {3e-4, 4e-12, 0};
    eph.bgdE5a = 1e-9;
    eph.bgdE5b = 2e-9;
    return eph;
}

TEST(RawEphemeris, GalileoLogs) {
    auto raw = NewRaw();
    BinlogBuilder b;
    b.At(2200, 350000);
    ASSERT_EQ(kRawEphemeris, Feed(raw.get(), b.GalEph(SampleGal(12))));
    const galephrec_t& eph = raw->galeph[11];
    EXPECT_EQ(114, eph.sat);
    // Each signal takes three bits, its DVS flag below its two-bit health: E1B from bit 0, E5a
    // from bit 3, E5b from bit 6. The E5b health of 3 begins at bit 7, so eight bits hold only its
    // low bit, and the value is 0xE3.
    EXPECT_EQ(uint8_t(1 | 1 << 1 | 0 << 3 | 2 << 4 | 1 << 6 | 3 << 7), eph.health);
    EXPECT_EQ(1 | 2 | 4 | 0x100 | 0x200, eph.datasrc);
    EXPECT_EQ(2200, eph.week);
    EXPECT_EQ(107, eph.sisa);
    EXPECT_EQ(5440.6, eph.sqrtA);
    EXPECT_EQ(1e-4, eph.af_fnav[0]);
    EXPECT_EQ(3e-4, eph.af_inav[0]);
    EXPECT_EQ(2e-9, eph.bgd_e5b_e1);
    EXPECT_EQ(kRawNone, Feed(raw.get(), b.GalEph(SampleGal(12))));
    EXPECT_EQ(kRawError, Feed(raw.get(), b.GalEph(SampleGal(37))));

    // The sample has its fnav flag set as well, but the INAV log stores inav alone. Its health
    // leaves out the E5a bits, giving 0xC3 in place of 0xE3, and 69 is 64 + 4 + 1, without the 2
    // of the first log.
    testkit::GalEphemeris inav = SampleGal(13);
    ASSERT_EQ(kRawEphemeris, Feed(raw.get(), b.GalInavEph(inav)));
    const galephrec_t& i = raw->galeph[12];
    EXPECT_EQ(115, i.sat);
    EXPECT_EQ(uint8_t(1 | 1 << 1 | 1 << 6 | 3 << 7), i.health);
    EXPECT_EQ(69, i.datasrc);
    EXPECT_EQ(1u, i.inav);
    EXPECT_EQ(0u, i.fnav);
    EXPECT_EQ(-0.7, i.M0);
    EXPECT_EQ(5440.6, i.sqrtA);
    EXPECT_EQ(3e-4, i.af_inav[0]);
    EXPECT_EQ(349200.0, raw->tow);
}

TEST(RawEphemeris, SbasLog) {
    auto raw = NewRaw();
    testkit::SbasEphemeris in;
    in.prnIndex = 12;
    in.iodn = 4;
    in.ura = 2;
    in.timeTag = 4000;
    in.pos = {4e7, 1e6, -2e5};
    in.vel = {1.5f, -2.5f, 0.25f};
    in.af0 = 1e-8f;
    ASSERT_EQ(kRawEphemeris, Feed(raw.get(), BinlogBuilder().SbasEph(in)));
    // Index 1 stands for number 146, so index 12 gives 157 and array entry 11.
    EXPECT_EQ(157, raw->ephsat);
    EXPECT_EQ(4000, raw->sbseph[11].t0);
    EXPECT_EQ(1e6, raw->sbseph[11].pos[1]);
    EXPECT_EQ(-2.5f, raw->sbseph[11].vel[1]);
    EXPECT_EQ(1e-8f, raw->sbseph[11].af0);
    EXPECT_EQ(kRawNone, Feed(raw.get(), BinlogBuilder().SbasEph(in))) << "same time tag";
    // Index 26 would be number 171, one past the last satellite. This log skips it with kRawNone,
    // where the GPS and Galileo logs answer kRawError for a bad PRN.
    in.prnIndex = 26;
    EXPECT_EQ(kRawNone, Feed(raw.get(), BinlogBuilder().SbasEph(in)));
}

TEST(RawReceiver, IonosphereAndLeapSeconds) {
    auto raw = NewRaw();
    testkit::IonUtc ion;
    ion.alpha = {1e-8, 2e-8, -3e-8, 4e-8};
    ion.beta = {1e5, 2e5, -3e5, 4e5};
    ion.leapSeconds = 17;
    ASSERT_EQ(kRawIonUtc, Feed(raw.get(), BinlogBuilder().IonUtcLog(ion)));
    // The four alphas fill ion[0] to ion[3] and the four betas follow, so ion[7] is beta[3].
    EXPECT_EQ(-3e-8, raw->ion[2]);
    EXPECT_EQ(4e5, raw->ion[7]);
    EXPECT_EQ(17, raw->leaps);
    // g_curleap is a global and not part of raw: this check relies on it being 18 when the test
    // starts. The 17 reaches raw->leaps but cannot lower it, while 19 raises it.
    EXPECT_EQ(18, g_curleap) << "only raised";
    ion.leapSeconds = 19;
    ASSERT_EQ(kRawIonUtc, Feed(raw.get(), BinlogBuilder().IonUtcLog(ion)));
    EXPECT_EQ(19, g_curleap);
}

TEST(RawReceiver, PositionLogs) {
    auto raw = NewRaw();
    BinlogBuilder b;
    ASSERT_EQ(kRawPosition, Feed(raw.get(), b.Position(30.5, 114.25, 20.0, -12.5f)));
    double expected[3];
    // The log gives a height and a separate undulation, and the conversion needs their sum: 20.0 -
    // 12.5 = 7.5 m. Angles go in as radians.
    const double geodetic[3] = {30.5 * std::numbers::pi / 180, 114.25 * std::numbers::pi / 180, 7.5};
    pos2ecef(geodetic, expected);
    for (int i = 0; i < 3; ++i) {
        EXPECT_NEAR(expected[i], raw->pos[i], 1e-6);
    }
    ASSERT_EQ(kRawPosition, Feed(raw.get(), b.PositionXyz(-2e6, 5e6, 3e6)));
    EXPECT_EQ(5e6, raw->pos[1]);
    // The extra trailing arguments turn both logs into ones without a usable solution. They must
    // leave the earlier position alone, which the 5e6 checked below confirms.
    EXPECT_EQ(kRawNone, Feed(raw.get(), b.PositionXyz(1, 2, 3, 1)));
    EXPECT_EQ(kRawNone, Feed(raw.get(), b.Position(1, 2, 3, 0, 0, 0)));
    EXPECT_EQ(5e6, raw->pos[1]);
}

TEST(RawReceiver, EventMarkTakesItsTime) {
    auto raw = NewRaw();
    BinlogBuilder b;
    // The header says 1000 s and the event 999.123 s; the event's own time wins, since it is the
    // moment that was marked.
    ASSERT_EQ(kRawEvent, Feed(raw.get(), b.At(2200, 1000).Event(999.123, 1)));
    EXPECT_EQ(999.123, raw->tow);
    EXPECT_EQ(kRawError, Feed(raw.get(), b.Event(999.5, 2)));
}

TEST(RawReceiver, VersionAntennaAndStopAndGo) {
    auto raw = NewRaw();
    BinlogBuilder b;
    // Version and antenna logs return kRawPosition too, so that result alone does not mean that
    // raw->pos has changed.
    ASSERT_EQ(kRawPosition, Feed(raw.get(), b.Version("QL75C-RX9", "SN1234567890123456789", "7.1x")));
    // Long texts are cut to their fields: nine characters of type become eight, and 21 of serial
    // number become 19.
    EXPECT_STREQ("QL75C-RX", raw->rcvtype);
    EXPECT_STREQ("SN123456789012345", std::string(raw->rcvsn).substr(0, 17).c_str());
    EXPECT_EQ(19u, std::strlen(raw->rcvsn));
    EXPECT_STREQ("7.1x", raw->rcvver);

    ASSERT_EQ(kRawPosition, Feed(raw.get(), b.Antenna(9, 0x55, 1.75f)));
    EXPECT_STREQ("ADVNULLANTENNA", raw->anttype);
    EXPECT_EQ(0x55u, raw->antopt);
    EXPECT_EQ(1.75f, raw->anth);
    ASSERT_EQ(kRawPosition, Feed(raw.get(), b.Antenna(6, 0, 1.0f)));
    EXPECT_STREQ("KVNRB6E02", raw->anttype);

    ASSERT_EQ(kRawStopAndGo, Feed(raw.get(), b.StopAndGoStatic({"PT-17", 0x5, 1.8, 0.25, -0.5})));
    EXPECT_EQ(1, raw->stopgo);
    EXPECT_STREQ("PT-17", reinterpret_cast<const char*>(raw->site));
    // The site holds the marker name in a fixed width, and the byte right after it is the code
    // passed as 0x5.
    EXPECT_EQ(0x5, raw->site[kSiteMarkerNameLength]);
    // The height comes first in the log but last in antdel: 1.8 goes to index 2, and the two
    // horizontal offsets move to 0 and 1.
    EXPECT_EQ(0.25f, raw->antdel[0]);
    EXPECT_EQ(-0.5f, raw->antdel[1]);
    EXPECT_EQ(1.8f, raw->antdel[2]);
    ASSERT_EQ(kRawStopAndGo, Feed(raw.get(), b.StopAndGoMoving()));
    // Moving clears the flag only; the name of the last static site stays readable.
    EXPECT_EQ(0, raw->stopgo);
    EXPECT_STREQ("PT-17", reinterpret_cast<const char*>(raw->site));
}

// A short log must not decode the stale bytes of the log before it.
TEST(RawDecode, ShortBodiesAreRefused) {
    // Each case sends minBody - 1 bytes, for log 7 thus 223. Three of the ids, 37, 42 and 1421,
    // answer a short body with kRawNone, the others with kRawError.
    const struct {
        uint16_t id;
        int minBody;
        int result;
    } cases[] = {
        {7, 224, kRawError},    {8, 108, kRawError},    {37, 104, kRawNone},    {41, 102, kRawError},
        {42, 72, kRawNone},     {231, 40, kRawError},   {241, 112, kRawError},  {601, 63, kRawError},
        {723, 144, kRawError},  {1047, 232, kRawError}, {1122, 220, kRawError}, {1309, 184, kRawError},
        {1336, 224, kRawError}, {1421, 12, kRawNone},   {1696, 196, kRawError}, {11111, 4, kRawError},
    };
    for (const auto& c : cases) {
        auto raw = NewRaw();
        BinlogBuilder b;
        // A full log of a nonzero pattern first, so a short one would find
        // plausible bytes behind its body.
        Feed(raw.get(), b.Log(c.id, std::string(300, '\x01')));
        EXPECT_EQ(c.result, Feed(raw.get(), b.Log(c.id, std::string(c.minBody - 1, '\x01')))) << c.id;
    }
    auto raw = NewRaw();
    BinlogBuilder b;
    // The body has 4 + 83 = 87 bytes, well over the 4 in the table, so it is the leading 1, for
    // static, that demands more. The refusal must come before stopgo is set.
    EXPECT_EQ(kRawError, Feed(raw.get(), b.Log(11111, testkit::BodyWriter().U32(1).Zeros(83).bytes())))
        << "a static stop-and-go log needs its site and offsets";
    EXPECT_EQ(0, raw->stopgo);
}

TEST(RawDecode, UnknownIdsYieldNothing) {
    auto raw = NewRaw();
    BinlogBuilder b;
    EXPECT_EQ(kRawNone, Feed(raw.get(), b.Log(1043, std::string(100, '\0'))));
    EXPECT_EQ(kRawNone, Feed(raw.get(), b.Log(1273, std::string(100, '\0'))));
    // A fresh raw has week 0, so the 2200 can only come from the headers of these two logs.
    EXPECT_EQ(2200, raw->week) << "the time of the last log is still taken";
}

}  // namespace
