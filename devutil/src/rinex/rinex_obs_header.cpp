// The observation header and its in-place rewrites at the end of a session.
#include <iterator>

#include "devutil/gnss_time.h"
#include "rinex_obs_lines.h"
#include "rinex_obs_types.h"

namespace gnss {

namespace rinex {

namespace {

// Builds the observation header and later replaces single lines of it in place.
// WriteRinexObsHeader puts the whole header at the start of the file; WriteRinexObsApppos and
// WriteRinexObsLastEpoch fill in what is known only later, finding their lines by the label of the
// line before. The order of the header lines is therefore shared by the three functions, and a
// line moved in one must be moved in the others. The small line functions keep the format the same
// in each use.
constexpr int kV3GloBiases = 301;  // the GLONASS bias line exists from 3.01 on
constexpr int kGpsL2XCode = 18;
constexpr int kBiasBoard = 2;  // the board that reports GLONASS code-phase biases

constexpr const char* kGloBiasCodes[] = {"C1C", "C1P", "C2C", "C2P"};

void VersionLine(Line& line, const rnx_t& rnx) {
    // The version is held in hundredths, so 302 is written as 3.02. The fields add up to 9 + 11 +
    // 20 + 20 = 60 columns, the width in front of a RINEX label.
    line.Fixed(rnx.version / 100.0, 9, 2).Spaces(11).Text("OBSERVATION DATA", 20).Text("M (MIXED)", 20);
    line.Label("RINEX VERSION / TYPE");
}

void ProgramLine(Line& line, const rnx_t& rnx) {
    const std::tm utc = UtcNow();
    line.Text(Bounded(rnx.prog), 20).Text(Bounded(rnx.runby), 20);
    line.Format("%4d-%02d-%02d %02d:%02d    ", utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday, utc.tm_hour,
                utc.tm_min);
    line.Label("PGM / RUN BY / DATE");
}

void ObserverLine(Line& line, const rnx_t& rnx) {
    line.Text(Bounded(rnx.observer), 20).Text(Bounded(rnx.agency), 40).Label("OBSERVER / AGENCY");
}

void TypeLines(Line& line, const raw_t& raw, const rnx_t& rnx) {
    // The second code of the first observation decides the L2 type for the whole file.
    const bool gpsL2X = raw.obs.data[0].code[1] == kGpsL2XCode;
    const std::vector<TypeList> lists = ObsTypeLists(rnx, gpsL2X);
    const bool rinex3 = rnx.version >= kRinex3;
    const std::string_view label = rinex3 ? "SYS / # / OBS TYPES" : "# / TYPES OF OBSERV";
    if (!rinex3 && !lists.empty()) {
        line.Format("%6d%6d", 1, 1).Label("WAVELENGTH FACT L1/2");
    }
    for (const TypeList& list : lists) {
        // A list too long for one line has its rest in continuation, and that line needs the same
        // label.
        line.Append(list.first).Label(label);
        if (!list.continuation.empty()) {
            line.Append(list.continuation).Label(label);
        }
    }
}

void LeapLine(Line& line) { line.Int(g_curleap, 6).Label("LEAP SECONDS"); }

// Code-phase biases of the GLONASS codes: `bias(i)` for code i.
template <class Bias>
void GloBiasLine(Line& line, Bias bias) {
    // Each code takes 13 columns, 52 for the four. The bias comes from a callable, so that one
    // caller can give a constant and another a value for each code.
    for (size_t i = 0; i < std::size(kGloBiasCodes); ++i) {
        line.Format(" %3s ", kGloBiasCodes[i]).Fixed(bias(i), 8, 3);
    }
    line.Label("GLONASS COD/PHS/BIS");
}

}  // namespace

void MarkerNameLine(Line& line, std::string_view name) { line.Text(name, 60).Label("MARKER NAME"); }

void MarkerNumberLine(Line& line, const rnx_t& rnx) {
    line.Text(Bounded(rnx.markerno), 20).Spaces(40).Label("MARKER NUMBER");
}

void ReceiverLine(Line& line, const rnx_t& rnx) {
    line.Text(Bounded(rnx.recnum), 20).Text(Bounded(rnx.rectype), 20).Text(Bounded(rnx.recver), 20);
    line.Label("REC # / TYPE / VERS");
}

// The antenna type is an argument because the first header takes it from rnx and the later rewrite
// takes it from raw.
void AntennaLine(Line& line, const rnx_t& rnx, std::string_view antennaType) {
    line.Text(Bounded(rnx.antnum), 20).Text(antennaType, 20).Text(Bounded(rnx.antthird), 20).Label("ANT # / TYPE");
}

void ApproxPositionLine(Line& line, const double (&pos)[3]) {
    line.Fixed(pos[0], 14, 4).Fixed(pos[1], 14, 4).Fixed(pos[2], 14, 4).Label("APPROX POSITION XYZ");
}

void AntennaDeltaLine(Line& line, double height, double east, double north) {
    line.Fixed(height, 14, 4).Fixed(east, 14, 4).Fixed(north, 14, 4).Label("ANTENNA: DELTA H/E/N");
}

void IntervalLine(Line& line, double interval) { line.Fixed(interval, 10, 3).Label("INTERVAL"); }

void ObsTimeLine(Line& line, int week, double seconds, std::string_view label) {
    const Calendar c = CalendarOf(week, seconds, 0.0);
    // The widths are 6 + 4 * 6 + 13 + 5 + 12 = 60 columns.
    line.Format("  %4d%6d%6d%6d%6d%13.7f     %-12s", c.year, c.month, c.day, c.hour, c.min, c.sec, "GPS");
    line.Label(label);
}

void CommentLine(Line& line, std::string_view comment) { line.Text(comment, 60).Label("COMMENT"); }

}  // namespace rinex

using namespace rinex;

int WriteRinexObsHeader(FILE* fp, const raw_t* raw, const rnx_t* rnx) {
    if (fp == nullptr || raw == nullptr || rnx == nullptr) {
        return 0;
    }
    Line line;
    VersionLine(line, *rnx);
    ProgramLine(line, *rnx);
    MarkerNameLine(line, Bounded(rnx->marker));
    MarkerNumberLine(line, *rnx);
    ObserverLine(line, *rnx);
    ReceiverLine(line, *rnx);
    AntennaLine(line, *rnx, Bounded(rnx->anttype));
    ApproxPositionLine(line, rnx->apppos);
    AntennaDeltaLine(line, rnx->antdel[0], rnx->antdel[1], rnx->antdel[2]);
    // Reads 0.000 while the interval is still unknown; WriteRinexObsLastEpoch replaces it.
    IntervalLine(line, rnx->interval);
    TypeLines(line, *raw, *rnx);
    ObsTimeLine(line, raw->week, raw->tow, "TIME OF FIRST OBS");
    ObsTimeLine(line, raw->week, raw->tow, "TIME OF LAST OBS");
    LeapLine(line);
    if (rnx->version >= kV3GloBiases) {
        const double bias = rnx->boardtype == 6 ? 1.0 : 0.0;
        GloBiasLine(line, [bias](size_t) { return bias; });
    }
    line.Label("END OF HEADER");
    // The header goes to the start wherever the file stood, and the position afterwards is behind
    // the header, so a caller that appends to existing epochs must seek to the end.
    std::rewind(fp);
    Put(fp, line.str());
    return 1;
}

int WriteRinexObsLastEpoch(FILE* fp, const rnx_t* rnx) {
    if (fp == nullptr || rnx == nullptr) {
        return 0;
    }
    Line receiver, interval, last;
    ReceiverLine(receiver, *rnx);
    IntervalLine(interval, rnx->interval);
    ObsTimeLine(last, rnx->week, rnx->lastsec, "TIME OF LAST OBS");
    // Each call names the line just before the one it replaces: the receiver line follows the
    // observer line, the interval follows the antenna offsets, and the last time follows the
    // first.
    RewriteAfterLabel(fp, "OBSERVER / AGENCY", {receiver.str()});
    RewriteAfterLabel(fp, "ANTENNA: DELTA H/E/N", {interval.str()});
    RewriteAfterLabel(fp, "TIME OF FIRST OBS", {last.str()});
    std::fseek(fp, 0, SEEK_END);
    return 1;
}

int WriteRinexObsApppos(FILE* fp, const raw_t* raw, rnx_t* rnx) {
    if (fp == nullptr || raw == nullptr || rnx == nullptr) {
        return 0;
    }
    std::copy(std::begin(raw->pos), std::end(raw->pos), rnx->apppos);
    // Remembered so that writing can go on at the same place after the rewrites.
    const long position = std::ftell(fp);
    Line receiver, antenna, pos, delta;
    ReceiverLine(receiver, *rnx);
    AntennaLine(antenna, *rnx, Bounded(raw->anttype));
    ApproxPositionLine(pos, rnx->apppos);
    // Only the height comes from raw; the east and north offsets stay as rnx has them.
    AntennaDeltaLine(delta, raw->anth, rnx->antdel[1], rnx->antdel[2]);
    // These four lines must stay in header order, since they replace the block after the observer
    // line as a whole.
    RewriteAfterLabel(fp, "OBSERVER / AGENCY", {receiver.str(), antenna.str(), pos.str(), delta.str()});
    // The byte right after the marker name in raw->site is a bit mask of the biases present. Bit i
    // belongs to kGloBiasCodes[i], so a mask of 5 gives C1C and C2C their values and writes 0 for
    // C1P and C2P.
    const uint8_t mask = raw->site[kSiteMarkerNameLength];
    // Below version 3.01 the line after the leap seconds is the end of the header, which this
    // rewrite would replace.
    if (rnx->boardtype == kBiasBoard && rnx->version >= kV3GloBiases && mask != 0) {
        Line biases;
        GloBiasLine(biases, [&](size_t i) { return (mask >> i) & 1 ? raw->glo_cpbias[i] : 0.0; });
        RewriteAfterLabel(fp, "LEAP SECONDS", {biases.str()});
    }
    std::fseek(fp, position, SEEK_SET);
    return 1;
}

}  // namespace gnss
