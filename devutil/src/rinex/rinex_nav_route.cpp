// Which navigation files an ephemeris of each system goes to, per version.
#include <array>

#include "devutil/gnss_sat.h"
#include "devutil/rinex_nav.h"

namespace gnss {

namespace {

// Answers which navigation files an ephemeris goes to and which function writes its record there.
// A constant table is searched by system, and the version selects the RINEX 3 or the RINEX 2 list
// of the entry found. RINEX 3 lists start with the mixed file, while RINEX 2 lists name own files
// only.
constexpr int kRinex3 = 300;

constexpr RinexNavFileKind kGpsFile{'N', WriteRinexGpsEphHeader};
constexpr RinexNavFileKind kGloFile{'G', WriteRinexGloEphHeader};
constexpr RinexNavFileKind kGalFile{'L', WriteRinexGalEphHeader};
constexpr RinexNavFileKind kQzsFile{'Q', WriteRinexQzssEphHeader};
constexpr RinexNavFileKind kBdsFile{'C', WriteRinexBDsEphHeader};
constexpr RinexNavFileKind kMixedFile{'P', WriteRinexALLEphHeader};

// A target's function has no argument for the mixed flag, so these two wrappers fix it: 0 for the
// own file, 1 for the mixed one.
int BdsOwnRecord(FILE* fp, const raw_t* raw, const rnx_t* rnx) { return WriteRinexBDsEphRec(fp, raw, rnx, 0); }
int BdsMixedRecord(FILE* fp, const raw_t* raw, const rnx_t* rnx) { return WriteRinexBDsEphRec(fp, raw, rnx, 1); }

// The arrays have a fixed size, so the counts tell how many entries are real. They must change
// together with the lists, or an empty target would be handed out.
struct SystemTargets {
    int system;
    std::array<RinexNavTarget, 2> rinex3;  // mixed, own
    size_t rinex3Count;
    std::array<RinexNavTarget, 1> rinex2;  // own
    size_t rinex2Count;
};

constexpr SystemTargets kSystems[] = {
    {kSysGps,
     {{{&kMixedFile, WriteRinexGpsEphRec}, {&kGpsFile, WriteRinexGpsEphRec}}},
     2,
     {{{&kGpsFile, WriteRinexGpsEphRec}}},
     1},
    {kSysGlo,
     {{{&kMixedFile, WriteRinexGloEphRec}, {&kGloFile, WriteRinexGloEphRec}}},
     2,
     {{{&kGloFile, WriteRinexGloEphRec}}},
     1},
    {kSysGal, {{{&kMixedFile, WriteRinexGalEphRec}, {&kGalFile, WriteRinexGalEphRec}}}, 2, {}, 0},
    {kSysQzs,
     {{{&kMixedFile, WriteRinexQzssEphRec}, {&kQzsFile, WriteRinexQzssEphRec}}},
     2,
     {{{&kQzsFile, WriteRinexQzssEphRec}}},
     1},
    {kSysBds, {{{&kMixedFile, BdsMixedRecord}, {&kBdsFile, BdsOwnRecord}}}, 2, {{{&kBdsFile, BdsOwnRecord}}}, 1},
    {kSysSbs, {{{&kMixedFile, WriteRinexSBASEphRec}}}, 1, {}, 0},
};

}  // namespace

// The spans point into the static table and stay valid for the whole run. An unknown system, or
// Galileo and SBAS below version 300, gives an empty span.
std::span<const RinexNavTarget> RinexNavTargets(int system, int version) {
    for (const SystemTargets& s : kSystems) {
        if (s.system == system) {
            return version >= kRinex3 ? std::span(s.rinex3.data(), s.rinex3Count)
                                      : std::span(s.rinex2.data(), s.rinex2Count);
        }
    }
    return {};
}

}  // namespace gnss
