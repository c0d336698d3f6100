// Range logs: 43 (full records) and 140 (compressed records).
#include <algorithm>
#include <cmath>
#include <iterator>

#include "raw_decode.h"

namespace gnss::rawlog {

namespace {

constexpr uint32_t kRangeRecordLength = 44;
constexpr uint32_t kRangeCmpRecordLength = 24;
constexpr double kAdrRollover = 8388608.0;  // compressed accumulated Doppler wraps at 2^23 cycles
constexpr int kGloFrequencyOffset = 7;      // board frequency values are channel + 7

// Board PRN ranges: GLONASS slot + 37 (slots 1-24 only: the slot tables
// have 24 entries).
constexpr int kGloFirstPrn = 38, kGloLastPrn = 61;

// One signal of the tracking status: constellation and signal type to
// frequency slot, signal code (RTKLIB numbering) and carrier (MHz; 0 for
// GLONASS, whose carrier follows the frequency channel).
struct SignalEntry {
    uint8_t constellation;
    uint8_t signalType;
    int8_t slot;
    uint8_t code;
    double mhz;
};

constexpr SignalEntry kSignals[] = {
    // GPS (0) and QZSS (5)
    {0, 0, 0, 1, 1575.42},
    {0, 5, 1, 19, 1227.60},
    {0, 9, 1, 19, 1227.60},
    {0, 17, 1, 14, 1227.60},
    {0, 6, 2, 24, 1176.45},
    {0, 14, 2, 25, 1176.45},
    {0, 16, 3, 8, 1575.42},
    {5, 0, 0, 1, 1575.42},
    {5, 5, 1, 19, 1227.60},
    {5, 9, 1, 19, 1227.60},
    {5, 17, 1, 14, 1227.60},
    {5, 6, 2, 24, 1176.45},
    {5, 14, 2, 25, 1176.45},
    {5, 16, 3, 8, 1575.42},
    // GLONASS
    {1, 0, 0, 1, 0.0},
    {1, 1, 1, 14, 0.0},
    {1, 5, 1, 19, 0.0},
    // SBAS
    {2, 0, 0, 1, 1575.42},
    {2, 5, 1, 24, 1176.45},
    // Galileo
    {3, 1, 0, 11, 1575.42},
    {3, 2, 0, 1, 1575.42},
    {3, 17, 1, 28, 1207.14},
    {3, 12, 2, 25, 1176.45},
    {3, 20, 3, 37, 1191.795},
    {3, 7, 4, 32, 1278.75},
    // BeiDou
    {4, 0, 0, 47, 1561.098},
    {4, 4, 0, 47, 1561.098},
    {4, 1, 1, 27, 1207.14},
    {4, 5, 1, 27, 1207.14},
    {4, 17, 1, 27, 1207.14},
    {4, 9, 1, 52, 1176.45},
    {4, 12, 1, 52, 1176.45},
    {4, 2, 2, 42, 1268.52},
    {4, 21, 2, 42, 1268.52},
    {4, 6, 2, 43, 1268.52},
    {4, 7, 3, 51, 1575.42},
    {4, 8, 3, 51, 1575.42},
};

// System codes by constellation number 0-5.
constexpr uint8_t kConstellationSystems[] = {kSysGps, kSysGlo, kSysSbs, kSysGal, kSysBds, kSysQzs};

struct TrackStatus {
    uint8_t sys = 0;
    const SignalEntry* signal = nullptr;  // null: rejected
    bool phaseLock, parityKnown, codeLock, bit19, halfCycle;
};

TrackStatus DecodeTrackStatus(uint32_t status) {
    TrackStatus ts{};
    ts.phaseLock = (status >> 10) & 1;
    ts.parityKnown = (status >> 11) & 1;
    ts.codeLock = (status >> 12) & 1;
    ts.bit19 = (status >> 19) & 1;
    ts.halfCycle = (status >> 28) & 1;
    const unsigned constellation = (status >> 16) & 7;
    const unsigned signalType = (status >> 21) & 31;
    if (constellation >= std::size(kConstellationSystems)) {
        return ts;
    }
    ts.sys = kConstellationSystems[constellation];
    const auto* entry = std::find_if(std::begin(kSignals), std::end(kSignals), [&](const SignalEntry& e) {
        return e.constellation == constellation && e.signalType == signalType;
    });
    ts.signal = entry != std::end(kSignals) ? entry : nullptr;
    return ts;
}

// Board PRN to internal number by system; 0 outside the ranges the tables
// hold.
struct PrnRange {
    uint8_t sys;
    int first, last;
    int offset;
};

constexpr PrnRange kOem7Numbers[] = {
    {kSysGps, 1, 32, 0},   {kSysGlo, kGloFirstPrn, kGloLastPrn, 41},
    {kSysGal, 1, 36, 102}, {kSysQzs, 193, 199, -54},
    {kSysBds, 1, 46, 32},  {kSysSbs, 120, 144, 26},
};

int NumberInRanges(const PrnRange* begin, const PrnRange* end, uint8_t sys, int prn) {
    for (const PrnRange* range = begin; range != end; ++range) {
        if (range->sys == sys && prn >= range->first && prn <= range->last) {
            return prn + range->offset;
        }
    }
    return 0;
}

int satnov_OEM7(uint8_t sys, int prn) {
    return NumberInRanges(std::begin(kOem7Numbers), std::end(kOem7Numbers), sys, prn);
}

// One record of either log, in plain units.
struct RangeRecord {
    uint32_t status;
    int prn;
    int fcn;       // GLONASS frequency channel
    double psr;    // m
    double adr;    // accumulated Doppler, cycles
    double dop;    // Hz
    double cn0;    // dB-Hz
    double lockt;  // s
};

// How the two range logs differ.
struct RangeLog {
    uint32_t recordLength;
    RangeRecord (*read)(const LogBody& body, uint32_t at);
    double epochTolerance;  // a log further than this from the epoch starts a new one
    int bdsDirectBelow;     // direct numbering: a BeiDou PRN below this is + 160 first
    bool bit19NeedsDirect;  // the bit-19 slot rule only with direct numbering
    bool compressed;        // phase modulo 2^23 cycles, signal code stored
};

// Numbering of boards that report their own PRNs: BeiDou as 161-197 (or
// below, + 160), GLONASS as slot + 37, GPS and Galileo as they are (Galileo
// PRNs keep Galileo numbers, never BeiDou ones).
int DirectNumber(uint8_t sys, int prn, const RangeLog& rules) {
    constexpr int kBdsBoardBase = 160, kBdsFirst = 161, kBdsLast = 197, kBdsToInternal = -128;
    constexpr PrnRange kDirect[] = {
        {kSysGps, 1, 32, 0},
        {kSysGlo, kGloFirstPrn, kGloLastPrn, 41},
        {kSysBds, kBdsFirst, kBdsLast, kBdsToInternal},
        {kSysGal, 1, 36, 102},
    };
    if (sys == kSysBds && prn < rules.bdsDirectBelow) {
        prn += kBdsBoardBase;
    }
    return NumberInRanges(std::begin(kDirect), std::end(kDirect), sys, prn);
}

// A record's place: satellite and slot after numbering, or sat 0 to skip.
struct Placement {
    int sat = 0;
    int slot = 0;
};

Placement Place(const raw_t* raw, const TrackStatus& ts, int prn, const RangeLog& rules) {
    Placement place;
    if (ts.signal == nullptr || !ts.codeLock) {
        return place;
    }
    place.slot = ts.signal->slot;
    place.sat = raw->numopt == 0 ? satnov_OEM7(ts.sys, prn) : DirectNumber(ts.sys, prn, rules);
    const bool bit19Applies = raw->slotopt == 0 && (raw->numopt != 0 || !rules.bit19NeedsDirect);
    if (bit19Applies && ts.bit19) {
        place.slot = 2;
    }
    return place;
}

// Records the lock state and, for a GLONASS satellite whose slot entry names
// another satellite, the channel the board reports.
void NoteLockAndChannel(raw_t* raw, const TrackStatus& ts, const RangeRecord& rec, const Placement& place) {
    if (ts.sys == kSysGlo && rec.prn >= kGloFirstPrn && rec.prn <= kGloLastPrn) {
        gloephrec_t& entry = raw->gloeph[rec.prn - kGloFirstPrn];
        if (entry.sat != place.sat) {
            entry.frq = static_cast<int8_t>(rec.fcn);
        }
    }
    raw->lockt[place.sat - 1][place.slot] = static_cast<float>(rec.lockt);
    raw->halfc[place.sat - 1][place.slot] = ts.halfCycle;
}

// The epoch record of a satellite at time t, appended when new; null when
// the epoch is full. A log at another time empties the epoch first.
satobs_t* EpochRecord(raw_t* raw, double t, int sat, double tolerance) {
    obsepoch_t& obs = raw->obs;
    if (std::fabs(t - obs.time) > tolerance) {
        ClearEpoch(raw);
    }
    for (int i = 0; i < obs.n; ++i) {
        if (obs.data[i].sat == sat) {
            return &obs.data[i];
        }
    }
    if (obs.n >= kMaxEpochObs) {
        return nullptr;
    }
    satobs_t* record = &obs.data[obs.n++];
    record->sat = static_cast<uint8_t>(sat);
    obs.time = t;
    return record;
}

bool ValidCn0(double cn0) { return cn0 >= 0.0 && cn0 < 255.0; }

void StoreRange(satobs_t* out, int f, const TrackStatus& ts, const RangeRecord& rec) {
    out->P[f] = rec.psr;
    out->L[f] = ts.phaseLock ? -rec.adr : 0.0;
    out->D[f] = static_cast<float>(rec.dop);
    out->SNR[f] = ValidCn0(rec.cn0) ? rec.cn0 * 4.0 : 0.0;
    out->LLI[f] = static_cast<uint8_t>((rec.lockt < 0.0 ? 1 : 0) + (ts.parityKnown ? 0 : 2));
}

double Wavelength(int sat, const TrackStatus& ts, const RangeRecord& rec) {
    if (ts.sys == kSysGlo) {
        return satwavelen(sat, ts.signal->slot, static_cast<signed char>(rec.fcn));
    }
    return kSpeedOfLight / (ts.signal->mhz * 1e6);
}

// The compressed phase wraps every 2^23 cycles: the roll count is recovered
// from the pseudorange.
void StoreRangeCmp(satobs_t* out, int f, const TrackStatus& ts, const RangeRecord& rec, double wavelength) {
    const double rolls = (rec.psr / wavelength + rec.adr) / kAdrRollover;
    const double phase = kAdrRollover * std::floor(rolls > 0.0 ? rolls + 0.5 : rolls - 0.5) - rec.adr;
    out->P[f] = rec.psr;
    out->L[f] = ts.phaseLock && ts.parityKnown ? phase : 0.0;
    out->LLI[f] = ts.parityKnown ? 0 : 2;
    out->D[f] = static_cast<float>(rec.dop);
    out->SNR[f] = ValidCn0(rec.cn0) ? static_cast<uint8_t>(std::floor(rec.cn0 * 4.0 + 0.5)) : 0.0;
    out->code[f] = ts.signal->code;
}

RangeRecord ReadRange(const LogBody& body, uint32_t at) {
    RangeRecord rec{};
    rec.prn = body.U2(at);
    rec.fcn = body.U2(at + 2) - kGloFrequencyOffset;
    rec.psr = body.R8(at + 4);
    rec.adr = body.R8(at + 16);
    rec.dop = body.R4(at + 28);
    rec.cn0 = body.R4(at + 32);
    rec.lockt = body.R4(at + 36);
    rec.status = body.U4(at + 40);
    return rec;
}

RangeRecord ReadRangeCmp(const LogBody& body, uint32_t at) {
    constexpr uint32_t kDopplerSign = 1u << 27, kDopplerMask = 0x0FFFFFFF;
    constexpr double kPsrRollover = 2097152.0;  // m per unit of the pseudorange's top byte
    RangeRecord rec{};
    rec.status = body.U4(at);
    const uint32_t doppler = body.U4(at + 4) & kDopplerMask;
    rec.dop = static_cast<int32_t>((doppler ^ kDopplerSign) - kDopplerSign) / 256.0;
    rec.psr = (body.U4(at + 7) >> 4) / 128.0 + body.U1(at + 11) * kPsrRollover;
    rec.adr = body.I4(at + 12) / 256.0;
    rec.prn = body.U1(at + 17);
    rec.lockt = (body.U4(at + 18) & 0x1FFFFF) / 32.0;
    rec.cn0 = ((body.U2(at + 20) >> 5) & 31) + 20.0;
    rec.fcn = ((body.U1(at + 21) >> 2) & 63) - kGloFrequencyOffset;
    return rec;
}

int DecodeRanges(raw_t* raw, const LogBody& body, const RangeLog& log) {
    const uint32_t n = body.U4(0);
    // 64-bit: n comes from the log.
    if (body.size() < 4 + static_cast<uint64_t>(n) * log.recordLength) {
        return kRawError;
    }
    const double t = raw->tow;
    for (uint32_t i = 0; i < n; ++i) {
        const RangeRecord rec = log.read(body, 4 + i * log.recordLength);
        const TrackStatus ts = DecodeTrackStatus(rec.status);
        const Placement place = Place(raw, ts, rec.prn, log);
        if (place.sat == 0) {
            continue;
        }
        const double wavelength = log.compressed ? Wavelength(place.sat, ts, rec) : 0.0;
        if (log.compressed && wavelength <= 0.0) {
            continue;
        }
        NoteLockAndChannel(raw, ts, rec, place);
        satobs_t* out = EpochRecord(raw, t, place.sat, log.epochTolerance);
        if (out == nullptr) {
            continue;
        }
        if (log.compressed) {
            StoreRangeCmp(out, place.slot, ts, rec, wavelength);
        } else {
            StoreRange(out, place.slot, ts, rec);
        }
    }
    raw->obs.time = t;
    return kRawObservation;
}

constexpr RangeLog kRangeLog{kRangeRecordLength, ReadRange, 1e-9, 160, true, false};
constexpr RangeLog kRangeCmpLog{kRangeCmpRecordLength, ReadRangeCmp, 0.001, 30, false, true};

}  // namespace

int DecodeRange(raw_t* raw, const LogBody& body) { return DecodeRanges(raw, body, kRangeLog); }

int DecodeRangeCmp(raw_t* raw, const LogBody& body) { return DecodeRanges(raw, body, kRangeCmpLog); }

}  // namespace gnss::rawlog
