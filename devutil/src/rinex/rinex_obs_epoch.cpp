// Observation epochs, event marks, the interval detection and the
// stop-and-go records.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iterator>
#include <vector>

#include "devutil/gnss_sat.h"
#include "devutil/gnss_time.h"
#include "rinex_obs_lines.h"
#include "rinex_obs_types.h"

namespace gnss {

namespace rinex {

namespace {

// Writes observation epochs, event marks and stop-and-go records, and works out the epoch interval
// while epochs are being written. WriteRinexObsRec refuses epochs that run backwards, updates the
// interval detection, drops epochs off the interval grid and then formats the rest as RINEX 2 or
// 3. Progress is kept in two places: rnx_t holds the last epoch and the interval, and one shared
// ObsWriterState holds the samples and counters. Initial_Rnx resets both and has to run before the
// first epoch of a file.
constexpr double kUnknownInterval = 0.0001;
constexpr int kSampleFrom = 10;  // epochs written before spacings are sampled
constexpr int kSampleCount = 11;
constexpr int kVoteSamples = 10;
constexpr double kAgreement = 0.001;
constexpr double kGridTolerance = 0.0001;
constexpr int kV2SatsPerLine = 12;
constexpr int kBdsGen3FirstPrn = 17;
constexpr double kMinPhaseWithIndicator = 0.01;
constexpr int kEventFlag = 5;
constexpr int kFieldWidth = 16;

// The interval detector and the event counter of the file being written.
struct ObsWriterState {
    double dinterval[kSampleCount] = {};  // epoch spacings sampled while the interval is unknown
    int g_marktimecount = 1;              // next event number
    int nfirstCount = 0;                  // epochs written while the interval was unknown
    int beRewrite = 1;                    // 0: the header must be written again at the next epoch
};

// The static object is shared by the whole program, so detection and event numbering serve one
// observation file at a time.
ObsWriterState& WriterState() {
    static ObsWriterState state;
    return state;
}

bool Rinex3(const rnx_t& rnx) { return rnx.version >= kRinex3; }

bool Unknown(double interval) { return std::fabs(interval) < kUnknownInterval; }

// The reference parameter accepts only arrays of exactly kRnxTextLength characters, which makes
// sizeof the size of the array and not of a pointer. Longer text is cut and still ends in a null
// character.
void SetText(char (&field)[kRnxTextLength], const char* text) { std::snprintf(field, sizeof field, "%s", text); }

// Satellites a file carries: a RINEX identifier and the constellation
// switched on (QZSS with GPS).
bool Written(const rnx_t& rnx, int sat) {
    switch (satsys(sat, nullptr)) {
        case kSysGps:
        case kSysQzs:
            return rnx.navsys[kRnxGps] != 0;
        case kSysGlo:
            return rnx.navsys[kRnxGlo] != 0;
        case kSysBds:
            return rnx.navsys[kRnxBds] != 0;
        case kSysGal:
            return rnx.navsys[kRnxGal] != 0;
        case kSysSbs:
            return rnx.navsys[kRnxSbs] != 0;
        default:
            return false;
    }
}

// The pointers lead into raw.obs.data, so the list is good only while raw is unchanged. The epoch
// line takes its satellite count from this list, which keeps the count equal to the records that
// follow.
std::vector<const satobs_t*> WrittenRecords(const raw_t& raw, const rnx_t& rnx) {
    std::vector<const satobs_t*> records;
    // A count above kMaxEpochObs is cut to it; zero or less gives an empty list.
    const int n = std::min<int>(raw.obs.n, kMaxEpochObs);
    for (int i = 0; i < n; ++i) {
        if (Written(rnx, raw.obs.data[i].sat)) {
            records.push_back(&raw.obs.data[i]);
        }
    }
    return records;
}

void SatelliteId(Line& line, int sat) {
    const SatId id = RinexSat(sat);
    line.Format("%c%02d", id.letter, id.number);
}

// Loss-of-lock indicator of a phase: its RINEX bits, shown for a phase of
// at least 0.01 cycles.
char Indicator(double phase, uint8_t lli) {
    // Only the low three bits are RINEX flags: an lli of 9 gives the character 1, and 8 gives a
    // blank.
    const int bits = lli & 7;
    return phase >= kMinPhaseWithIndicator && bits != 0 ? static_cast<char>('0' + bits) : ' ';
}

void Code(Line& line, const satobs_t& o, int f) { line.Observation(o.P[f]); }
void Phase(Line& line, const satobs_t& o, int f) { line.Observation(o.L[f], Indicator(o.L[f], o.LLI[f])); }
void Doppler(Line& line, const satobs_t& o, int f) { line.Observation(o.D[f]); }
// Whole dB-Hz.
void Strength(Line& line, const satobs_t& o, int f) { line.Observation(std::trunc(o.SNR[f] * 0.25)); }
void Blank(Line& line, int fields = 1) { line.Spaces(kFieldWidth * fields); }

// The order code, phase, Doppler, strength must match the types announced in the header. Strength
// is stored in quarters of a dB-Hz, so 181 is 45.25 and is written as 45.
void Group(Line& line, const satobs_t& o, int f) {
    Code(line, o, f);
    Phase(line, o, f);
    Doppler(line, o, f);
    Strength(line, o, f);
}

// RINEX 2: types C1 L1 D1 S1, then by board and system P2 L2 D2 S2 and
// the BeiDou C7 L7 D7 S7, five to a line.
void Rinex2Record(Line& line, const satobs_t& o, const rnx_t& rnx) {
    // These four fields leave room for one more on the line, which is why the branches below write
    // one field, or a blank, before their first line break.
    Group(line, o, 0);
    const bool bds = satsys(o.sat, nullptr) == kSysBds;
    if (rnx.boardtype == 0) {
        line.Newline();
    } else if (rnx.boardtype == 6) {
        Code(line, o, 1);
        line.Newline();
        Phase(line, o, 1);
        Doppler(line, o, 1);
        Strength(line, o, 1);
        line.Newline();
    } else if (bds) {
        // A BeiDou satellite has no P2 L2 D2 S2, so blanks hold these four places and its second
        // frequency goes to the C7 group. That makes 4 + 1 + 3 + 2 + 2 = 12 fields on three lines.
        Blank(line);
        line.Newline();
        Blank(line, 3);
        Code(line, o, 1);
        Phase(line, o, 1);
        line.Newline();
        Doppler(line, o, 1);
        Strength(line, o, 1);
        line.Newline();
    } else {
        Code(line, o, 1);
        line.Newline();
        Phase(line, o, 1);
        Doppler(line, o, 1);
        Strength(line, o, 1);
        // With BeiDou switched on the other satellites need 12 fields as well. The blanks stand
        // for C7 L7 D7 S7; without the third line a reader would take the next satellite's data
        // for it.
        if (rnx.navsys[kRnxBds] != 0) {
            Blank(line, 2);
            line.Newline();
            Blank(line, 2);
        }
        line.Newline();
    }
}

void Rinex2Epoch(Line& line, const Calendar& c, const std::vector<const satobs_t*>& records, const rnx_t& rnx) {
    line.Format(" %02d %02d %02d %02d %02d%11.7f  0%3d", c.year % 100, c.month, c.day, c.hour, c.min, c.sec,
                static_cast<int>(records.size()));
    for (size_t i = 0; i < records.size(); ++i) {
        // The text before the first identifier is 32 characters long, so continuation lines are
        // indented by the same amount. 25 satellites give lines of 12, 12 and 1.
        if (i > 0 && i % kV2SatsPerLine == 0) {
            line.Newline().Spaces(32);
        }
        SatelliteId(line, records[i]->sat);
    }
    line.Newline();
    for (const satobs_t* o : records) {
        Rinex2Record(line, *o, rnx);
    }
}

void Rinex3Record(Line& line, const satobs_t& o, const SlotPlan& plan) {
    int prn = 0;
    const int sys = satsys(o.sat, &prn);
    SatelliteId(line, o.sat);
    // The limit keeps f below kFreqSlots whatever the plan contains.
    const int slots = std::min(plan.slots[SlotSystemOf(sys)], kFreqSlots);
    for (int f = 0; f < slots; ++f) {
        // The two BeiDou generations share one list of columns but differ in one group. With three
        // slots, PRN 17 and above is laid out as slot 0, blank, slot 1, slot 2, and a lower PRN as
        // slot 0, slot 1, blank, slot 2. The blank group keeps later slots under their own types.
        if (sys == kSysBds && plan.bdsGenerations && f == (prn >= kBdsGen3FirstPrn ? 1 : 2)) {
            Blank(line, 4);
        }
        Group(line, o, f);
    }
    line.Newline();
}

void Rinex3Epoch(Line& line, const Calendar& c, const std::vector<const satobs_t*>& records, const raw_t& raw,
                 const rnx_t& rnx) {
    line.Format("> %04d %02d %02d %02d %02d%11.7f  0%3d%21s\n", c.year, c.month, c.day, c.hour, c.min, c.sec,
                static_cast<int>(records.size()), "");
    // One plan is made for the whole epoch, so its records all follow the same columns.
    const SlotPlan plan = ObsSlotPlan(rnx, raw.slotopt != 0);
    for (const satobs_t* o : records) {
        Rinex3Record(line, *o, plan);
    }
}

// An event record's first line: flag and the number of records that
// follow.
void EventLine(Line& line, const rnx_t& rnx, int flag, int records) {
    // The date stays blank, and the padding puts the flag where an epoch line has it: column 32 in
    // RINEX 3 and column 29 in RINEX 2.
    if (Rinex3(rnx)) {
        line.Format(">%30s%d%3d%21s\n", "", flag, records, "");
    } else {
        line.Format("%28s%d%3d\n", "", flag, records);
    }
}

int WriteEventMark(FILE* fp, const Calendar& c, const rnx_t& rnx) {
    Line line;
    if (Rinex3(rnx)) {
        line.Format("> %04d %02d %02d %02d %02d%11.7f  %d%3d%21s\n", c.year, c.month, c.day, c.hour, c.min, c.sec,
                    kEventFlag, 1, "");
    } else {
        line.Format(" %02d %02d %02d %02d %02d%11.7f  %d%3d\n", c.year % 100, c.month, c.day, c.hour, c.min, c.sec,
                    kEventFlag, 1);
    }
    // This comment is the one record announced in the line above. Its text takes 12 + 3 + 45 = 60
    // columns, and the shared counter moves on with each mark written.
    line.Format("%12s # %-45d", "Manual Event", WriterState().g_marktimecount++).Label("COMMENT");
    Put(fp, line.str());
    return 1;
}

// The spacing that agrees with more of the sampled ones: the latest
// spacing d or the last sample, d on a tie.
double VoteInterval(double d) {
    const ObsWriterState& s = WriterState();
    const auto agreeing = [&](double candidate) {
        return std::count_if(s.dinterval, s.dinterval + kVoteSamples,
                             [&](double x) { return std::fabs(x - candidate) < kAgreement; });
    };
    // Comparing two candidates keeps a gap just before the vote from winning: if the samples are
    // all 1.0 s and d is 2.0 s, the last sample has ten votes against none and 1.0 s is returned.
    const double last = s.dinterval[kVoteSamples - 1];
    return agreeing(last) > agreeing(d) ? last : d;
}

// A requested interval replaces the detected one when it is a whole
// multiple of it (in hundredths of a second).
bool WholeMultiple(double requested, double detected) {
    // For 1 s against 0.2 s, 100 divides by 20 and the request is accepted. 0.25 s against 0.1 s
    // leaves 25 mod 10 = 5 and is refused, as is 0.125 s, which is not a whole number of
    // hundredths.
    const double r = requested * 100.0, d = std::round(detected * 100.0);
    return d > 0.0 && std::fabs(r - std::round(r)) < 1e-6 && std::fmod(std::round(r), d) == 0.0;
}

// While the interval is unknown, samples the epoch spacings and then votes
// on them; a larger requested interval that is a whole multiple of the
// result is adopted and the header written again.
void DetectInterval(rnx_t& rnx, double t, double requested) {
    ObsWriterState& s = WriterState();
    // A spacing needs an earlier epoch, and lastsec is -1 until one has been written. Once the
    // interval is known, nothing more is sampled.
    if (rnx.lastsec <= 0.0 || !Unknown(rnx.interval)) {
        return;
    }
    // Rounding to hundredths removes small clock offsets, so 0.9998 s counts as 1 s.
    const double spacing = std::round((t - rnx.lastsec) * 100.0) / 100.0;
    // With counts 10 to 20 the spacings go to entries 0 to 10, and the epoch that finds a count of
    // 21 votes. WriteRinexObsRec advances the count, so the two must stay in step to keep the
    // index inside the array.
    if (s.nfirstCount >= kSampleFrom && s.nfirstCount < kSampleFrom + kSampleCount) {
        s.dinterval[s.nfirstCount - kSampleFrom] = spacing;
    } else if (s.nfirstCount >= kSampleFrom + kSampleCount) {
        rnx.interval = VoteInterval(spacing);
        if (requested > rnx.interval && WholeMultiple(requested, rnx.interval)) {
            rnx.interval = requested;
            s.beRewrite = 0;
        }
    }
}

bool OffGrid(double calendarSeconds, double interval) {
    if (Unknown(interval)) {
        return false;
    }
    // The remainder can lie just above zero or just below the interval, and both count as on the
    // grid. With 5 s, a second of 14.99995 leaves 4.99995 and passes, while 12 leaves 2 and is
    // off.
    const double off = std::fmod(calendarSeconds, interval);
    return off > kGridTolerance && std::fabs(off - interval) > kGridTolerance;
}

// An observation epoch earlier than the last one written.
bool BeforeLastEpoch(const rnx_t& rnx, int week, double t) {
    // A week of -1 means that nothing has been written, so the first epoch passes. An epoch with
    // the same time as the last one passes too.
    return rnx.week >= 0 && (week < rnx.week || (week == rnx.week && t < rnx.lastsec));
}

// Event marks may come before the last epoch; only one earlier in both
// week and seconds is refused.
bool EventBeforeLastEpoch(const rnx_t& rnx, int week, double t) { return t < rnx.lastsec && rnx.week > week; }

}  // namespace

}  // namespace rinex

using namespace rinex;

int Initial_Rnx(rnx_t* rnx) {
    if (rnx == nullptr) {
        return 0;
    }
    // The negative week and seconds mean that no epoch has been written yet, and the interval of 0
    // means unknown, which is what lets the detection start.
    rnx->week = -1;
    rnx->version = 302;
    rnx->firstsec = -1.0;
    rnx->lastsec = -1.0;
    rnx->interval = 0.0;
    for (auto* text : {&rnx->prog, &rnx->runby, &rnx->observer, &rnx->agency}) {
        SetText(*text, "KORVAN");
    }
    std::snprintf(rnx->marker, sizeof rnx->marker, "%s", "    ");
    SetText(rnx->markerno, "         ");
    SetText(rnx->anttype, "ADVNULLANTENNA  NONE");
    for (auto* text : {&rnx->markertype, &rnx->rectype, &rnx->recnum, &rnx->recver, &rnx->antnum, &rnx->antthird}) {
        SetText(*text, "");
    }
    std::fill(std::begin(rnx->apppos), std::end(rnx->apppos), 0.0);
    std::fill(std::begin(rnx->antdel), std::end(rnx->antdel), 0.0);
    std::fill(std::begin(rnx->navsys), std::end(rnx->navsys), 1);
    // Without this reset a new file would go on with the samples and event numbers of the one
    // before.
    WriterState() = ObsWriterState{};
    return 1;
}

// The interval argument has three uses: kRnxEventMark writes an event mark, 0 writes epochs
// without detection or thinning, and another value is the requested spacing. The result is 1 for
// written, 0 for a null argument or an epoch off the grid, and -1 for one that comes too early.
int WriteRinexObsRec(FILE* fp, const raw_t* raw, rnx_t* rnx, double interval) {
    if (fp == nullptr || raw == nullptr || rnx == nullptr) {
        return 0;
    }
    const int week = raw->week;
    const double t = raw->tow;
    const bool event = interval == kRnxEventMark;
    if (event ? EventBeforeLastEpoch(*rnx, week, t) : BeforeLastEpoch(*rnx, week, t)) {
        return -1;
    }
    const Calendar c = CalendarOf(week, t, interval);
    // An event leaves here, before the first and last epoch fields are touched, so marks do not
    // disturb the order check or the sampled spacings.
    if (event) {
        return WriteEventMark(fp, c, *rnx);
    }
    if (rnx->firstsec < 0.0) {
        rnx->firstweek = week;
        rnx->firstsec = t;
    }
    ObsWriterState& s = WriterState();
    if (interval != 0.0) {
        DetectInterval(*rnx, t, interval);
        // This return comes before lastsec is updated, so the next comparison is still made with
        // an epoch that was written.
        if (OffGrid(c.sec, rnx->interval)) {
            return 0;
        }
        if (s.beRewrite == 0) {
            WriteRinexObsHeader(fp, raw, rnx);
            // The header function rewinds the file and leaves the position behind the header.
            // Without this seek the epoch would be written over the first records.
            std::fseek(fp, 0, SEEK_END);
            s.beRewrite = 1;
        }
        if (Unknown(rnx->interval)) {
            ++s.nfirstCount;
        }
    }
    rnx->week = rnx->lastweek = week;
    rnx->lastsec = t;
    const std::vector<const satobs_t*> records = WrittenRecords(*raw, *rnx);
    Line line;
    if (Rinex3(*rnx)) {
        Rinex3Epoch(line, c, records, *raw, *rnx);
    } else {
        Rinex2Epoch(line, c, records, *rnx);
    }
    Put(fp, line.str());
    return 1;
}

int WriteStopAndGoInfo(FILE* fp, const raw_t* raw, rnx_t* rnx) {
    if (fp == nullptr || raw == nullptr || rnx == nullptr) {
        return 0;
    }
    constexpr int kNewSite = 3, kStartMoving = 2;
    const bool v3 = Rinex3(*rnx);
    Line line;
    if (raw->stopgo == 1) {
        // The new site position is kept in rnx as well, so a header written later shows it.
        std::copy(std::begin(raw->pos), std::end(raw->pos), rnx->apppos);
        // The last argument must equal the number of lines that follow, here five, because a
        // reader uses it to find the next epoch.
        EventLine(line, *rnx, kNewSite, 5);
        MarkerNameLine(line, Bounded(reinterpret_cast<const char*>(raw->site), kSiteMarkerNameLength));
        MarkerNumberLine(line, *rnx);
        ApproxPositionLine(line, rnx->apppos);
        // raw->antdel is ordered east, north, height, and the line wants the height first.
        AntennaDeltaLine(line, raw->antdel[2], raw->antdel[0], raw->antdel[1]);
        CommentLine(line, v3 ? "--> THIS IS THE START OF A NEW SITE <--" : "*** NEW SITE OCCUPATION FOLLOWS ! ***");
    } else if (raw->stopgo == 0) {
        EventLine(line, *rnx, kStartMoving, 1);
        CommentLine(line, v3 ? "*** FROM NOW ON KINEMATIC DATA! ***" : "*** START MOVING ANTENNA ! ***");
    } else if (v3) {
        // Reached for the remaining stopgo values in RINEX 3. RINEX 2 writes no text for them, yet
        // the result is still 1.
        EventLine(line, *rnx, kNewSite, 3);
        MarkerNameLine(line, "");
        ApproxPositionLine(line, raw->pos);
        CommentLine(line, "--> THIS IS THE START OF A NEW SITE <--");
    }
    Put(fp, line.str());
    return 1;
}

// Writes one line for each call, with the time as week and seconds and again as calendar date,
// then the three coordinates from raw->pos.
int WriteBestxyzFile(FILE* fp, const raw_t* raw) {
    if (fp == nullptr || raw == nullptr) {
        return 0;
    }
    const Calendar c = CalendarOf(raw->week, raw->tow, 0.0);
    std::fprintf(fp, "%04d %10.3f %04d %02d %02d %02d %02d %6.3f %14.4f%14.4f%14.4f\n", raw->week, raw->tow, c.year,
                 c.month, c.day, c.hour, c.min, c.sec, raw->pos[0], raw->pos[1], raw->pos[2]);
    return 1;
}

int cmpobs(const void* a, const void* b) {
    // Orders by ascending satellite number in the form std::qsort expects. Subtracting the two
    // comparisons gives -1, 0 or 1 and cannot overflow.
    const int satA = static_cast<const satobs_t*>(a)->sat, satB = static_cast<const satobs_t*>(b)->sat;
    return (satA > satB) - (satA < satB);
}

}  // namespace gnss
