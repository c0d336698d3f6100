#pragma once

#include <array>
#include <string_view>
#include <vector>

#include "devutil/rinex_obs.h"
#include "rinex_format.h"

// Which observations a file carries: the type lists of the header and the
// frequency slots each satellite line holds follow the board type, the
// receiver text and the version.
namespace gnss::rinex {

// One type list: its first line and, for long lists, the continuation
// (RINEX 3: "G   16 C1C ..."; RINEX 2: "     4    C1 ..."), without label.
struct TypeList {
    std::string_view first;
    std::string_view continuation = {};
};

// The lists of the header, in header order; empty when the board writes
// none. `gpsL2X` tells that the first record of the epoch carries GPS L2C
// (signal code 18) in slot 1.
std::vector<TypeList> ObsTypeLists(const rnx_t& rnx, bool gpsL2X);

// Satellite systems in the order of the slot tables.
enum SlotSystem { kSlotGps, kSlotGlo, kSlotBds, kSlotGal, kSlotQzs, kSlotSbs, kSlotSystems };

// How a RINEX 3 satellite line is laid out.
struct SlotPlan {
    std::array<int, kSlotSystems> slots{};  // frequency slots written per system
    // The BeiDou list holds both B2I (7I) and B2a (5D) groups: a BeiDou-3
    // satellite (PRN above 16) leaves the 7I group blank, a BeiDou-2 one
    // the 5D group.
    bool bdsGenerations = false;
};

SlotPlan ObsSlotPlan(const rnx_t& rnx, bool slotOption);

// The slot-table system of an internal satellite system code, or -1.
int SlotSystemOf(int sys);

}  // namespace gnss::rinex
