/*
 * Turns command ids into the text commands of Unicore boards. Both pack methods first look up the
 * keyword through GetDataFmtTag and give up with Unpacked() when there is none; otherwise they
 * return the text together with the checked retry count. PackCommandV appends caller-formatted
 * arguments to keyword and port, while PackOutput picks the wording that starts or stops a
 * periodic log.
 */
#include "gnss/unicore_cmd_packer.h"

#include <array>

#include "gnss/gnss_cmd_table.h"

namespace {

// Ahead of the common table; a null keyword: not on Unicore boards.
constexpr std::array<GnssKeywordRow, 33> kUnicoreKeywords = {{
    {21, nullptr},      {10, nullptr},         {93, "GPSIONB"},         {94, "BDSIONB"},         {95, "GALIONB"},
    {30, nullptr},      {114, "IONUTCB"},      {115, "BD2IONUTCB"},     {116, "GALION"},         {97, "GLOEPHEMERISB"},
    {98, "BD2EPHEMB"},  {99, "GALEPHEMERISB"}, {100, "QZSSEPHEMERISB"}, {101, "SBASEPHEMERISB"}, {123, "SATVIS2A"},
    {124, "SATVIS2B"},  {126, nullptr},        {140, nullptr},          {141, nullptr},          {142, nullptr},
    {127, "BASEINFOB"}, {143, "VERSIONA"},     {131, nullptr},          {145, nullptr},          {146, nullptr},
    {147, nullptr},     {148, nullptr},        {150, nullptr},          {151, nullptr},          {152, nullptr},
    {153, nullptr},     {149, nullptr},        {128, "SAVECONFIG"},
}};

}  // namespace

// A null result means that the board has no such command, which both pack methods rely on.
const char* CUnicoreCmdPacker::GetDataFmtTag(int id) { return GnssFamilyKeyword(kUnicoreKeywords, id); }

CGnssCmd CUnicoreCmdPacker::PackCommandV(int id, int port, int retry, const char* format, va_list args) {
    const char* keyword = GetDataFmtTag(id);
    if (keyword == nullptr) {
        return Unpacked();
    }
    const std::string head = Print("\r\n%s %s ", keyword, PortText(port));
    return {Compose(head, format == nullptr ? "" : format, args), checkRetry(retry)};
}

CGnssCmd CUnicoreCmdPacker::PackOutput(int id, int period, int port, int retry, bool hold) {
    const char* keyword = GetDataFmtTag(id);
    if (keyword == nullptr) {
        return Unpacked();
    }
    const char* tag = PortText(port);
    std::string text;
    // The named periods are compared before the sign is tested, so that none of them is taken for
    // a rate code. With port text TAG and keyword VERSIONA, period 1 gives "VERSIONA TAG 1", and
    // with hold "LOG TAG VERSIONA ONTIME 1 0 hold".
    if (period == kPeriodStop) {
        text = Print("\r\nUNLOG %s %s\r\n", tag, keyword);
    } else if (period == kPeriodOnce) {
        text = Print("\r\n%s %s\r\n", keyword, tag);
    } else if (period == kPeriodOnChanged) {
        text = Print("\r\n%s %s ONCHANGED\r\n", keyword, tag);
    } else if (period < 0 && hold) {
        // A negative period is a rate code; RateInterval turns it into the interval, printed with
        // two decimals.
        text = Print("\r\nLOG %s %s ONTIME %.2lf %d%s\r\n", tag, keyword, RateInterval(period), 0, " hold");
    } else if (period < 0) {
        text = Print("\r\n%s %s %.2lf%s\r\n", keyword, tag, RateInterval(period), "");
    } else if (hold) {
        text = Print("\r\nLOG %s %s ONTIME %d %d%s\r\n", tag, keyword, period, 0, " hold");
    } else {
        text = Print("\r\n%s %s %d%s\r\n", keyword, tag, period, "");
    }
    return {text, checkRetry(retry)};
}
