/*
 * Turns a setting's number into a short name in two searches: the key's id finds a row with a list
 * of names and a fallback, then the number finds its name in that list. Keys with the same coding
 * share one list. Codes are compared, not used as an index, so they may start at 1 or skip, as 1,
 * 2, 4, 8 do for the record formats.
 */
#include <algorithm>
#include <span>

#include "config/rtk_cfg.h"

// Display names of the coded values of some keys, as the front panel and the
// field-book replies show them.

namespace {

struct ValueName {
    int value;
    std::string_view name;
};

constexpr ValueName kWorkModes[] = {{1, "base"}, {2, "rover"}};
constexpr ValueName kLinks[] = {{1, "radio"}, {2, "kcs"}, {3, "cors"}, {4, "uart"}, {5, "tcp"},
                                {6, "udp"},   {7, "pda"}, {8, "pda"},  {9, "pda"},  {10, "pda"}};
constexpr ValueName kLanguages[] = {{0, "English"}, {1, "Chinese"}};
constexpr ValueName kBaseFormats[] = {{0, "CMR"}, {1, "CMRPLUS"}, {2, "sCMRx"}, {3, "RTCM2.3"},
                                      {4, "RTCM3"}, {5, "RTCM3.2"}, {6, "RTD"}};
constexpr ValueName kRadioPowers[] = {{0, "L"}, {1, "M"}, {2, "H"}, {3, "H"}};
constexpr ValueName kRadioProtocols[] = {
    {0, "TRANSEOT"}, {1, "TT450"},   {2, "KORVAN"},  {3, "SOUTH"}, {4, "SATEL"},   {5, "TRIMMK3"},   {6, "TT450ST"},
    {7, "PCC4FSK"},  {8, "PCCGMSK"}, {9, "PCCFST"}, {10, "8FSK"}, {11, "8FSKFEC"}, {12, "16FSKFEC"}};
constexpr ValueName kRecordFormats[] = {{1, "kvn"}, {2, "rinex2.10"}, {4, "rinex3.02"}, {8, "rinex3.04"}};

struct NamedKey {
    int id;
    // Points into the arrays above, which last as long as the program.
    std::span<const ValueName> names;
    std::string_view otherwise;
};

constexpr NamedKey kNamedKeys[] = {
    {0x1000, kWorkModes, "idle"},      {0x1002, kLinks, "none"},          {0x1003, kLinks, "none"},
    {0x1004, kLanguages, "none"},      {0x1007, kBaseFormats, "none"},    {0x1223, kRadioPowers, "none"},
    {0x1202, kRadioProtocols, "none"}, {0x1224, kRadioProtocols, "none"}, {0x1243, kRadioProtocols, "none"},
    {0x1707, kRecordFormats, "off"},   {0x1708, kRecordFormats, "off"},
};

}  // namespace

// For id 0x1000, value 2 gives "rover" and value 7, which has no name, gives "idle"; an id without
// a row gives "none".
std::string CRtkCfg::GetValStr(int id, int value) {
    const auto key = std::ranges::find(kNamedKeys, id, &NamedKey::id);
    if (key == std::end(kNamedKeys)) {
        return "none";
    }
    const auto name = std::ranges::find(key->names, value, &ValueName::value);
    return std::string(name == key->names.end() ? key->otherwise : name->name);
}
