/*
 * Turns numeric settings codes into display text. Each public function passes its own constant
 * table to TextOf, which compares codes one by one and falls back to "N/A". Nothing is allocated
 * or changed, so the functions can be called from several threads at once.
 */
#include "web/rtksys.h"

#include <span>

namespace {

struct CodeText {
    int code;
    const char* text;
};

// The code is matched by value and not used as an index, so tables may have gaps and negative
// codes simply find nothing. The returned pointer refers to a string literal: it stays valid for
// the whole run and must not be freed or written to.
const char* TextOf(std::span<const CodeText> table, int code) {
    for (const CodeText& entry : table) {
        if (entry.code == code) {
            return entry.text;
        }
    }
    return "N/A";
}

constexpr CodeText kDevModels[] = {{0, "Basic"}, {1, "Adanced"}, {2, "Ultimate"}};
constexpr CodeText kWorkModes[] = {{0, "Idle"}, {1, "Base"}, {2, "Rover"}, {3, "Single"}};
constexpr CodeText kRtkFormats[] = {{0, "CMR"},     {1, "CMRPlus"}, {2, "sCMRx"}, {3, "RTCM2.3"},
                                    {4, "RTCM3.0"}, {5, "RTCM3.2"}, {6, "RTD"}};
// The codes jump from 2 to 4 and 8, so 3 gives "N/A" while 4 gives "RINEX3.04"'s predecessor
// "RINEX3.02".
constexpr CodeText kRinexFormats[] = {{0, "OFF"}, {1, "KVN"}, {2, "RINEX2.10"}, {4, "RINEX3.02"}, {8, "RINEX3.04"}};
constexpr CodeText kRecordModes[] = {{0, "Off"}, {1, "Auto"}, {2, "Manual"}};
constexpr CodeText kAntennaHeightTypes[] = {{0, "Slant"}, {1, "Vertical"}, {2, "Pole"}};
constexpr CodeText kRadioProtocols[] = {
    {0, "TRANSEOT"}, {1, "TT450P"},  {2, "KORVAN"}, {3, "SOUTH"}, {4, "SATEL"},    {5, "TRIMMK3"},  {6, "TT450T"},
    {7, "PCC4FSK"},  {8, "PCCGSMK"}, {9, "PCCFST"}, {10, "8FSK"}, {11, "8FSKFEC"}, {12, "16FSKFEC"}};
constexpr CodeText kRadioPowers[] = {{0, "Low"}, {1, "Middle"}, {2, "High"}, {3, "Max"}};
// Numbering starts at 1 here, unlike the other tables, so a link of 0 reads "N/A".
constexpr CodeText kDataLinks[] = {{1, "Radio"}, {2, "KCS"},      {3, "NTRIP"},  {4, "Serial"}, {5, "TCP"},
                                   {6, "UDP"},   {7, "BT/NTRIP"}, {8, "BT/KCS"}, {9, "BT/TCP"}, {10, "BT/UDP"}};
constexpr CodeText kLanguages[] = {{0, "EN"},  {1, "CN"},  {2, "TW"},  {3, "FR"},  {4, "JP"},  {5, "DE"},  {6, "KR"},
                                   {7, "NL"},  {8, "RU"},  {9, "TH"},  {10, "ES"}, {11, "TR"}, {12, "PT"}, {13, "IT"},
                                   {14, "MS"}, {15, "AR"}, {16, "EL"}, {17, "BG"}, {18, "MN"}};

}  // namespace

const char* DevModelStr(int model) { return TextOf(kDevModels, model); }
const char* WorkModeStr(int mode) { return TextOf(kWorkModes, mode); }
const char* RtkFmtStr(int format) { return TextOf(kRtkFormats, format); }
const char* RinexFmtStr(int format) { return TextOf(kRinexFormats, format); }
const char* SRecdModeStr(int mode) { return TextOf(kRecordModes, mode); }
const char* AnthTypeStr(int type) { return TextOf(kAntennaHeightTypes, type); }
const char* RadioProtStr(int protocol) { return TextOf(kRadioProtocols, protocol); }
const char* RadioPwrStr(int power) { return TextOf(kRadioPowers, power); }
const char* DataConnStr(int link) { return TextOf(kDataLinks, link); }
const char* LanguageStr(int language) { return TextOf(kLanguages, language); }
