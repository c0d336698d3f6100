/*
 * Writes commands and log requests as text lines for the KVS boards. Both packing methods look up
 * the keyword first, in the family's table and then in the common one, and give up when there is
 * none. The finished text starts with a line break and carries the retry count limited by
 * checkRetry.
 */
#include "gnss/kvs_cmd_packer.h"

#include <array>

#include "gnss/gnss_cmd_table.h"

namespace {

// Ahead of the common table; a null keyword: not on the maker's boards.
constexpr std::array<GnssKeywordRow, 38> kKvsKeywords = {{
    {1, nullptr},
    {3, nullptr},
    {4, nullptr},
    {5, nullptr},
    {6, nullptr},
    {87, nullptr},
    {91, nullptr},
    {93, "IONUTCB"},
    {95, nullptr},
    {97, "GLOEPHEMERISB"},
    {98, "BDSEPHEMERISB"},
    {99, "GALINAVEPHEMERISB"},
    {100, "QZSSEPHEMERISB"},
    {101, "SBASEPHEMERISB"},
    {106, nullptr},
    {114, "IONUTCB"},
    {115, "BDSIONOB"},
    {116, nullptr},
    {118, "GLOEPHEMERIS"},
    {119, "BDSEPHEMERIS"},
    {120, "GALINAVEPHEMERIS"},
    {121, "QZSSEPHEMERIS"},
    {122, "SBASEPHEMERIS"},
    {125, nullptr},
    {154, nullptr},
    {155, nullptr},
    {130, nullptr},
    {128, "SAVECONFIG"},
    {157, "assertioncontrol"},
    {161, "SATVISALLB"},
    {162, "SCATTERMSG"},
    {163, "RTKINFO"},
    {165, "PPPSolutionb"},
    {166, "PPPSUBSCRIPTIONB"},
    {167, "PPPSource"},
    {168, "LBANDTRACKSTATB"},
    {169, "LBANDBEAMTABLEB"},
    {135, "UNLOGALL"},
}};

}  // namespace

const char* CKvsCmdPacker::GetDataFmtTag(int id) { return GnssFamilyKeyword(kKvsKeywords, id); }

CGnssCmd CKvsCmdPacker::PackCommandV(int id, int port, int retry, const char* format, va_list args) {
    const char* keyword = GetDataFmtTag(id);
    // An empty format is valid and packs a command without arguments; a null one is refused.
    if (keyword == nullptr || format == nullptr) {
        return Unpacked();
    }
    const char* tag = PortText(port);
    // The space after the port is added only when the port has a name: port 1 gives "KEY COM1 ",
    // port -1 gives "KEY ", and the arguments follow directly.
    const std::string head = Print("\r\n%s %s%s", keyword, tag, *tag == '\0' ? "" : " ");
    return {Compose(head, format, args), checkRetry(retry)};
}

CGnssCmd CKvsCmdPacker::PackOutput(int id, int period, int port, int retry, bool hold) {
    const char* keyword = GetDataFmtTag(id);
    if (keyword == nullptr) {
        return Unpacked();
    }
    const char* tag = PortText(port);
    const char* held = hold ? " hold" : "";
    std::string text;
    // The special codes are compared first, since the sign test below would take them for a rate
    // or a number of seconds.
    if (period == kPeriodStop) {
        text = Print("\r\nUNLOG %s %s\r\n", tag, keyword);
    } else if (period == kPeriodOnChanged) {
        text = Print("\r\nLOG %s %s ONCHANGED\r\n", tag, keyword);
    } else if (period == kPeriodOnce) {
        text = Print("\r\nLOG %s %s\r\n", tag, keyword);
    } else if (period < 0) {
        // A rate is written as an interval with two decimals; hold is added only to the two timed
        // forms.
        text = Print("\r\nLOG %s %s ONTIME %.2lf%s\r\n", tag, keyword, RateInterval(period), held);
    } else {
        text = Print("\r\nLOG %s %s ONTIME %d%s\r\n", tag, keyword, period, held);
    }
    return {text, checkRetry(retry)};
}
