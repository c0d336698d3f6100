/*
 * Decides which observation types a RINEX header announces and how many frequency slots its
 * satellite lines get. ObsTypeLists and ObsSlotPlan both condense the rnx_t into a Receiver, so
 * the same flags steer both answers. ObsTypeLists hands simple boards to SimpleBoardLists and the
 * others to Rinex2Lists or Rinex3Lists by version. ObsSlotPlan starts from a fixed table and then
 * asks ObsTypeLists for the real lists, so its BeiDou flag follows what the header says. The lists
 * are views of string literals and need no owner.
 */
#include "rinex_obs_types.h"

#include "devutil/gnss_sat.h"
#include "rinex_format.h"

namespace gnss::rinex {

namespace {

// RINEX 2 lists.
constexpr TypeList kV2Four = {"     4    C1    L1    D1    S1"};
constexpr TypeList kV2EightC2 = {"     8    C1    L1    D1    S1    C2    L2    D2    S2"};
constexpr TypeList kV2EightP2 = {"     8    C1    L1    D1    S1    P2    L2    D2    S2"};
// A RINEX 2 line holds the count and nine types of six columns each, 60 in all. The other three of
// the twelve go on the continuation, whose first six columns stay blank under the count.
constexpr TypeList kV2TwelveB2 = {"    12    C1    L1    D1    S1    P2    L2    D2    S2    C7",
                                  "          L7    D7    S7"};
constexpr TypeList kV2TwelveB3 = {"    12    C1    L1    D1    S1    P2    L2    D2    S2    C6",
                                  "          L6    D6    S6"};

// RINEX 3 lists.
constexpr TypeList kGps16 = {"G   16 C1C L1C D1C S1C C2W L2W D2W S2W C5Q L5Q D5Q S5Q C1L", "       L1L D1L S1L"};
constexpr TypeList kGps12 = {"G   12 C1C L1C D1C S1C C2W L2W D2W S2W C5Q L5Q D5Q S5Q"};
constexpr TypeList kGps8W = {"G    8 C1C L1C D1C S1C C2W L2W D2W S2W"};
constexpr TypeList kGps8X = {"G    8 C1C L1C D1C S1C C2X L2X D2X S2X"};
constexpr TypeList kGps4 = {"G    4 C1C L1C D1C S1C"};
constexpr TypeList kGlo8P = {"R    8 C1C L1C D1C S1C C2P L2P D2P S2P"};
constexpr TypeList kGlo8C = {"R    8 C1C L1C D1C S1C C2C L2C D2C S2C"};
constexpr TypeList kGlo4 = {"R    4 C1C L1C D1C S1C"};
// Thirteen codes fit on a RINEX 3 line: 6 + 13 * 4 = 58 columns. The remaining seven of the twenty
// follow on the continuation, and the count must cover both parts.
constexpr TypeList kBds20 = {"C   20 C2I L2I D2I S2I C7I L7I D7I S7I C5D L5D D5D S5D C6I",
                             "       L6I D6I S6I C1D L1D D1D S1D"};
constexpr TypeList kBds16 = {"C   16 C2I L2I D2I S2I C7I L7I D7I S7I C5D L5D D5D S5D C6I", "       L6I D6I S6I"};
constexpr TypeList kBds12 = {"C   12 C1I L1I D1I S1I C7I L7I D7I S7I C6I L6I D6I S6I"};
constexpr TypeList kBds8B1B3 = {"C    8 C1I L1I D1I S1I C6I L6I D6I S6I"};
constexpr TypeList kBds8B2B3 = {"C    8 C2I L2I D2I S2I C6I L6I D6I S6I"};
constexpr TypeList kBds8B1B2 = {"C    8 C1I L1I D1I S1I C7I L7I D7I S7I"};
constexpr TypeList kBds8B2B2 = {"C    8 C2I L2I D2I S2I C7I L7I D7I S7I"};
constexpr TypeList kBds4 = {"C    4 C1I L1I D1I S1I"};
constexpr TypeList kGal20 = {"E   20 C1B L1B D1B S1B C7Q L7Q D7Q S7Q C5Q L5Q D5Q S5Q C8I",
                             "       L8I D8I S8I C6C L6C D6C S6C"};
constexpr TypeList kGal12 = {"E   12 C1B L1B D1B S1B C7Q L7Q D7Q S7Q C5Q L5Q D5Q S5Q"};
constexpr TypeList kQzs16 = {"J   16 C1C L1C D1C S1C C2S L2S D2S S2S C5Q L5Q D5Q S5Q C1L", "       L1L D1L S1L"};
constexpr TypeList kQzs12 = {"J   12 C1C L1C D1C S1C C2S L2S D2S S2S C5Q L5Q D5Q S5Q"};
constexpr TypeList kSbs4 = {"S    4 C1C L1C D1C S1C"};

// Frequency slots per system (order of SlotSystem) of the receiver
// families.
constexpr SlotPlan kSlots75C = {{4, 2, 4, 5, 4, 1}};
// One slot stands for four types (code, phase, Doppler, strength): 3 GPS slots match the 12 types
// of kGps12, 1 SBAS slot the 4 of kSbs4.
constexpr SlotPlan kSlots74C = {{3, 2, 3, 3, 3, 1}};
constexpr SlotPlan kSlots736 = {{2, 2, 2, 0, 0, 0}};

// What the choices look at.
struct Receiver {
    int board;
    int version;
    bool ql731, ql732, ql74c, ql75c, trimble, polarx5;
    // Borrowed from the rnx_t given to the constructor, so a Receiver must not outlive it.
    const int32_t* navsys;

    explicit Receiver(const rnx_t& rnx) : board(rnx.boardtype), version(rnx.version), navsys(rnx.navsys) {
        const std::string_view type = Bounded(rnx.rectype);
        // Matches anywhere in the text and is case-sensitive; several flags can be set at once,
        // which makes the order of the tests below matter.
        const auto has = [&](std::string_view what) { return type.find(what) != std::string_view::npos; };
        ql731 = has("QL731");
        ql732 = has("QL732");
        ql74c = has("QL74C");
        ql75c = has("QL75C");
        trimble = has("Trimble");
        polarx5 = has("SEPT POLARX5");
    }
    bool On(RnxSwitch s) const { return navsys[s] != 0; }
    bool Full() const { return board == 9 || ql75c; }  // the five-frequency family
};

// Boards 0 and 2 (and unset ones) without one of the receivers named.
bool SimpleBoard(const Receiver& r) { return (r.board <= 0 || r.board == 2) && !r.ql731 && !r.ql74c && !r.ql75c; }

// Expects SimpleBoard() to hold, so the board is 2, 0 or negative. Board 2 gets lists only with a
// Trimble or QL732 receiver text.
std::vector<TypeList> SimpleBoardLists(const Receiver& r) {
    if (r.board == 2) {
        if (!r.trimble && !r.ql732) {
            return {};
        }
        if (r.version < kRinex3) {
            // RINEX 2 has one list for all systems, so BeiDou being on widens it for every
            // satellite.
            return {r.On(kRnxBds) ? kV2TwelveB2 : kV2EightC2};
        }
        std::vector<TypeList> lists;
        if (r.On(kRnxGps)) lists.push_back(kGps8W);
        if (r.On(kRnxBds)) lists.push_back(kBds8B1B2);
        if (r.On(kRnxGlo)) lists.push_back(kGlo8C);
        return lists;
    }
    // Board 0, and a board type not yet known.
    if (r.version < kRinex3) {
        return {kV2Four};
    }
    // The constellation switches are not consulted here: all three lists are written even if only
    // GPS is on.
    return {kGps4, kBds4, kGlo4};
}

// Board 6 with BeiDou on fails both tests and gets the eight GPS types, the same as a board with
// BeiDou off.
std::vector<TypeList> Rinex2Lists(const Receiver& r) {
    if (r.On(kRnxBds) && r.board == 1) {
        return {kV2TwelveB3};
    }
    if (r.On(kRnxBds) && r.board != 6) {
        return {kV2TwelveB2};
    }
    return {kV2EightP2};
}

// gpsL2X counts only for receivers that pass the first two tests; the wider lists name L2 as 2W
// whatever the signal is.
TypeList GpsList(const Receiver& r, bool gpsL2X) {
    if (r.Full()) return kGps16;
    if (r.board == 6 || r.ql74c || r.polarx5) return kGps12;
    return gpsL2X ? kGps8X : kGps8W;
}

TypeList GloList(const Receiver& r) {
    if (r.board == 6) return kGlo8P;
    if (r.board == 1) return kGlo4;
    return kGlo8C;
}

// The wide lists with 2I and 5D codes need version 304 exactly; other versions get kBds12 with its
// 1I names. Board 6 at 304 yields kBds20 with a QL75C text and kBds16 without.
TypeList BdsList(const Receiver& r) {
    const bool v304 = r.version == 304;
    if (r.board == 6) {
        return !v304 ? kBds12 : r.ql75c ? kBds20 : kBds16;
    }
    if (r.ql74c || r.board == 9) {
        return !v304 ? kBds12 : r.Full() ? kBds20 : kBds16;
    }
    if (r.ql75c) {
        return v304 ? kBds20 : kBds12;
    }
    if (r.board == 1) {
        // For the two-frequency lists the B1 name changes from 1I to 2I at 303 already, not at
        // 304.
        return r.version < 303 ? kBds8B1B3 : kBds8B2B3;
    }
    return r.version < 303 ? kBds8B1B2 : kBds8B2B2;
}

// The lists of every other board, per constellation switched on; none
// where the board has no such signals.
std::vector<TypeList> Rinex3Lists(const Receiver& r, bool gpsL2X) {
    std::vector<TypeList> lists;
    if (r.On(kRnxGps)) lists.push_back(GpsList(r, gpsL2X));
    if (r.On(kRnxGlo)) lists.push_back(GloList(r));
    if (r.On(kRnxBds)) lists.push_back(BdsList(r));
    if (r.On(kRnxGal) && r.Full()) lists.push_back(kGal20);
    if (r.On(kRnxGal) && !r.Full() && (r.board == 5 || r.board == 6 || r.ql74c)) lists.push_back(kGal12);
    // QZSS has no switch of its own here and follows the GPS one. Board 6 with GPS and Galileo on
    // gives G, E and J lists of 12 types each.
    if (r.On(kRnxGps) && r.Full()) lists.push_back(kQzs16);
    if (r.On(kRnxGps) && !r.Full() && (r.board == 6 || r.ql74c)) lists.push_back(kQzs12);
    if (r.On(kRnxSbs) && (r.ql74c || r.ql75c)) lists.push_back(kSbs4);
    return lists;
}

}  // namespace

std::vector<TypeList> ObsTypeLists(const rnx_t& rnx, bool gpsL2X) {
    const Receiver r(rnx);
    // Must come first: the functions below do not single out board 0 and would give it eight or
    // more types.
    if (SimpleBoard(r)) {
        return SimpleBoardLists(r);
    }
    return r.version < kRinex3 ? Rinex2Lists(r) : Rinex3Lists(r, gpsL2X);
}

SlotPlan ObsSlotPlan(const rnx_t& rnx, bool slotOption) {
    const Receiver r(rnx);
    SlotPlan plan = kSlots736;
    if (r.Full()) {
        plan = kSlots75C;
        if (r.version < 304) {
            // Below 304 BdsList returns kBds12 for these receivers, and its 12 types fill three
            // slots, not five.
            plan.slots[kSlotBds] = 3;
        }
    } else if (slotOption || r.ql74c) {
        plan = kSlots74C;
    }
    // The L2X choice alters only the GPS list, so false serves for this BeiDou test.
    for (const TypeList& list : ObsTypeLists(rnx, false)) {
        plan.bdsGenerations |= list.first.starts_with('C') && list.first.find("C5D") != std::string_view::npos;
    }
    return plan;
}

// Callers must check for -1 before using the result as an index into SlotPlan::slots.
int SlotSystemOf(int sys) {
    switch (sys) {
        case kSysGps:
            return kSlotGps;
        case kSysGlo:
            return kSlotGlo;
        case kSysBds:
            return kSlotBds;
        case kSysGal:
            return kSlotGal;
        case kSysQzs:
            return kSlotQzs;
        case kSysSbs:
            return kSlotSbs;
        default:
            return -1;
    }
}

}  // namespace gnss::rinex
