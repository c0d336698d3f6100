// The satellite tables and the board's status reports.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <span>

#include "board_output.h"
#include "commands/report_frame.h"
#include "controller/korvan_rtk.h"
#include "controller/panel_devices.h"
#include "devutil/korvan_msg_helper.h"
#include "fieldbook/hb_manager.h"
#include "gnss/gnss_imp.h"
#include "iobase/cutil.h"
#include "iobase/data_msg.h"
#include "iobase/logb_msg.h"
#include "log_body.h"
#include "logging/logger_helper.h"

namespace {

// Satellite systems of the visibility log.
enum VisSystem : uint32_t { kVisGps = 0, kVisGlonass = 1, kVisSbas = 2, kVisGalileo = 5, kVisBeiDou = 6, kVisQzss = 7 };
// Satellite systems of a range record's tracking status (bits 16-18).
enum RangeSystem : unsigned { kRngGps = 0, kRngGlonass = 1, kRngGalileo = 3, kRngBeiDou = 4, kRngQzss = 5 };

// Byte sizes of the logs: entry i starts at header + size * i, so visibility entry 2 starts at
// byte 16 + 40 * 2 = 96.
constexpr uint64_t kVisHeader = 16, kVisEntry = 40;
constexpr uint64_t kRangeCmpHeader = 4, kRangeCmpRecord = 24;
constexpr uint64_t kRangeHeader = 4, kRangeRecord = 44;
// Counted in calls of refreshSatsInfo, not in seconds; AgeSection shows how it runs out.
constexpr uint8_t kAgeLimit = 9;
constexpr int kQzssPrnBase = 192;
constexpr int kGloSlotBase = 37;  // board slot numbers 38..61 follow it
// A satellite whose age passes this many refreshes is cleared.
constexpr int kRefreshLogEvery = 10;

// Table index of a PRN in first..first + slots - 1; -1 outside.
int IndexIn(int prn, int first, int slots) { return prn >= first && prn < first + slots ? prn - first : -1; }

// The four doubles of a visibility entry into a satellite entry.
template <class Entry>
void StoreVisibility(Entry& sat, const LogBody& body, uint64_t entry) {
    // The entry opens with its 4-byte id, and the four doubles at 8 to 39 fill it up to kVisEntry.
    sat.elevation = body.Get<double>(entry + 8);
    sat.azimuth = body.Get<double>(entry + 16);
    sat.trueDoppler = body.Get<double>(entry + 24);
    sat.apparentDoppler = body.Get<double>(entry + 32);
}

// One visibility entry into its section; false when its PRN is out of range.
bool StoreVisEntry(svinfo_tag& t, uint32_t system, const LogBody& body, uint64_t entry) {
    // The upper half of the id is the PRN; for GLONASS the lower half is the signed frequency
    // channel. An id of 0x0026FFFD gives PRN 38 and channel -3.
    const uint32_t id = body.Get<uint32_t>(entry);
    const int prn = static_cast<int>(id >> 16);
    // Generic because the sections have different types. The index is tested before anything is
    // written, so a PRN out of range leaves the section untouched.
    auto store = [&](auto& section, int index, uint32_t storedPrn) {
        if (index < 0) {
            return false;
        }
        // Age 1 marks the satellite as just seen and restarts its count in AgeSection; 0 means an
        // unused place.
        section.age[index] = 1;
        StoreVisibility(section.sat[index], body, entry);
        section.sat[index].id = storedPrn;
        return true;
    };
    switch (system) {
        case kVisGps:
            return store(t.gps, IndexIn(prn, 1, 32), static_cast<uint32_t>(prn));
        case kVisGalileo:
            return store(t.gal, IndexIn(prn, 1, 38), static_cast<uint32_t>(prn));
        case kVisBeiDou:
            return store(t.bds, IndexIn(prn, 1, 64), static_cast<uint32_t>(prn));
        case kVisQzss: {
            // Both numberings end in the same ten places: PRN 195 and PRN 3 each give index 2, and
            // both are stored as 195.
            const int index = prn > kQzssPrnBase ? IndexIn(prn, kQzssPrnBase + 1, 10) : IndexIn(prn, 1, 10);
            return store(t.qzss, index, static_cast<uint32_t>(index + kQzssPrnBase + 1));
        }
        case kVisGlonass: {
            // Board numbers 38 to 61 give index 0 to 23, and plain slot numbers from 1 upwards are
            // taken too: 40 and 3 both give index 2, stored as slot 3. Numbers 33 to 37 belong to
            // neither range and are refused.
            const int index = prn > kGloSlotBase ? IndexIn(prn, kGloSlotBase + 1, 24) : IndexIn(prn, 1, 32);
            if (index < 0) {
                return false;
            }
            // Written out instead of going through store, because a GLONASS entry keeps a slot and
            // a channel where the others keep an id.
            GloSvEntry_t& sat = t.glo.sat[index];
            t.glo.age[index] = 1;
            StoreVisibility(sat, body, entry);
            sat.slot = static_cast<uint16_t>(index + 1);
            sat.channel = static_cast<int16_t>(id & 0xFFFF);
            return true;
        }
        // SBAS entries end here as well: procLogbSatvis keeps their number but has no section for
        // them.
        default:
            return false;
    }
}

// Which signal slot (1-based) a range record's signal type goes to.
struct SignalRoute {
    uint8_t signal;
    uint8_t slot;
};
// Several types may share a slot, such as GPS 5, 9 and 17 in slot 2; when a log holds more than
// one of them for a satellite, the last record stays.
constexpr SignalRoute kGpsSignals[] = {{0, 1}, {5, 2}, {9, 2}, {17, 2}, {6, 3}, {14, 3}};
constexpr SignalRoute kGloSignals[] = {{0, 1}};
constexpr SignalRoute kGalSignals[] = {{1, 1}, {2, 1}, {6, 2}, {12, 2}, {16, 3}, {17, 3}};
constexpr SignalRoute kBdsSignals[] = {{0, 1}, {4, 1}, {8, 1}, {1, 2}, {5, 2}, {12, 2}, {17, 2}};
constexpr SignalRoute kQzssSignals[] = {{0, 1}, {16, 1}, {17, 2}, {14, 3}};

// How the records of one system reach the tables.
struct RangeRule {
    unsigned system;
    // The range of PRNs accepted: firstPrn maps to table index 0, and slots is the number of
    // places from there.
    int firstPrn;
    int slots;
    std::span<const SignalRoute> signals;
    uint8_t otherSlot;    // the slot of any other signal type; 0: none
    bool ageWithoutSlot;  // the age is set even when nothing is stored
};
// Exactly one rule per system, as StoreRange takes the first match. A system without a rule is
// dropped there.
constexpr RangeRule kRangeRules[] = {
    {kRngGps, 1, 32, kGpsSignals, 0, false},     {kRngGlonass, 38, 24, kGloSignals, 2, true},
    {kRngGalileo, 1, 38, kGalSignals, 0, false}, {kRngBeiDou, 1, 64, kBdsSignals, 3, true},
    {kRngQzss, 193, 10, kQzssSignals, 0, true},
};

// A type that has no route falls back to the rule's other slot: GLONASS type 5 goes to slot 2,
// while GPS type 3 gives 0, meaning no slot.
uint8_t SlotOf(const RangeRule& rule, unsigned signal) {
    for (const SignalRoute& route : rule.signals) {
        if (route.signal == signal) {
            return route.slot;
        }
    }
    return rule.otherSlot;
}

// A two's complement field of len bits in little-endian bit order.
int64_t SignedBitsLE(const unsigned char* record, int pos, int len) {
    // Flipping the sign bit and subtracting its weight extends the sign. For 28 bits all set,
    // 0xFFFFFFF becomes 0x7FFFFFF, and less 0x8000000 that is -1. The callers use 28 and 32 bits;
    // len must be at least 1 and below 64.
    const uint64_t raw = CUtil::GetBitlluLE(record, pos, len);
    const uint64_t sign = uint64_t{1} << (len - 1);
    return static_cast<int64_t>(raw ^ sign) - static_cast<int64_t>(sign);
}

// A compressed range record decoded.
struct RangeCmpRecord {
    SvSignal_t signal{};
    unsigned system = 0;
    unsigned signalType = 0;
    int prn = 0;
    int gloFrequency = 0;
};

// Reads bits 0 to 175 of the record, so r must point to a whole record of kRangeCmpRecord bytes;
// the caller ensures it by walking only the entries held.
RangeCmpRecord DecodeRangeCmp(const unsigned char* r) {
    RangeCmpRecord rec;
    rec.signal.trackStatus = CUtil::GetBituLE(r, 0, 32);
    // The system is in bits 16 to 18 and the signal type in bits 21 to 25. A status of 0x00240000
    // gives system 4, BeiDou, and type 1, which kBdsSignals puts into slot 2.
    rec.system = (rec.signal.trackStatus >> 16) & 0x7;
    rec.signalType = (rec.signal.trackStatus >> 21) & 0x1F;
    // Sent in steps of 1/256, so a raw value of -512 is -2.0.
    rec.signal.doppler = static_cast<float>(static_cast<double>(SignedBitsLE(r, 32, 28)) / 256.0);
    // 36 bits do not fit the 32-bit reader, hence the 64-bit one. The field is unsigned in steps
    // of 1/128: raw 1280 is 10.0.
    rec.signal.psr = static_cast<double>(CUtil::GetBitlluLE(r, 60, 36)) / 128.0;
    // 32 signed bits in steps of 1/256 span about 8388608 either way. The value is stored as sent,
    // without adding back any wraps of the field.
    rec.signal.adr = static_cast<double>(SignedBitsLE(r, 96, 32)) / 256.0;
    // Both deviations stay the 4-bit codes 0 to 15 of the log; they are not turned into lengths
    // here.
    rec.signal.psrStdCode = static_cast<float>(CUtil::GetBituLE(r, 128, 4));
    rec.signal.adrStdCode = static_cast<float>(CUtil::GetBituLE(r, 132, 4));
    rec.prn = static_cast<int>(CUtil::GetBituLE(r, 136, 8));
    // Steps of 1/32: raw 64 is 2.0, and the largest 21-bit value comes to just under 65536.
    rec.signal.lockTime = static_cast<float>(CUtil::GetBituLE(r, 144, 21) / 32.0);
    // Five bits with an offset of 20, so the result lies between 20 and 51.
    rec.signal.cn0 = static_cast<float>(CUtil::GetBituLE(r, 165, 5) + 20);
    rec.gloFrequency = static_cast<int>(CUtil::GetBituLE(r, 170, 6));
    return rec;
}

// Finds the system's rule, then the table index and the signal slot, and writes only when these
// allow it. Other signals and the visibility values already stored for the satellite stay as they
// are.
void StoreRange(svinfo_tag& t, const RangeCmpRecord& rec) {
    const auto rule = std::ranges::find(kRangeRules, rec.system, &RangeRule::system);
    if (rule == std::end(kRangeRules)) {
        return;
    }
    const int index = IndexIn(rec.prn, rule->firstPrn, rule->slots);
    const uint8_t slot = SlotOf(*rule, rec.signalType);
    // A GPS record of an unlisted type is dropped whole, while a QZSS one still renews the
    // satellite's age although it stores no signal.
    if (index < 0 || (slot == 0 && !rule->ageWithoutSlot)) {
        return;
    }
    auto store = [&](auto& section) {
        // Same marker as for a visibility entry, so either log keeps a satellite in the table.
        section.age[index] = 1;
        if (slot != 0) {
            // Slots count from 1 and the array from 0; slot 0 must not get here.
            section.sat[index].signal[slot - 1] = rec.signal;
        }
    };
    switch (rec.system) {
        case kRngGps:
            store(t.gps);
            break;
        case kRngGlonass:
            store(t.glo);
            // The frequency field is sent with 7 added to stay positive: raw 4 is channel -3.
            t.glo.sat[index].channel = static_cast<int16_t>(rec.gloFrequency - 7);
            break;
        case kRngGalileo:
            store(t.gal);
            break;
        case kRngBeiDou:
            store(t.bds);
            break;
        // QZSS is the one system left, since systems without a rule have returned above.
        default:
            store(t.qzss);
            break;
    }
}

// Ages every satellite of a section; a satellite past the limit is cleared.
template <class Section>
void AgeSection(Section& section) {
    // A satellite seen at age 1 reaches 10 after nine refreshes without new data and is cleared by
    // the tenth. Age 0 is left alone, so an empty place does not start ageing.
    for (size_t i = 0; i < std::size(section.age); ++i) {
        uint8_t& age = section.age[i];
        if (age > kAgeLimit) {
            age = 0;
            section.sat[i] = {};
        } else if (age != 0) {
            ++age;
        }
    }
}

// The values pass through C variable arguments, so each must match its conversion; a std::string
// has to be given as c_str().
std::string Format(const char* format, auto... values) {
    char text[1024];
    const int length = std::snprintf(text, sizeof text, format, values...);
    // snprintf returns the length it wanted or a negative error: 1500 is cut to the 1023
    // characters present, and -1 gives an empty string.
    return std::string(text, static_cast<size_t>(std::clamp(length, 0, static_cast<int>(sizeof text) - 1)));
}

// A log that needs its body: the body, or an empty one with the error logged.
LogBody BodyOrLog(const std::shared_ptr<CLogbMsg>& msg) {
    if (!msg || msg->GetBuff() == nullptr) {
        RTK_LOGE("Get NULL PTR");
        return {};
    }
    const LogBody body = LogBody::Of(*msg);
    if (!body) {
        // A message that has a buffer but no body gets its own error text, to tell it from a
        // missing message.
        RTK_LOGE("Get NULL DATA PTR");
    }
    return body;
}

}  // namespace

int CKorvanRTK::procLogbSatvis(std::shared_ptr<CLogbMsg> msg) {
    const LogBody body = BodyOrLog(msg);
    if (!body) {
        return -1;
    }
    const uint32_t system = body.Get<uint32_t>(0);
    // A zero here ends the handling before the counts and tables are touched, so the earlier
    // values stay.
    if (body.Get<uint32_t>(4) == 0) {
        return 0;
    }
    const auto count = static_cast<int32_t>(body.Get<uint32_t>(12));
    // The declared count is what gets stored and shown; the loop runs over the entries that fit in
    // the body, so a cut log is not read past its end.
    const uint64_t held = body.EntriesHeld(kVisHeader, kVisEntry, count);
    // Each log covers one system. The member keeps the numbers of the others from earlier logs, so
    // the display is handed all six at once.
    SatVisCounts& counts = m_satVisCounts;
    m_satTables.Update([&](svinfo_tag& t) {
        switch (system) {
            case kVisGps:
                counts.ngps = t.gps.count = count;
                break;
            case kVisGlonass:
                counts.nglo = t.glo.count = count;
                break;
            case kVisSbas:
                counts.nsbas = count;
                break;
            case kVisGalileo:
                counts.ngal = t.gal.count = count;
                break;
            case kVisBeiDou:
                counts.nbds = t.bds.count = count;
                break;
            case kVisQzss:
                counts.nqzss = t.qzss.count = count;
                break;
            default:
                break;
        }
        for (uint64_t i = 0; i < held; ++i) {
            // The result is not needed: an entry with a PRN out of range is skipped and the next
            // one is tried.
            StoreVisEntry(t, system, body, kVisHeader + kVisEntry * i);
        }
    });
    if (const auto ui = m_mainUI.load()) {
        ui->UpdateSatVis(counts.ngps, counts.nglo, counts.nbds, counts.ngal, counts.nsbas, counts.nqzss);
    }
    // Clients get the log as it came from the board, not the tables made from it.
    if (m_rtkdataReport) {
        boardout::ToAuthed(m_hbManager.load(), msg->GetBuff(), msg->Size());
    }
    return 0;
}

int CKorvanRTK::procLogbRangeCMP(std::shared_ptr<CLogbMsg> msg) {
    const LogBody body = BodyOrLog(msg);
    if (!body) {
        return -1;
    }
    const uint32_t count = body.Get<uint32_t>(0);
    RTK_LOGD("Get pRangeCmp ObsCnt:%d unsigned size:%d", static_cast<int>(count), static_cast<int>(sizeof count));
    // The count comes from the log itself, so it is limited to the records the body holds before
    // any are decoded.
    const uint64_t held = body.EntriesHeld(kRangeCmpHeader, kRangeCmpRecord, count);
    m_satTables.Update([&](svinfo_tag& t) {
        for (uint64_t i = 0; i < held; ++i) {
            const auto* record =
                reinterpret_cast<const unsigned char*>(body.data() + kRangeCmpHeader + kRangeCmpRecord * i);
            StoreRange(t, DecodeRangeCmp(record));
        }
    });
    return 0;
}

// One ageing step for the satellite tables and for the position; the limits count these calls, so
// calling it at another rate changes how long old data stays.
int CKorvanRTK::refreshSatsInfo() {
    m_satTables.Update([](svinfo_tag& t) {
        AgeSection(t.gps);
        AgeSection(t.glo);
        AgeSection(t.gal);
        AgeSection(t.bds);
        AgeSection(t.qzss);
    });
    const int32_t age = m_posInfo.Update([](posinfo_tag& pos) {
        // The age before the step is returned. A value of 0 is not counted up, so it stays 0
        // however often this runs.
        const int32_t before = pos.fresh;
        if (pos.fresh != 0) {
            ++pos.fresh;
        }
        return before;
    });
    // Acts at 10, 20, 30 and so on. The first test is needed because 0 is a multiple of ten too.
    if (age > 0 && age % kRefreshLogEvery == 0) {
        RTK_LOGE("[PROCESS]:refresh sats, flag:%d", age);
        if (const auto ui = m_mainUI.load()) {
            ui->UpdateSats(0);
        }
    }
    return 0;
}

int CKorvanRTK::procLogbVersion(std::shared_ptr<CLogbMsg> msg) {
    const LogBody body = BodyOrLog(msg);
    if (!body) {
        return -1;
    }
    constexpr int kWideFromBuild = 1968;
    const auto gnss = m_gnss.load();
    // Builds from 1969 on carry a 32-byte version text. Build 1968 and older, or no board object,
    // get 16, so bytes behind the short field are not taken for version text.
    const size_t width = gnss && gnss->GetBuildVer() > kWideFromBuild ? 32 : 16;
    const std::string model = body.Text(8, 16);
    const std::string version = body.Text(60, width);
    const std::string line = "GNSS Model: " + model + ", Version: " + version;
    RTK_LOGD("%s", line.c_str());
    m_devInfoRec.Update([&](devinfo_tag& info) {
        std::memset(info.gnssVersion, 0, sizeof info.gnssVersion);
        std::memcpy(info.gnssVersion, version.data(), version.size());
    });
    return 0;
}

int CKorvanRTK::procLogbTempSensor(std::shared_ptr<CLogbMsg> msg) {
    const LogBody body = BodyOrLog(msg);
    if (!body) {
        return -1;
    }
    const float ap = body.Get<float>(0);
    const float bb = body.Get<float>(4);
    // Kept even when no report goes out; the conditions below concern the clients alone.
    m_tempGnssAp = ap;
    m_tempGnssBb = bb;
    RTK_LOGD("GNSS Temp---> AP: %.2f, BB: %.2f", ap, bb);
    const auto hb = m_hbManager.load();
    if (boardout::Connected(hb) && m_rtkdataReport) {
        boardout::Report(hb, Format("#temp,%.2f,%.2f,%.2f", m_tempCpu.load(), ap, bb), HB_CONNID_AUTHED);
    }
    return 0;
}

int CKorvanRTK::procLogbRefstation(std::shared_ptr<CLogbMsg> msg) {
    const LogBody body = BodyOrLog(msg);
    if (!body) {
        return -1;
    }
    const uint32_t status = body.Get<uint32_t>(0);
    const double pos[3] = {body.Get<double>(4), body.Get<double>(12), body.Get<double>(20)};
    const std::string report = Format("#REFSTATIONA,,,,,,,,,,0,%.4lf,%.4lf,%.4lf,,,", pos[0], pos[1], pos[2]);
    RTK_LOGD("BaseLat: %.06lf, BaseLon: %.06lf, BaseAlt:%.06lf, status:%d", pos[0], pos[1], pos[2],
             static_cast<int>(status));
    constexpr int kRtkFixedFrom = 4;
    // A nonzero status is still accepted once the receiver's own solution has reached 4: status 1
    // is valid with m_rtkStat 4, but not with 3.
    const bool valid = status == 0 || m_rtkStat >= kRtkFixedFrom;
    if (valid) {
        boardout::Report(m_hbManager.load(), report, HB_CONNID_AUTHED);
    }
    // Stored in either case, with posValid telling whether the position may be used; an invalid
    // log also clears the flag of an earlier one.
    m_receivedBase.Update([&](ReceivedBase_t& base) {
        base.posValid = valid ? 1 : 0;
        std::copy(std::begin(pos), std::end(pos), base.pos);
    });
    return 0;
}

int CKorvanRTK::procLogbPPPSolution(std::shared_ptr<CLogbMsg> msg) {
    const LogBody body = BodyOrLog(msg);
    constexpr uint64_t kLastField = 392;
    // Testing the last field covers all the others: the body must reach byte 396. An empty body
    // fails as well, and BodyOrLog has logged that already, so the error below is for short
    // bodies.
    if (!body.Holds(0, kLastField + sizeof(int32_t))) {
        if (body) {
            // Every field of the report is read: a shorter body gives none.
            RTK_LOGE("Get NULL DATA PTR");
        }
        return -1;
    }
    const auto hb = m_hbManager.load();
    if (!boardout::Connected(hb)) {
        return 0;
    }
    // Short readers by byte offset. The report orders its fields differently from the body, so the
    // offsets in the call below do not rise steadily.
    auto i32 = [&](uint64_t at) { return body.Get<int32_t>(at); };
    auto f64 = [&](uint64_t at) { return body.Get<double>(at); };
    const std::string report = Format(
        "#PPPSolution,%d,%.2f,%.9lf,%.9lf,%.9lf,%.4lf,%.4lf,%.4lf,%.1f,%d,%d,%d,%d,%.4lf,%.4lf,%.4lf,%.1f,%.1f,%.1f",
        i32(0), i32(4) / 1000.0, f64(16), f64(24), f64(32), f64(40), f64(48), f64(56), i32(112) / 1000.0, i32(124),
        i32(128), i32(132), i32(392), f64(160), f64(152), f64(168), f64(320), f64(328), f64(336));
    // m_outHb widens the audience from the authenticated clients to all of them. The framed text
    // that comes back is used for the log line.
    const std::string framed =
        boardout::Report(hb, report, m_outHb ? HB_CONNID_ALL : HB_CONNID_AUTHED, rxreport::kReportTextMax);
    RTK_LOGD("[PPPSOLUTION]:%s", rxreport::ForLog(framed).c_str());
    return 0;
}

int CKorvanRTK::procLogbPPPTrackInfo(std::shared_ptr<CLogbMsg> msg) {
    const LogBody body = BodyOrLog(msg);
    if (!body) {
        return -1;
    }
    constexpr uint64_t kEntry = 44;
    // The count is read as signed and repeated in every line sent, so a client knows how many
    // lines to expect.
    const int32_t count = body.Get<int32_t>(0);
    // The entries that fit in the body; a count beyond them reads no further.
    const uint64_t held = body.EntriesHeld(4, kEntry, count);
    const auto hb = m_hbManager.load();
    if (!boardout::Connected(hb)) {
        return 0;
    }
    auto send = [&](const std::string& report) {
        const std::string framed = boardout::Report(hb, report, HB_CONNID_AUTHED);
        RTK_LOGD("[PPPTrackInfo]:%s", rxreport::ForLog(framed).c_str());
    };
    // An empty list still sends one line of zeros, so clients can tell it from no answer.
    if (count == 0) {
        send("#PPPTrackStat,0,0,,0.00,0.00,0.00000,0");
    }
    for (uint64_t i = 0; i < held; ++i) {
        // Entries follow the 4-byte count: entry 2 starts at 4 + 44 * 2 = 92.
        const uint64_t entry = 4 + kEntry * i;
        // The index sent counts from 1. The float at offset 40 goes out ahead of the integer at
        // 36, in the report's order.
        send(Format("#PPPTrackStat,%d,%d,%s,%.2f,%.2f,%.5f,%d", count, static_cast<int>(i + 1),
                    body.Text(entry, 20).c_str(), body.Get<float>(entry + 20), body.Get<float>(entry + 24),
                    body.Get<float>(entry + 40), body.Get<int32_t>(entry + 36)));
    }
    return 0;
}

int CKorvanRTK::procLogbPPPBeamTable(std::shared_ptr<CLogbMsg> msg) {
    const LogBody body = BodyOrLog(msg);
    if (!body) {
        return -1;
    }
    constexpr uint64_t kEntry = 28;
    const int32_t count = body.Get<int32_t>(0);
    // Unlike the track list, an empty beam table sends nothing.
    if (count <= 0) {
        return 0;
    }
    const auto hb = m_hbManager.load();
    if (!boardout::Connected(hb)) {
        return 0;
    }
    // The entries that fit in the body; a count beyond them reads no further.
    const uint64_t held = body.EntriesHeld(4, kEntry, count);
    for (uint64_t i = 0; i < held; ++i) {
        // Each entry is a 16-byte text followed by three floats, 28 bytes in all.
        const uint64_t entry = 4 + kEntry * i;
        const std::string framed = boardout::Report(
            hb,
            Format("#PPPSatvis,%d,%d,%s,%.2f,%.2f,%.2f", count, static_cast<int>(i + 1), body.Text(entry, 16).c_str(),
                   body.Get<float>(entry + 16), body.Get<float>(entry + 20), body.Get<float>(entry + 24)),
            HB_CONNID_AUTHED);
        RTK_LOGD("[PPPBeamInfo]:%s", rxreport::ForLog(framed).c_str());
    }
    return 0;
}

int CKorvanRTK::procLogbBaseAntenna(std::shared_ptr<CLogbMsg> msg) {
    const LogBody body = BodyOrLog(msg);
    if (!body) {
        return -1;
    }
    constexpr double kSameWithin = 1e-5;
    const int32_t type = body.Get<int32_t>(0);
    const float height = body.Get<float>(4);
    const float pco[3] = {body.Get<float>(8), body.Get<float>(12), body.Get<float>(16)};
    // Comparing and storing happen in the same update, and the result says whether anything was
    // stored.
    const bool changed = m_receivedBase.Update([&](ReceivedBase_t& base) {
        // Floats are compared with a tolerance: a height that moves by 0.001 counts as a change,
        // one that moves by 0.000001 does not.
        bool differs = std::fabs(height - base.antHeight) > kSameWithin;
        for (int i = 0; i < 3; ++i) {
            differs = differs || std::fabs(pco[i] - base.antPco[i]) > kSameWithin;
        }
        if (differs) {
            base.antType = type;
            base.antHeight = height;
            std::copy(std::begin(pco), std::end(pco), base.antPco);
        }
        return differs;
    });
    // The same antenna received again ends here, so clients are not sent the report for each
    // repeated log.
    if (!changed) {
        return 0;
    }
    RTK_LOGD("[BaseAnt]: type=%d, height=%.4f, pco1=%.4f, pco2=%.4f, pco3=%.4f", type, height, pco[0], pco[1], pco[2]);
    // Has to follow the update, because it builds its report from m_receivedBase and not from the
    // values read here.
    updateBaseAntenna(HB_CONNID_AUTHED);
    return 0;
}

int CKorvanRTK::updateBaseAntenna(int client, const CMsg* cause) {
    // Refused with -1 outside rover mode, whereas a missing connection below is no error and gives
    // 0.
    if (m_workMode != WORK_MODE_ROVER) {
        return -1;
    }
    const auto hb = m_hbManager.load();
    if (!boardout::Connected(hb)) {
        return 0;
    }
    // One copy for the whole report, so that its fields come from the same state.
    const ReceivedBase_t base = m_receivedBase.Copy();
    const std::string report = Format("#BASEANTENNAA,%d,%.4f,%.4f,%.4f,%.4f", base.antType, base.antHeight,
                                      base.antPco[0], base.antPco[1], base.antPco[2]);
    // Without a causing message the line is logged; otherwise it follows that message's own
    // logging decision. The report is sent either way.
    if (cause == nullptr || cause->LinePasses()) {
        RTK_LOGD("[BASEANT]: %s", report.c_str());
    }
    boardout::Report(hb, report, client);
    return 0;
}

int CKorvanRTK::procBaseBUB(std::shared_ptr<CDataMsg> msg) {
    // The view carries its length, so the text needs no terminating zero. A missing message or
    // buffer gives an empty view, in which neither marker is found, so msg is not used further
    // down.
    const std::string_view text =
        msg && msg->GetBuff() ? std::string_view(msg->GetBuff(), static_cast<size_t>(msg->Size())) : std::string_view();
    // Tested first, so a text holding both markers is logged as base information.
    if (const size_t at = text.find("#baseinfo"); at != std::string_view::npos) {
        if (const auto shown = msg->PassLine(text.substr(at))) {
            RTK_LOGD("[BaseInfo REC]: %s", shown->c_str());
        }
    } else if (const size_t bub = text.find("#basebub"); bub != std::string_view::npos) {
        if (const auto shown = msg->PassLine(text.substr(bub))) {
            RTK_LOGD("[BaseBub REC]: %s", shown->c_str());
        }
    } else {
        return 0;
    }
    const auto hb = m_hbManager.load();
    if (boardout::Connected(hb)) {
        // The whole message is passed on, including anything ahead of the marker, and whether or
        // not its line was logged.
        hb->WriteClient(msg->GetBuff(), msg->Size(), HB_CONNID_ALL, 0);
    }
    return 0;
}

int CKorvanRTK::procLogbSatvisAll(std::shared_ptr<CLogbMsg> msg) {
    const LogBody body = BodyOrLog(msg);
    if (!body) {
        return -1;
    }
    const auto hb = m_hbManager.load();
    // Needs a connection, the second protocol set to 1 and data reporting switched on; otherwise
    // the log is dropped with result 0.
    if (!boardout::Connected(hb) || m_hbProtocol2 != 1 || !m_rtkdataReport) {
        return 0;
    }
    constexpr unsigned short kFrameId = 1100, kSatvisAllId = 20020;
    // The smaller of the declared length and the bytes held, so a log that claims more than it
    // brought is not read past its end.
    const unsigned length = static_cast<unsigned>(std::min<uint64_t>(msg->DataLen(), body.size()));
    std::string frame;
    CKorvanMsgHelper::Pack(body.data(), length, kFrameId, kSatvisAllId, frame);
    RTK_LOGD("Send SatvisAll: %d", static_cast<int>(frame.size()));
    boardout::ToAuthed(hb, frame.data(), static_cast<int>(frame.size()));
    return 0;
}

// Writes the uncompressed records to the debug log and leaves the satellite tables alone; those
// are filled from the compressed log.
int CKorvanRTK::procLogbRange(std::shared_ptr<CLogbMsg> msg) {
    const LogBody body = BodyOrLog(msg);
    if (!body) {
        return -1;
    }
    const uint64_t held = body.EntriesHeld(kRangeHeader, kRangeRecord, body.Get<uint32_t>(0));
    for (uint64_t i = 0; i < held; ++i) {
        const uint64_t r = kRangeHeader + kRangeRecord * i;
        // The status closes the 44-byte record and splits as in DecodeRangeCmp: system in bits 16
        // to 18, signal type in bits 21 to 25.
        const uint32_t status = body.Get<uint32_t>(r + 40);
        const unsigned system = (status >> 16) & 0x7;
        RTK_LOGD("[%s %s], PRN: %u, PSR: %.4lf, ADR: %.4lf, DOPP: %.4f, C/N0: %.2f", CLogbMsg::GetSvStr(system),
                 CLogbMsg::GetSigStr(system, (status >> 21) & 0x1F), static_cast<unsigned>(body.Get<uint16_t>(r)),
                 body.Get<double>(r + 4), body.Get<double>(r + 16), body.Get<float>(r + 28), body.Get<float>(r + 32));
    }
    return 0;
}
