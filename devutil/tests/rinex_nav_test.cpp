// RINEX navigation writer: literal headers, records of every system, the
// number fields and the in-place header rewrites.
#include "devutil/rinex_nav.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <regex>

#include "devutil/gnss_sat.h"
#include "devutil/gnss_time.h"
#include "raw_test_util.h"
#include "rinex/rinex_format.h"
#include "rinex_test_util.h"

namespace {

using namespace gnss;
using rinextest::RinexFile;

// Value initialisation zeroes the struct before Initial_Rnx runs, and the version is set last so
// that the defaults cannot overwrite it. Versions are a hundred times the RINEX number, so 304
// stands for 3.04.
rnx_t Settings(int version) {
    rnx_t rnx{};
    Initial_Rnx(&rnx);
    rnx.version = version;
    return rnx;
}

using HeaderWriter = int (*)(FILE*, const rnx_t*);

// One header writer run at one version. The entry at index 1 of lines is a regular expression
// because it holds the time of the run; the others are compared literally, trailing blanks
// included. An empty list means that the writer must return 0 and write nothing.
struct HeaderCase {
    const char* name;
    HeaderWriter writer;
    int version;
    std::vector<std::string> lines;  // the program line as a pattern
};

// The label starts after 60 data columns. Its one trailing blank is part of the expected line,
// which is therefore 74 characters long and not padded to 80.
const std::string kEnd = std::string(60, ' ') + "END OF HEADER ";
// " {34}" repeats the blank before it, so the name fills 40 columns. The 15 characters of the date
// and 5 blanks complete the 60 columns in front of the label.
const std::string kV2Program = "KORVAN {34}[ 0-9]\\d-[A-Z]{3}-\\d\\d \\d\\d:\\d\\d     PGM / RUN BY / DATE ";
// Differs from kV2Program in the case of the name and in the time, where a blank may stand for the
// leading zero of the hour or minute, as in " 9: 5".
const std::string kV2ProgramSpaced =
    "Korvan {34}[ 0-9]\\d-[A-Z]{3}-\\d\\d [ 0-9]\\d:[ 0-9]\\d     PGM / RUN BY / DATE ";
const std::string kV3Program = "KORVAN {34}\\d{8} \\d{6} UTC PGM / RUN BY / DATE ";
// regex_match needs the whole line to match, so a label without the trailing blank takes a pattern
// of its own.
const std::string kV3ProgramShort = "Korvan {34}\\d{8} \\d{6} UTC PGM / RUN BY / DATE";
const std::string kV3ProgramMixed = "Korvan {34}\\d{8} \\d{6} UTC PGM / RUN BY / DATE ";
// A fresh header has zeros without a digit before the point. The rewrite tested in
// IonosphereRewriteKeepsTheHeaderLines puts "0.1118E-07" there instead, in a line of the same
// length.
const std::string kIonAlpha = "     .0000E+00   .0000E+00   .0000E+00   .0000E+00          ION ALPHA           ";
const std::string kIonBeta = "     .0000E+00   .0000E+00   .0000E+00   .0000E+00          ION BETA            ";

// The head must be four characters, which is why callers pass "GAL " with a blank: 4 and the 56
// that follow make the 60 columns before the label.
std::string Ion(const char* head, const char* label) {
    return std::string(head) + "   0.0000E+00  0.0000E+00  0.0000E+00  0.0000E+00       " + label;
}

// The systems differ in small ways that are fixed here on purpose: blanks after labels, the
// spelling of the program name, and which correction lines appear. The Galileo and mixed writers
// refuse version 211, hence their empty lists.
const HeaderCase kHeaders[] = {
    {"gps2",
     WriteRinexGpsEphHeader,
     211,
     {"     2.11           N: GPS NAV DATA                         RINEX VERSION / TYPE", kV2Program, kIonAlpha,
      kIonBeta, kEnd}},
    {"gps3",
     WriteRinexGpsEphHeader,
     304,
     {"     3.04           N: GNSS NAV DATA    G: GPS              RINEX VERSION / TYPE", kV3Program,
      Ion("GPSA", "IONOSPHERIC CORR"), Ion("GPSB", "IONOSPHERIC CORR"), kEnd}},
    {"qzss2",
     WriteRinexQzssEphHeader,
     211,
     {"     2.11           N: GNSS NAV DATA                         RINEX VERSION / TYPE", kV2ProgramSpaced, kIonAlpha,
      kIonBeta, "    18    18  1929     7                                    LEAP SECONDS", kEnd}},
    {"qzss3",
     WriteRinexQzssEphHeader,
     302,
     {"     3.02           N: GNSS NAV DATA    J: QZSS             RINEX VERSION / TYPE", kV3Program,
      Ion("QZSA", "IONOSPHERIC CORR"), Ion("QZSB", "IONOSPHERIC CORR"),
      "    18    18  1929     7                                    LEAP SECONDS", kEnd}},
    {"glonass2",
     WriteRinexGloEphHeader,
     211,
     {"     2.11           GLONASS NAV DATA                        RINEX VERSION / TYPE", kV2ProgramSpaced,
      "    18" + std::string(53, ' ') + " LEAP SECONDS", kEnd}},
    {"glonass3",
     WriteRinexGloEphHeader,
     304,
     {"     3.04           N: GNSS NAV DATA    R: GLONASS          RINEX VERSION / TYPE", kV3ProgramShort,
      "    18" + std::string(53, ' ') + " LEAP SECONDS", kEnd}},
    {"galileo3",
     WriteRinexGalEphHeader,
     304,
     {"     3.04           N: GNSS NAV DATA    E: GALILEO          RINEX VERSION / TYPE", kV3ProgramShort,
      Ion("GAL ", "IONOSPHERIC CORR"), Ion("GAUT", "TIME SYSTEM CORR"), kEnd}},
    {"galileo2", WriteRinexGalEphHeader, 211, {}},
    {"beidou2",
     WriteRinexBDsEphHeader,
     211,
     {"     2.11           N: BDS NAV DATA                         RINEX VERSION / TYPE", kV2ProgramSpaced, kIonAlpha,
      kIonBeta, kEnd}},
    {"beidou3",
     WriteRinexBDsEphHeader,
     302,
     {"     3.02           N: GNSS NAV DATA    C: BeiDou           RINEX VERSION / TYPE", kV3ProgramShort,
      Ion("BD2A", "IONOSPHERIC CORR"), Ion("BD2B", "IONOSPHERIC CORR"), kEnd}},
    {"mixed3",
     WriteRinexALLEphHeader,
     304,
     {"     3.04           NAVIGATION DATA     M (Mixed)           RINEX VERSION / TYPE", kV3ProgramMixed,
      "    18                                                      LEAP SECONDS        ", kEnd}},
    {"mixed2", WriteRinexALLEphHeader, 211, {}},
};

TEST(NavHeader, LiteralHeadersPerVersion) {
    for (const HeaderCase& c : kHeaders) {
        const rnx_t rnx = Settings(c.version);
        RinexFile file;
        EXPECT_EQ(c.lines.empty() ? 0 : 1, c.writer(file.fp(), &rnx)) << c.name;
        const auto lines = file.Lines();
        // The assertion stops the test on a different line count, since the loop indexes both
        // lists with the same i.
        ASSERT_EQ(c.lines.size(), lines.size()) << c.name;
        for (size_t i = 0; i < lines.size(); ++i) {
            EXPECT_TRUE(i == 1 ? std::regex_match(lines[i], std::regex(c.lines[i])) : lines[i] == c.lines[i])
                << c.name << "\n[" << lines[i] << "]\n[" << c.lines[i] << "]";
        }
    }
}

// The header patterns accept any three capitals as a month, so the texts are checked here, at both
// ends of the one-based range.
TEST(NavHeader, MonthTextsOfRinex2Dates) {
    EXPECT_STREQ("JAN", rinex::MonthText(1));
    EXPECT_STREQ("DEC", rinex::MonthText(12));
}

// The record writers take the satellite from raw->ephsat and look up its ephemeris themselves. A
// test therefore sets ephsat, fills the matching array entry and then calls Write. The time 345618
// set here comes back as the first value of the last GPS line.
class NavRecord : public ::testing::Test {
protected:
    NavRecord() : raw(rawtest::NewRaw()) {
        raw->week = 2200;
        raw->tow = 345618.0;
    }

    // Satellite numbers start at 1 and the array at 0, hence the index ephsat - 1. The time 352800
    // is four days (345600 s) and two hours into week 2200, which the records show as 2022 03 10
    // 02 00. The reference points into raw, so later changes by the caller reach the next Write.
    ephrec_t& Gps(int prn) {
        raw->ephsat = static_cast<uint16_t>(satno(kSysGps, prn));
        ephrec_t& eph = raw->eph[raw->ephsat - 1];
        eph.sat = raw->ephsat;
        eph.week = 2200;
        eph.toe = eph.toc = 352800.0;
        eph.A = 26560000.0;
        eph.sva = 2;
        return eph;
    }

    std::vector<std::string> Write(int (*writer)(FILE*, const raw_t*, const rnx_t*), int version, int expected = 1) {
        const rnx_t rnx = Settings(version);
        RinexFile file;
        EXPECT_EQ(expected, writer(file.fp(), raw.get(), &rnx));
        return file.Lines();
    }

    std::unique_ptr<raw_t> raw;
};

TEST_F(NavRecord, NumberFieldsAndGpsLayout) {
    ephrec_t& eph = Gps(7);
    eph.f0 = 0.0;
    eph.f1 = -2.5e-8;
    // Twelve decimals round the mantissa up to 1.0, so it has to be scaled again and the exponent
    // raised: 0.100000000000E+01.
    eph.f2 = 0.9999999999999;  // rounds up to the next power of ten
    eph.sva = 15;
    const auto lines = Write(WriteRinexGpsEphRec, 304);
    ASSERT_EQ(8u, lines.size());
    EXPECT_EQ("G07 2022 03 10 02 00 00 0.000000000000E+00-0.250000000000E-07 0.100000000000E+01", lines[0]);
    // Continuation lines in RINEX 3 have 4 blanks and then values of 19 columns, so the fourth
    // value starts at 4 + 3 * 19 = 61. The record holds A, the file its square root: 26560000
    // becomes 5153.63949069.
    EXPECT_EQ(" 0.515363949069E+04", lines[2].substr(61));
    // The accuracy index 15 is written as 32767 metres, not as the index.
    EXPECT_EQ("     0.327670000000E+05 0.000000000000E+00", lines[6].substr(0, 42));
    EXPECT_EQ("     0.345618000000E+06 0.000000000000E+00", lines[7]);
    const auto v2 = Write(WriteRinexGpsEphRec, 211);
    ASSERT_EQ(8u, v2.size());
    EXPECT_EQ(" 7 22 03 10 02 00  0.0 0.000000000000E+00-0.250000000000E-07 0.100000000000E+01", v2[0]);
    // RINEX 2 indents continuation lines by 3 columns instead of 4, so this line is one blank
    // shorter at the front than its RINEX 3 counterpart.
    EXPECT_EQ("    0.345618000000E+06 0.000000000000E+00", v2[7]);
}

TEST_F(NavRecord, NoValueShiftsAColumn) {
    const double inf = std::numeric_limits<double>::infinity();
    // Besides NaN and the infinities, these are values whose exponent needs three digits in the
    // 0.ddd form: -1e99 is -0.1E+100, and the last one gets there only by rounding.
    for (const double v : {std::nan(""), inf, -inf, 1e300, -1e99, 1e-120, -9.99999999999999e98}) {
        ephrec_t& eph = Gps(3);
        // A is written as a square root, so its negative values also test a NaN that arises inside
        // the writer.
        eph.f0 = eph.f1 = eph.f2 = eph.crs = eph.deln = eph.M0 = eph.A = eph.toe = v;
        const auto lines = Write(WriteRinexGpsEphRec, 304);
        ASSERT_EQ(8u, lines.size());
        // The eighth line is left out because it holds two values and is shorter. The others are
        // 80 columns wide: 23 + 3 * 19 for the first, 4 + 4 * 19 for the rest.
        for (size_t i = 0; i < 7; ++i) {
            EXPECT_EQ(i == 0 ? 23u + 3 * 19 : 4u + 4 * 19, lines[i].size()) << v << " [" << lines[i] << "]";
        }
        EXPECT_EQ(std::string::npos, lines[1].find("nan")) << lines[1];
    }
    // Fixes what stands in for such values: the largest number the field can hold, with the sign
    // kept, and zero for NaN.
    ephrec_t& eph = Gps(3);
    eph.f0 = 1e300;
    eph.f1 = -inf;
    eph.f2 = std::nan("");
    EXPECT_EQ(" 0.999999999999E+99-0.999999999999E+99 0.000000000000E+00",
              Write(WriteRinexGpsEphRec, 304)[0].substr(23));
}

TEST_F(NavRecord, EverySystemHasItsLayout) {
    raw->ephsat = static_cast<uint16_t>(satno(kSysGlo, 5));
    gloephrec_t& glo = raw->gloeph[4];
    // The GLONASS time is Moscow time: 356400 is 03:00 on the fourth day after Sunday, which the
    // record shows as 00:00 UTC. The clock term taun is written with its sign reversed.
    glo.week = 2200;
    glo.toe = 356400.0;
    glo.taun = 2.5e-5;
    glo.frq = -4;
    auto lines = Write(WriteRinexGloEphRec, 304);
    ASSERT_EQ(4u, lines.size());
    EXPECT_EQ("R05 2022 03 10 00 00 00-0.250000000000E-04", lines[0].substr(0, 42));
    EXPECT_EQ("-0.400000000000E+01", lines[2].substr(61));
    // The GPS writer returns 0 while ephsat names a GLONASS satellite.
    Write(WriteRinexGpsEphRec, 304, 0);

    raw->ephsat = 146;  // SBAS PRN 120
    // The time counts in steps of 16 s: 100 gives 1600 s, or 00:26:40. The entry gets no week
    // here, so the date follows from the reception time in raw.
    raw->sbseph[0].t0 = 100;
    lines = Write(WriteRinexSBASEphRec, 304);
    ASSERT_EQ(4u, lines.size());
    EXPECT_EQ("S20 2022 03 10 00 26 40", lines[0].substr(0, 23));
    EXPECT_EQ("20 22 03 10 00 26 40.0", Write(WriteRinexSBASEphRec, 211)[0].substr(0, 22));

    raw->ephsat = static_cast<uint16_t>(satno(kSysGal, 11));
    raw->galeph[10].week = 2200;
    raw->galeph[10].toe = 345600;
    raw->galeph[10].datasrc = 517;
    lines = Write(WriteRinexGalEphRec, 304);
    ASSERT_EQ(8u, lines.size());
    // The sixth Galileo line ends after three values, and the last line below keeps 12 blanks
    // after its single value.
    EXPECT_EQ(4u + 3 * 19, lines[5].size());
    EXPECT_EQ("     0.345600000000E+06            ", lines[7]);
    // There is no Galileo record in RINEX 2, so the writer returns 0.
    Write(WriteRinexGalEphRec, 211, 0);

    raw->ephsat = static_cast<uint16_t>(satno(kSysBds, 20));
    raw->eph[raw->ephsat - 1].week = 2200;
    // BeiDou shares the eph array with GPS. The mixed flag changes the last line: four fields in
    // the mixed file, two in BeiDou's own.
    for (const char mixed : {0, 1}) {
        const rnx_t rnx = Settings(304);
        RinexFile file;
        ASSERT_EQ(1, WriteRinexBDsEphRec(file.fp(), raw.get(), &rnx, mixed));
        const auto bds = file.Lines();
        ASSERT_EQ(8u, bds.size());
        EXPECT_EQ(mixed ? 4u + 4 * 19 : 4u + 2 * 19, bds[7].size());
        // The week is written in BeiDou's own count, which starts 1356 weeks after the GPS one:
        // 2200 - 1356 = 844.
        EXPECT_EQ(" 0.844000000000E+03", bds[5].substr(42, 19));
    }

    raw->ephsat = 140;  // QZSS PRN 2
    // QZSS has its own array, indexed by PRN - 1 and not by satellite number.
    raw->qzseph[1].week = 2200;
    EXPECT_EQ("J02", Write(WriteRinexQzssEphRec, 304)[0].substr(0, 3));
}

// The message frame time, third value of the first line: seconds of the UTC
// day in RINEX 2.11 (0 <= t < 86400), seconds of the UTC week in RINEX 3.
TEST_F(NavRecord, GlonassFrameTimeIsInTheUtcDayForRinex2AndInTheWeekForRinex3) {
    raw->ephsat = static_cast<uint16_t>(satno(kSysGlo, 5));
    gloephrec_t& glo = raw->gloeph[4];
    glo.week = 2200;
    glo.toe = 356400.0;
    // RINEX 2 takes tk and RINEX 3 takes tof; both lose three hours and wrap when negative. For tk
    // 3600, 3600 - 10800 + 86400 = 79200; for tof 3600, 3600 - 10800 + 604800 = 597600.
    const struct {
        int version;
        double tk;   // Moscow time of day
        double tof;  // seconds of the week, Moscow time
        const char* written;
    } cases[] = {
        {211, 3600.0, 0.0, " 0.792000000000E+05"},   // 01:00 Moscow is 22:00 UTC the day before
        {211, 10800.0, 0.0, " 0.000000000000E+00"},  // 03:00 Moscow is midnight UTC
        {211, 86399.0, 0.0, " 0.755990000000E+05"},
        {304, 0.0, 3600.0, " 0.597600000000E+06"},  // Sunday 01:00 Moscow: the UTC week before
        {304, 0.0, 352800.0, " 0.342000000000E+06"},
    };
    for (const auto& c : cases) {
        glo.tk = c.tk;
        glo.tof = c.tof;
        const auto lines = Write(WriteRinexGloEphRec, c.version);
        ASSERT_EQ(4u, lines.size());
        const size_t epochWidth = c.version < 300 ? 22 : 23;
        EXPECT_EQ(c.written, lines[0].substr(epochWidth + 2 * 19, 19)) << c.version << " tk " << c.tk;
    }
}

TEST(NavRewrite, IonosphereRewriteKeepsTheHeaderLines) {
    // The first four values go to the alpha line and the last four to the beta line. The last
    // value rounds up at four decimals, so -999996 must become -0.1000E+07 without widening its
    // field.
    const double ion[8] = {1.1176e-8, 7.4506e-9, -5.9605e-8, -5.9605e-8, 90112.0, 0.0, -196608.0, -9.99996e5};
    for (const int version : {304, 211}) {
        const rnx_t rnx = Settings(version);
        RinexFile file;
        ASSERT_EQ(1, WriteRinexGpsEphHeader(file.fp(), &rnx));
        std::fputs("record\n", file.fp());
        const auto before = file.Lines();
        ASSERT_EQ(1, WriteRinexGpsEphIonPara(file.fp(), ion, &rnx));
        // The rewrite goes back into the header and must leave the file position at the end again,
        // or this line would overwrite header text instead of following "record".
        std::fputs("next\n", file.fp());
        const auto after = file.Lines();
        ASSERT_EQ(before.size() + 1, after.size());
        for (size_t i = 0; i < before.size(); ++i) {
            EXPECT_EQ(before[i].size(), after[i].size()) << after[i];
        }
        EXPECT_EQ(before.back(), after[after.size() - 2]);
        if (version == 304) {
            EXPECT_EQ("GPSA   0.1118E-07  0.7451E-08 -0.5960E-07 -0.5960E-07       IONOSPHERIC CORR", after[2]);
            EXPECT_EQ("GPSB   0.9011E+05  0.0000E+00 -0.1966E+06 -0.1000E+07       IONOSPHERIC CORR", after[3]);
        } else {
            EXPECT_EQ("      0.1118E-07  0.7451E-08 -0.5960E-07 -0.5960E-07        ION ALPHA           ", after[2]);
        }
    }
}

TEST(NavRewrite, GlonassLeapSecondsRewrittenInTheirColumns) {
    const rnx_t rnx = Settings(304);
    RinexFile file;
    ASSERT_EQ(1, WriteRinexGloEphHeader(file.fp(), &rnx));
    const size_t length = file.Text().size();
    // The writer gets only the file and takes the new value from this global. The line it replaces
    // was written earlier with 18, and the file must not change in length.
    g_curleap = 19;
    ASSERT_EQ(1, WriteRinexGloEphCurleap(file.fp()));
    EXPECT_EQ(length, file.Text().size());
    EXPECT_EQ("    19" + std::string(53, ' ') + " LEAP SECONDS", file.Lines()[2]);
    // A file without the line is left alone.
    RinexFile other;
    std::fputs("no header\n", other.fp());
    EXPECT_EQ(0, WriteRinexGloEphCurleap(other.fp()));
    EXPECT_EQ("no header\n", other.Text());
}

// A null file, settings, raw state or coefficient array makes the writers return 0, and the file
// that was passed along stays empty.
TEST(NavRewrite, NullArgumentsWriteNothing) {
    const rnx_t rnx = Settings(304);
    RinexFile file;
    EXPECT_EQ(0, WriteRinexGpsEphHeader(nullptr, &rnx));
    EXPECT_EQ(0, WriteRinexGloEphHeader(file.fp(), nullptr));
    EXPECT_EQ(0, WriteRinexGpsEphRec(file.fp(), nullptr, &rnx));
    EXPECT_EQ(0, WriteRinexGpsEphIonPara(file.fp(), nullptr, &rnx));
    EXPECT_EQ(0, WriteRinexGloEphCurleap(nullptr));
    EXPECT_EQ("", file.Text());
}

// The files an ephemeris goes to, as letters in writing order, and
// whether the mixed file gets BeiDou's spare fields.
TEST(NavRoute, FilesOfEachSystemByVersion) {
    struct Route {
        int system;
        int version;
        const char* letters;
    };
    // From version 3 on the mixed file P comes first and the system's own file second. SBAS goes
    // to P alone, and in version 211 Galileo and SBAS go nowhere.
    constexpr Route kRoutes[] = {
        {kSysGps, 211, "N"},  {kSysGlo, 211, "G"},  {kSysGal, 211, ""},   {kSysQzs, 211, "Q"},  {kSysBds, 211, "C"},
        {kSysSbs, 211, ""},   {kSysGps, 302, "PN"}, {kSysGlo, 304, "PG"}, {kSysGal, 302, "PL"}, {kSysQzs, 304, "PQ"},
        {kSysBds, 304, "PC"}, {kSysSbs, 302, "P"},  {0, 304, ""},         {2, 211, ""},
    };
    for (const Route& route : kRoutes) {
        std::string letters;
        for (const RinexNavTarget& target : RinexNavTargets(route.system, route.version)) {
            letters += target.file->letter;
        }
        EXPECT_EQ(route.letters, letters) << "system " << route.system << ", version " << route.version;
    }
    // WriteRinexBDsEphRec takes the mixed flag as a fourth argument, but a target's record has
    // three, so each target must carry the flag itself. Comparing text lengths shows that the two
    // differ.
    const auto beidou = RinexNavTargets(kSysBds, 304);
    ASSERT_EQ(2u, beidou.size());
    EXPECT_EQ(WriteRinexALLEphHeader, beidou[0].file->header);
    EXPECT_EQ(WriteRinexBDsEphHeader, beidou[1].file->header);
    auto raw = rawtest::NewRaw();
    raw->ephsat = static_cast<uint16_t>(satno(kSysBds, 7));
    const rnx_t rnx = Settings(304);
    RinexFile mixed, own;
    ASSERT_EQ(1, beidou[0].record(mixed.fp(), raw.get(), &rnx));
    ASSERT_EQ(1, beidou[1].record(own.fp(), raw.get(), &rnx));
    EXPECT_GT(mixed.Text().size(), own.Text().size()) << "the mixed file's spare fields";
}

}  // namespace
