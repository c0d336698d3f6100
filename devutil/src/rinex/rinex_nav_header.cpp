// Navigation file headers and their in-place rewrites: the GPS ionosphere
// parameters and the GLONASS leap seconds.
#include "devutil/gnss_time.h"
#include "devutil/rinex_nav.h"
#include "rinex_format.h"

namespace gnss {

namespace rinex {

namespace {

// One value takes 12 columns in IonLine: a blank, then 11 for the sign column, "0.", four digits
// and an exponent such as E+00.
constexpr int kIonDigits = 4;
constexpr int kIonValues = 4;

// The program line's forms: RINEX 2 with day, month text, two-digit year,
// hour and minute; RINEX 3 with date and time of day.
constexpr char kProgramV2[] =
    "KORVAN                                  %2d-%3s-%02d %02d:%02d     PGM / RUN BY / DATE \n";
constexpr char kProgramV2Spaced[] =
    "Korvan                                  %2d-%3s-%02d %2d:%2d     PGM / RUN BY / DATE \n";
// The RINEX 3 forms take six integers, the RINEX 2 forms day, month text, year, hour and minute.
// WriteNavHeader passes its arguments in that order, so a new form must keep it.
constexpr char kProgramV3[] =
    "KORVAN                                  %4d%02d%02d %02d%02d%02d UTC PGM / RUN BY / DATE \n";
constexpr char kProgramV3Short[] =
    "Korvan                                  %4d%02d%02d %02d%02d%02d UTC PGM / RUN BY / DATE\n";
constexpr char kProgramV3Mixed[] =
    "Korvan                                  %4d%02d%02d %02d%02d%02d UTC PGM / RUN BY / DATE \n";

// Zero placeholders that WriteRinexGpsEphIonPara can overwrite later. Its text has 4 + 4 x 12 + 8
// = 60 columns before the label, the same as here.
constexpr char kIonV2[] =
    "     .0000E+00   .0000E+00   .0000E+00   .0000E+00          ION ALPHA           \n"
    "     .0000E+00   .0000E+00   .0000E+00   .0000E+00          ION BETA            \n";
constexpr char kEndOfHeader[] = "                                                            END OF HEADER \n";

// One system's header. A form without version line does not exist.
struct NavHeader {
    int rinex3From;  // version x 100 from which the RINEX 3 form is written
    // When set, the header goes over whatever the file begins with; otherwise it is written at the
    // current position.
    bool fromStart;  // written from the file start
    // Null when there is no RINEX 2 form; the other two v2 pointers are then not read.
    const char* v2Version;
    const char* v2Program;
    const char* v2Lines;
    const char* v3VersionTail;  // after the version number "%9.2f"
    const char* v3Program;
    const char* v3Lines;
    const char* lines;  // both forms, after the form's own lines
    bool leap;          // the leap-second line of g_curleap follows
};

// In both forms the two parameter lines must stay right after the program line:
// WriteRinexGpsEphIonPara replaces whatever two lines follow it.
constexpr NavHeader kGpsHeader = {
    kRinex3,
    true,
    "     2.11           N: GPS NAV DATA                         RINEX VERSION / TYPE\n",
    kProgramV2,
    kIonV2,
    "           N: GNSS NAV DATA    G: GPS              RINEX VERSION / TYPE\n",
    kProgramV3,
    "GPSA   0.0000E+00  0.0000E+00  0.0000E+00  0.0000E+00       IONOSPHERIC CORR\n"
    "GPSB   0.0000E+00  0.0000E+00  0.0000E+00  0.0000E+00       IONOSPHERIC CORR\n",
    "",
    false,
};

// The threshold is 301, so version 300 takes the RINEX 2 lines here. The leap-second line is fixed
// text in both forms and does not follow g_curleap.
constexpr NavHeader kQzssHeader = {
    301,
    true,
    "     2.11           N: GNSS NAV DATA                         RINEX VERSION / TYPE\n",
    kProgramV2Spaced,
    kIonV2,
    "           N: GNSS NAV DATA    J: QZSS             RINEX VERSION / TYPE\n",
    kProgramV3,
    "QZSA   0.0000E+00  0.0000E+00  0.0000E+00  0.0000E+00       IONOSPHERIC CORR\n"
    "QZSB   0.0000E+00  0.0000E+00  0.0000E+00  0.0000E+00       IONOSPHERIC CORR\n",
    "    18    18  1929     7                                    LEAP SECONDS\n",
    false,
};

// v2Lines, v3Lines and lines are empty, so the leap-second line directly follows the program line.
// WriteRinexGloEphCurleap depends on that place.
constexpr NavHeader kGloHeader = {
    kRinex3,
    false,
    "     2.11           GLONASS NAV DATA                        RINEX VERSION / TYPE\n",
    kProgramV2Spaced,
    "",
    "           N: GNSS NAV DATA    R: GLONASS          RINEX VERSION / TYPE\n",
    kProgramV3Short,
    "",
    "",
    true,
};

// With no RINEX 2 text, a version below 300 makes WriteNavHeader return 0 and write nothing.
constexpr NavHeader kGalHeader = {
    kRinex3,
    false,
    nullptr,
    nullptr,
    nullptr,
    "           N: GNSS NAV DATA    E: GALILEO          RINEX VERSION / TYPE\n",
    kProgramV3Short,
    "GAL    0.0000E+00  0.0000E+00  0.0000E+00  0.0000E+00       IONOSPHERIC CORR\n"
    "GAUT   0.0000E+00  0.0000E+00  0.0000E+00  0.0000E+00       TIME SYSTEM CORR\n",
    "",
    false,
};

constexpr NavHeader kBdsHeader = {
    kRinex3,
    false,
    "     2.11           N: BDS NAV DATA                         RINEX VERSION / TYPE\n",
    kProgramV2Spaced,
    kIonV2,
    "           N: GNSS NAV DATA    C: BeiDou           RINEX VERSION / TYPE\n",
    kProgramV3Short,
    "BD2A   0.0000E+00  0.0000E+00  0.0000E+00  0.0000E+00       IONOSPHERIC CORR\n"
    "BD2B   0.0000E+00  0.0000E+00  0.0000E+00  0.0000E+00       IONOSPHERIC CORR\n",
    "",
    false,
};

constexpr NavHeader kMixedHeader = {
    kRinex3,
    false,
    nullptr,
    nullptr,
    nullptr,
    "           NAVIGATION DATA     M (Mixed)           RINEX VERSION / TYPE\n",
    kProgramV3Mixed,
    "    18                                                      LEAP SECONDS        \n",
    "",
    false,
};

// The leap-second line in the columns of the header line it replaces.
void LeapLine(Line& line) { line.Int(g_curleap, 6).Spaces(53).Append(" LEAP SECONDS"); }

// Picks the form by version, builds the whole header in one Line and hands it to the file in a
// single Put. A return of 0 means that nothing was written.
int WriteNavHeader(FILE* fp, const rnx_t* rnx, const NavHeader& form) {
    if (fp == nullptr || rnx == nullptr) {
        return 0;
    }
    const bool rinex3 = rnx->version >= form.rinex3From;
    if (!rinex3 && form.v2Version == nullptr) {
        return 0;
    }
    const std::tm utc = UtcNow();
    Line line;
    if (rinex3) {
        // A version of 304 becomes 3.04 in nine columns, and the tail carries on from there.
        line.Fixed(rnx->version / 100.0, 9, 2).Append(form.v3VersionTail);
        line.Format(form.v3Program, utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min,
                    utc.tm_sec);
        line.Append(form.v3Lines);
    } else {
        line.Append(form.v2Version);
        // tm_year counts from 1900 and tm_mon from 0: 2025 is held as 125, which % 100 turns into
        // 25.
        line.Format(form.v2Program, utc.tm_mday, MonthText(utc.tm_mon + 1), utc.tm_year % 100, utc.tm_hour, utc.tm_min);
        line.Append(form.v2Lines);
    }
    line.Append(form.lines);
    if (form.leap) {
        LeapLine(line);
        // LeapLine leaves the newline out; in WriteRinexGloEphCurleap the one already in the file
        // is kept.
        line.Newline();
    }
    line.Append(kEndOfHeader);
    if (form.fromStart) {
        std::rewind(fp);
    }
    Put(fp, line.str());
    return 1;
}

// An ionosphere line of four parameters in the header's columns.
std::string IonLine(const char* head, const double* values, int gap, const char* label) {
    Line line;
    line.Append(head);
    for (int i = 0; i < kIonValues; ++i) {
        // For example, 1.1176e-08 rounds to four digits and goes out as 0.1118E-07.
        line.Spaces(1).Mantissa(values[i], kIonDigits);
    }
    return line.Spaces(gap).Append(label).str();
}

}  // namespace

}  // namespace rinex

using namespace rinex;

int WriteRinexGpsEphHeader(FILE* fp, const rnx_t* rnx) { return WriteNavHeader(fp, rnx, kGpsHeader); }
int WriteRinexQzssEphHeader(FILE* fp, const rnx_t* rnx) { return WriteNavHeader(fp, rnx, kQzssHeader); }
int WriteRinexGloEphHeader(FILE* fp, const rnx_t* rnx) { return WriteNavHeader(fp, rnx, kGloHeader); }
int WriteRinexGalEphHeader(FILE* fp, const rnx_t* rnx) { return WriteNavHeader(fp, rnx, kGalHeader); }
int WriteRinexBDsEphHeader(FILE* fp, const rnx_t* rnx) { return WriteNavHeader(fp, rnx, kBdsHeader); }
int WriteRinexALLEphHeader(FILE* fp, const rnx_t* rnx) { return WriteNavHeader(fp, rnx, kMixedHeader); }

// Needs eight doubles, the four alpha values first and then beta. rnx must select the same form as
// when the header was written, because the two lines are replaced without a check of what they
// hold.
int WriteRinexGpsEphIonPara(FILE* fp, const double* ion, const rnx_t* rnx) {
    if (fp == nullptr || ion == nullptr || rnx == nullptr) {
        return 0;
    }
    const double* alpha = ion;
    const double* beta = ion + kIonValues;
    const bool rewritten =
        rnx->version >= kRinex3
            ? RewriteAfterLabel(
                  fp, "PGM / RUN BY / DATE",
                  {IonLine("GPSA ", alpha, 7, "IONOSPHERIC CORR"), IonLine("GPSB ", beta, 7, "IONOSPHERIC CORR")})
            : RewriteAfterLabel(fp, "PGM / RUN BY / DATE",
                                {IonLine("    ", alpha, 8, "ION ALPHA"), IonLine("    ", beta, 8, "ION BETA")});
    // Done on failure too: the rewrite leaves the position away from the end, and a record written
    // there would overwrite text.
    std::fseek(fp, 0, SEEK_END);
    return rewritten ? 1 : 0;
}

// Puts the present g_curleap, which DecodeIonUtc may have raised since the header was written, in
// the line after the program line. No version is needed, as both GLONASS forms have the line in
// that place.
int WriteRinexGloEphCurleap(FILE* fp) {
    if (fp == nullptr) {
        return 0;
    }
    Line leap;
    LeapLine(leap);
    const bool rewritten = RewriteAfterLabel(fp, "PGM / RUN BY / DATE", {leap.str()});
    // Back to the end, so that later records are appended whether or not the label was found.
    std::fseek(fp, 0, SEEK_END);
    return rewritten ? 1 : 0;
}

}  // namespace gnss
