// RINEX observation writer: header, epochs, events, interval adoption,
// stop-and-go and the end-of-session rewrites.
#include "devutil/rinex_obs.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>

#include "devutil/gnss_sat.h"
#include "devutil/gnss_time.h"
#include "raw_test_util.h"
#include "rinex_test_util.h"
#include "taskkit/gcc12_string_warnings.h"

namespace {

using namespace gnss;
using rinextest::BodyOf;
using rinextest::HeaderOf;
using rinextest::RinexFile;

constexpr uint16_t kWeek = 2200;
constexpr double kTow = 345600.0;  // 2022-03-10 00:00:00

// A record with `slots` frequency slots: pseudorange, phase (LLI 1),
// Doppler and 45.75 dB-Hz, each slot told apart.
satobs_t Sat(int sat, int slots = 2) {
    // Slots beyond the requested ones stay zero, which the writer turns into blank fields. Adding
    // sat and a step per slot makes a value in the wrong place visible, and the fractions .125 and
    // .25 are exact in binary.
    satobs_t o{};
    o.sat = static_cast<uint8_t>(sat);
    for (int f = 0; f < slots; ++f) {
        o.P[f] = 21000000.125 + 1000.0 * f + sat;
        o.L[f] = 110000000.25 + 10.0 * f + sat;
        o.LLI[f] = 1;
        o.D[f] = -1234.5f + static_cast<float>(f);
        // Signal strength is held in quarters of a dB-Hz, so 45.75 is stored as 183.
        o.SNR[f] = 4 * 45.75;
    }
    return o;
}

// "%14.3f" and the indicator columns, as RINEX lays out one observation.
std::string Field(double value, char lli = ' ') {
    // Fourteen columns for the number, one for the loss-of-lock indicator and one blank make 16,
    // the width Blank uses for a missing observation.
    char text[32];
    std::snprintf(text, sizeof text, "%14.3f%c ", value, lli);
    return text;
}

std::string Blank(int fields = 1) { return std::string(16 * fields, ' '); }

// The order is pseudorange, phase, Doppler, signal strength, and only the phase carries an
// indicator. The strength is cut to whole dB-Hz, not rounded: 183 / 4 = 45.75 gives 45.
std::string Group(const satobs_t& o, int f) {
    return Field(o.P[f]) + Field(o.L[f], '1') + Field(o.D[f]) + Field(std::trunc(o.SNR[f] / 4));
}

// The writer keeps its progress in rnx between calls, such as the last epoch, the event count and
// the adopted interval. Epochs of one test therefore build on each other and have to come in time
// order unless the refusal is what is tested.
class ObsWriter : public ::testing::Test {
protected:
    ObsWriter() : raw(rawtest::NewRaw()) {
        Initial_Rnx(&rnx);
        rnx.boardtype = 0;
    }

    // Loads the epoch as the decoder would leave it. Entries of an earlier, longer epoch stay in
    // the array beyond obs.n, and the list must fit into the fixed array.
    void Epoch(double tow, const std::vector<satobs_t>& sats, uint16_t week = kWeek) {
        raw->week = week;
        raw->tow = tow;
        raw->obs.n = static_cast<uint8_t>(sats.size());
        std::copy(sats.begin(), sats.end(), raw->obs.data);
    }
    // With the default interval of 0 no sampling is requested and each epoch in order is written.
    int Write(double tow, const std::vector<satobs_t>& sats, double interval = 0.0) {
        Epoch(tow, sats);
        return WriteRinexObsRec(file.fp(), raw.get(), &rnx, interval);
    }
    // The epoch is loaded first because the header takes its time of first observation from raw.
    void Header(double tow, const std::vector<satobs_t>& sats) {
        Epoch(tow, sats);
        ASSERT_EQ(1, WriteRinexObsHeader(file.fp(), raw.get(), &rnx));
    }

    std::unique_ptr<raw_t> raw;
    rnx_t rnx{};
    RinexFile file;
};

bool Contains(const std::vector<std::string>& lines, const std::string& text) {
    return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.find(text) != l.npos; });
}

// Header lines are rewritten in place later, which works only while each keeps its fixed 80
// columns.
void ExpectHeaderColumns(const std::vector<std::string>& header) {
    for (const std::string& line : header) {
        EXPECT_EQ(80u, line.size()) << "[" << line << "]";
    }
}

TEST_F(ObsWriter, Rinex211Board0HasFourTypesAndOneLinePerSatellite) {
    rnx.version = 211;
    // The satellites come from one numbering across systems: 5, 81 and 113 appear as G05, R03 and
    // E11. Each has two slots filled, but board 0 declares four types, so only the first slot is
    // written.
    const std::vector<satobs_t> sats = {Sat(5), Sat(81), Sat(113)};
    Header(kTow, sats);
    ASSERT_EQ(1, Write(kTow, sats));
    const auto lines = file.Lines();
    const auto header = HeaderOf(lines);
    ExpectHeaderColumns(header);
    EXPECT_EQ("     2.11           OBSERVATION DATA    M (MIXED)           RINEX VERSION / TYPE", header[0]);
    EXPECT_TRUE(Contains(header, "     1     1                                                WAVELENGTH FACT L1/2"));
    EXPECT_TRUE(Contains(header, "     4    C1    L1    D1    S1                              # / TYPES OF OBSERV "));
    EXPECT_TRUE(Contains(header, "  2022     3    10     0     0    0.0000000     GPS         TIME OF FIRST OBS"));
    EXPECT_TRUE(Contains(header, "    18                                                      LEAP SECONDS"));
    // The line with the GLONASS code-phase biases belongs to RINEX 3 and must not appear here.
    EXPECT_FALSE(Contains(header, "GLONASS COD/PHS/BIS"));
    const auto body = BodyOf(lines);
    ASSERT_EQ(4u, body.size());
    EXPECT_EQ(" 22 03 10 00 00  0.0000000  0  3G05R03E11", body[0]);
    for (size_t i = 0; i < sats.size(); ++i) {
        EXPECT_EQ(Group(sats[i], 0), body[i + 1]);
    }
}

TEST_F(ObsWriter, Rinex304QL75CWritesBeiDouTypesAndBlankGroups) {
    rnx.version = 304;
    std::strcpy(rnx.rectype, "QL75C");
    // Four slots are filled while the header declares five groups of four types, so one group per
    // satellite has to stay blank, and which one depends on the BeiDou generation.
    const satobs_t bds2 = Sat(satno(kSysBds, 3), 4), bds3 = Sat(satno(kSysBds, 20), 4);
    Header(kTow, {bds2, bds3});
    ASSERT_EQ(1, Write(kTow, {bds2, bds3}));
    const auto lines = file.Lines();
    const auto header = HeaderOf(lines);
    ExpectHeaderColumns(header);
    // Twenty types need two lines: 13 fit on the first, and the other 7 continue below without the
    // system letter and count.
    EXPECT_TRUE(Contains(header, "C   20 C2I L2I D2I S2I C7I L7I D7I S7I C5D L5D D5D S5D C6I  SYS / # / OBS TYPES"));
    EXPECT_TRUE(Contains(header, "       L6I D6I S6I C1D L1D D1D S1D                          SYS / # / OBS TYPES"));
    EXPECT_TRUE(Contains(header, "E   20 C1B"));
    EXPECT_TRUE(Contains(header, "J   16 C1C"));
    EXPECT_TRUE(Contains(header, "S    4 C1C L1C D1C S1C"));
    EXPECT_TRUE(Contains(header, " C1C    0.000 C1P    0.000 C2C    0.000 C2P    0.000        GLONASS COD/PHS/BIS"));
    const auto body = BodyOf(lines);
    ASSERT_EQ(3u, body.size());
    EXPECT_EQ("> 2022 03 10 00 00  0.0000000  0  2", body[0].substr(0, 35));
    // BeiDou-2 has no B2a: blank before slot 2; BeiDou-3 no B2I: blank
    // before slot 1.
    EXPECT_EQ("C03" + Group(bds2, 0) + Group(bds2, 1) + Blank(4) + Group(bds2, 2) + Group(bds2, 3), body[1]);
    EXPECT_EQ("C20" + Group(bds3, 0) + Blank(4) + Group(bds3, 1) + Group(bds3, 2) + Group(bds3, 3), body[2]);
}

// Holds for the next test only; the matching ON after it must stay, so that the rest of the file
// is compiled with the usual warnings.
RX_GCC12_STRING_WARNINGS_OFF
TEST_F(ObsWriter, ThirteenthSatelliteOfRinex2StartsAContinuationLine) {
    rnx.version = 211;
    std::vector<satobs_t> sats;
    for (int sat = 1; sat <= 13; ++sat) {
        sats.push_back(Sat(sat));
    }
    ASSERT_EQ(1, Write(kTow, sats));
    const auto lines = file.Lines();
    // The count stays 13 although the line has room for 12 satellites. The last one follows after
    // 32 blanks, in the column where the list began.
    EXPECT_EQ(" 22 03 10 00 00  0.0000000  0 13G01G02G03G04G05G06G07G08G09G10G11G12", lines[0]);
    EXPECT_EQ(std::string(32, ' ') + "G13", lines[1]);
    EXPECT_EQ(2u + 13u, lines.size());
}
RX_GCC12_STRING_WARNINGS_ON

TEST_F(ObsWriter, SmallPhaseHasNoIndicatorAndZeroDopplerIsBlank) {
    rnx.version = 304;
    satobs_t o = Sat(7);
    // The indicator is dropped for so small a phase although LLI is 1. Doppler zero counts as
    // missing, and a strength of 2.0 is 0.5 dB-Hz, which is cut to 0 and left blank. The other
    // values of the satellite show that each rule acts on its own field.
    o.L[0] = 0.005;
    o.D[0] = 0.0f;
    o.SNR[1] = 2.0;  // below 1 dB-Hz
    ASSERT_EQ(1, Write(kTow, {o}));
    const auto lines = file.Lines();
    ASSERT_EQ(2u, lines.size());
    EXPECT_EQ("G07" + Field(o.P[0]) + Field(0.005) + Blank() + Field(45) + Field(o.P[1]) + Field(o.L[1], '1') +
                  Field(o.D[1]) + Blank(),
              lines[1]);
}

TEST_F(ObsWriter, EventMarksAreNumberedComments) {
    for (const int version : {304, 211}) {
        // Resetting rnx restarts the event count, so both versions begin with number 1, and it
        // also forgets the last epoch of the previous round.
        Initial_Rnx(&rnx);
        rnx.version = version;
        RinexFile events;
        Epoch(kTow, {Sat(1)});
        ASSERT_EQ(1, WriteRinexObsRec(events.fp(), raw.get(), &rnx, 0.0));
        for (const double t : {kTow + 0.25, kTow + 0.75}) {
            Epoch(t, {});
            // The event is signalled through the interval argument. The writer then emits an epoch
            // line with flag 5 announcing one more line, the comment, even though the epoch has no
            // satellites.
            ASSERT_EQ(1, WriteRinexObsRec(events.fp(), raw.get(), &rnx, kRnxEventMark));
        }
        const auto lines = events.Lines();
        // Two lines for the ordinary epoch with its one satellite, and two for each event.
        ASSERT_EQ(2u + 4u, lines.size());
        EXPECT_EQ(version == 304 ? "> 2022 03 10 00 00  0.2500000  5  1" + std::string(21, ' ')
                                 : " 22 03 10 00 00  0.2500000  5  1",
                  lines[2]);
        EXPECT_EQ("Manual Event # 1                                            COMMENT             ", lines[3]);
        EXPECT_EQ("Manual Event # 2                                            COMMENT             ", lines[5]);
    }
}

TEST_F(ObsWriter, RequestedIntervalIsAdoptedAndTheHeaderWrittenAgain) {
    rnx.version = 304;
    Header(kTow, {Sat(1)});
    std::vector<int> results;
    // Thirty-one epochs, 1 s apart, ask for 5 s. The result is 1 for a written epoch and 0 for a
    // skipped one.
    for (int i = 0; i <= 30; ++i) {
        results.push_back(Write(kTow + i, {Sat(1)}, 5.0));
    }
    // Spacings of 1 s are sampled; at the 22nd epoch the vote gives 1 s and
    // the requested 5 s, a multiple, is taken: epochs off its grid are
    // skipped.
    const std::vector<int> expected = {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
                                       1, 1, 1, 1, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    EXPECT_EQ(expected, results);
    EXPECT_DOUBLE_EQ(5.0, rnx.interval);
    const auto lines = file.Lines();
    const auto header = HeaderOf(lines);
    ExpectHeaderColumns(header);
    EXPECT_TRUE(Contains(header, "     5.000                                                  INTERVAL"));
    EXPECT_TRUE(Contains(header, "  2022     3    10     0     0   25.0000000     GPS         TIME OF FIRST OBS"));
    const auto body = BodyOf(lines);
    // 21 epochs written before the adoption and those at 25 s and 30 s make 23, each with an epoch
    // line and one satellite line.
    EXPECT_EQ(2u * 23, body.size());
    EXPECT_EQ("> 2022 03 10 00 00  0.0000000", body.front().substr(0, 29));
    EXPECT_EQ("> 2022 03 10 00 00 30.0000000", body[body.size() - 2].substr(0, 29));
}

TEST_F(ObsWriter, EndOfSessionRewritesKeepTheHeaderInPlace) {
    rnx.version = 304;
    // These settings are in place before the header is written; the ones changed further down
    // reach the file only through the rewrite.
    rnx.boardtype = 2;
    std::strcpy(rnx.rectype, "Trimble BD990");
    rnx.interval = 1.0;
    rnx.antdel[1] = 0.125;
    rnx.antdel[2] = -0.25;
    Header(kTow, {Sat(1)});
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(1, Write(kTow + i, {Sat(1)}));
    }
    // The snapshot is compared with the file after the rewrites, to show that no byte from the end
    // of the header onwards has moved or changed.
    const std::string before = file.Text();
    raw->pos[0] = -2148744.1234;
    raw->pos[1] = 4426641.5;
    raw->pos[2] = 4044655.75;
    std::strcpy(raw->anttype, "KVNRB5102");
    raw->anth = 1.5f;
    // The byte after the marker name has one bit for each bias. Bits 0 and 2 are set, so C1C and
    // C2C are written; the 9.0 in entry 1 has its bit clear and must come out as 0.000.
    raw->site[kSiteMarkerNameLength] = 0b0101;
    raw->glo_cpbias[0] = -71.94;
    raw->glo_cpbias[1] = 9.0;
    raw->glo_cpbias[2] = -71.94;
    std::strcpy(rnx.rectype, "Trimble BD992");
    // Replaces the receiver, antenna, position and bias lines with the present values. The antenna
    // height comes from raw->anth, the east and north offsets from rnx.antdel[1] and [2].
    ASSERT_EQ(1, WriteRinexObsApppos(file.fp(), raw.get(), &rnx));
    ASSERT_EQ(1, WriteRinexObsLastEpoch(file.fp(), &rnx));
    // What follows is appended after the last epoch.
    ASSERT_EQ(1, Write(kTow + 3, {Sat(1)}));
    const auto lines = file.Lines();
    const auto header = HeaderOf(lines);
    ExpectHeaderColumns(header);
    const std::string after = file.Text();
    const size_t bodyStart = before.find("END OF HEADER");
    EXPECT_EQ(bodyStart, after.find("END OF HEADER"));
    // The comparison covers the length of the old text only, because the epoch written after the
    // rewrites extends the file.
    EXPECT_EQ(before.substr(bodyStart), after.substr(bodyStart, before.size() - bodyStart));
    EXPECT_TRUE(Contains(header, "                    Trimble BD992                           REC # / TYPE / VERS"));
    EXPECT_TRUE(Contains(header, "                    KVNRB5102                               ANT # / TYPE"));
    EXPECT_TRUE(Contains(header, " -2148744.1234  4426641.5000  4044655.7500                  APPROX POSITION XYZ"));
    EXPECT_TRUE(Contains(header, "        1.5000        0.1250       -0.2500                  ANTENNA: DELTA H/E/N"));
    EXPECT_TRUE(Contains(header, " C1C  -71.940 C1P    0.000 C2C  -71.940 C2P    0.000        GLONASS COD/PHS/BIS"));
    // The last epoch is the one at 2 s: the epoch at 3 s was written after this line had been
    // filled in.
    EXPECT_TRUE(Contains(header, "  2022     3    10     0     0    2.0000000     GPS         TIME OF LAST OBS"));
    EXPECT_TRUE(Contains(header, "     1.000                                                  INTERVAL"));
}

TEST_F(ObsWriter, EarlierEpochsAreRefusedEventMarksOnlyWhenEarlierInWeekAndSeconds) {
    rnx.version = 304;
    ASSERT_EQ(1, Write(kTow, {Sat(1)}));
    Epoch(kTow - 1, {Sat(1)});
    // A refused epoch gives -1, unlike the 0 of a skipped one.
    EXPECT_EQ(-1, WriteRinexObsRec(file.fp(), raw.get(), &rnx, 0.0));
    // The earlier week decides even though the seconds of the week are later than those of the
    // last epoch.
    Epoch(kTow + 10, {Sat(1)}, kWeek - 1);
    EXPECT_EQ(-1, WriteRinexObsRec(file.fp(), raw.get(), &rnx, 0.0));
    // An event may come before the last epoch within its week.
    Epoch(kTow - 1, {});
    EXPECT_EQ(1, WriteRinexObsRec(file.fp(), raw.get(), &rnx, kRnxEventMark));
    // Now both the week and the seconds are earlier, and the event is refused as well.
    Epoch(kTow - 1, {}, kWeek - 1);
    EXPECT_EQ(-1, WriteRinexObsRec(file.fp(), raw.get(), &rnx, kRnxEventMark));
    // Only the first epoch and the accepted event are in the file, two lines each; the refused
    // calls leave no partial line behind.
    EXPECT_EQ(2u + 2u, file.Lines().size());
}

// No value in the records moves a column: every line keeps its length.
TEST_F(ObsWriter, NoValueShiftsAColumn) {
    const double inf = std::numeric_limits<double>::infinity();
    // The field holds 14 characters. 999999999.9996 rounds to 1000000000.000 and just fits, while
    // its negative needs a fifteenth for the sign. The smallest value rounds to zero.
    const double values[] = {std::nan(""), inf, -inf, 1e9, -1e9, 999999999.9996, -999999999.9996, 1e300, -1e-300};
    for (const int version : {304, 211}) {
        Initial_Rnx(&rnx);
        rnx.version = version;
        rnx.boardtype = 6;
        // The header gets its share too: an interval and positions too large for their columns, a
        // marker name without an end, and a line break that would split a header line in two.
        rnx.interval = 1e12;
        rnx.apppos[0] = inf;
        rnx.apppos[1] = -1e300;
        std::memset(rnx.marker, 'M', sizeof rnx.marker);  // no NUL
        std::strcpy(rnx.observer, "line\nbreak");
        g_curleap = 65535;
        RinexFile wild;
        std::vector<satobs_t> sats;
        for (const double v : values) {
            satobs_t o{};
            o.sat = static_cast<uint8_t>(sats.size() + 1);
            for (int f = 0; f < kFreqSlots; ++f) {
                o.P[f] = o.L[f] = o.SNR[f] = v;
                o.D[f] = static_cast<float>(v);
                // An indicator has a single column, so 255 cannot be written as it is.
                o.LLI[f] = 255;
            }
            sats.push_back(o);
        }
        Epoch(kTow, sats);
        ASSERT_EQ(1, WriteRinexObsHeader(wild.fp(), raw.get(), &rnx));
        ASSERT_EQ(1, WriteRinexObsRec(wild.fp(), raw.get(), &rnx, 0.0));
        const auto lines = wild.Lines();
        ExpectHeaderColumns(HeaderOf(lines));
        const auto body = BodyOf(lines);
        // Eight observations per satellite fit on one line in RINEX 3, while RINEX 2 puts five on
        // a line and needs a second one for the other three.
        ASSERT_EQ(version == 304 ? 1 + sats.size() : 1 + 2 * sats.size(), body.size());
        for (size_t i = 1; i < body.size(); ++i) {
            // The odd body lines of RINEX 2 are the first lines of a satellite with 5 fields, the
            // even ones the remainder with 3. RINEX 3 has the satellite's 3 characters and 8
            // fields of 16.
            const size_t expected = version == 304 ? 3 + 2 * 64 : (i % 2 ? 5 * 16 : 3 * 16);
            EXPECT_EQ(expected, body[i].size()) << version << " [" << body[i] << "]";
            EXPECT_EQ(body[i].find("nan"), std::string::npos) << body[i];
            EXPECT_EQ(body[i].find("inf"), std::string::npos) << body[i];
        }
    }
}

RX_GCC12_STRING_WARNINGS_OFF
TEST_F(ObsWriter, StopAndGoRecords) {
    struct Case {
        // The lines are fragments to be found in the written lines in order, while the number of
        // lines must match exactly.
        int version;
        uint8_t state;
        std::vector<std::string> lines;
    };
    // The time of these event lines is left blank. The flag follows, then the number of lines to
    // come: "3  5" announces a new site with five lines, "2  1" the start of movement with one.
    const std::string v3Event = ">" + std::string(30, ' ');
    const std::string v2Event(28, ' ');
    const Case cases[] = {
        {304,
         1,
         {v3Event + "3  5" + std::string(21, ' '), "SITE-A", "MARKER NUMBER", "APPROX POSITION XYZ",
          "        2.0000        0.5000        0.2500                  ANTENNA: DELTA H/E/N",
          "--> THIS IS THE START OF A NEW SITE <--"}},
        {211,
         1,
         {v2Event + "3  5", "SITE-A", "MARKER NUMBER", "APPROX POSITION XYZ", "ANTENNA: DELTA H/E/N",
          "*** NEW SITE OCCUPATION FOLLOWS ! ***"}},
        {304, 0, {v3Event + "2  1" + std::string(21, ' '), "*** FROM NOW ON KINEMATIC DATA! ***"}},
        {211, 0, {v2Event + "2  1", "*** START MOVING ANTENNA ! ***"}},
        {304,
         7,
         {v3Event + "3  3" + std::string(21, ' '), "MARKER NAME", "APPROX POSITION XYZ",
          "--> THIS IS THE START OF A NEW SITE <--"}},
        {211, 7, {}},
    };
    // State 1 starts a site and state 0 a movement. Any other state, here 7, gives a shorter site
    // block in RINEX 3 and nothing in RINEX 2, yet the call still returns 1.
    for (const Case& c : cases) {
        Initial_Rnx(&rnx);
        rnx.version = c.version;
        raw->stopgo = c.state;
        std::memcpy(raw->site, "SITE-A", 6);
        // The offsets are stored as east, north, height but written as height, east, north, so
        // 0.5, 0.25, 2.0 appear as 2.0000, 0.5000, 0.2500.
        raw->antdel[0] = 0.5f;
        raw->antdel[1] = 0.25f;
        raw->antdel[2] = 2.0f;
        RinexFile sg;
        ASSERT_EQ(1, WriteStopAndGoInfo(sg.fp(), raw.get(), &rnx));
        const auto lines = sg.Lines();
        ASSERT_EQ(c.lines.size(), lines.size()) << c.version << " " << int{c.state};
        for (size_t i = 0; i < lines.size(); ++i) {
            EXPECT_NE(std::string::npos, lines[i].find(c.lines[i])) << lines[i];
        }
    }
}
RX_GCC12_STRING_WARNINGS_ON

TEST_F(ObsWriter, NullArgumentsWriteNothing) {
    // Null gives 0 here, not the -1 of a refused epoch. Several calls pass the open file with
    // another argument missing, so the empty text at the end shows that nothing is written before
    // the arguments are checked.
    EXPECT_EQ(0, Initial_Rnx(nullptr));
    EXPECT_EQ(0, WriteRinexObsHeader(nullptr, raw.get(), &rnx));
    EXPECT_EQ(0, WriteRinexObsHeader(file.fp(), raw.get(), nullptr));
    EXPECT_EQ(0, WriteRinexObsRec(nullptr, raw.get(), &rnx, 0.0));
    EXPECT_EQ(0, WriteRinexObsRec(file.fp(), nullptr, &rnx, 0.0));
    EXPECT_EQ(0, WriteRinexObsLastEpoch(file.fp(), nullptr));
    EXPECT_EQ(0, WriteRinexObsApppos(nullptr, raw.get(), &rnx));
    EXPECT_EQ(0, WriteStopAndGoInfo(nullptr, raw.get(), &rnx));
    EXPECT_EQ("", file.Text());
}

}  // namespace
