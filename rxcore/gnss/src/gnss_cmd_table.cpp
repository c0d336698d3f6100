/*
 * Keeps the keywords and port names that commands are built from. The common table is generated
 * from one macro list and indexed by id; a family's own table is searched first and may replace or
 * remove a keyword.
 */
#include "gnss/gnss_cmd_table.h"

#include <array>

namespace {

constexpr std::array<GnssKeywordRow, kGnssCmdRows> kCommonKeywords = {{
    {0, ""},
#define GNSS_CMD_ROW(id, keyword) {id, #keyword},
    GNSS_CMD_KEYWORDS(GNSS_CMD_ROW)
#undef GNSS_CMD_ROW
        {kGnssCmdRows - 1, ""},
}};

constexpr bool RowsCarryTheirIds() {
    for (int i = 0; i < kGnssCmdRows; ++i) {
        if (kCommonKeywords[static_cast<size_t>(i)].id != i) {
            return false;
        }
    }
    return true;
}
// GnssCommonKeyword uses the id as an index, so a gap or a swap in the list would return another
// command's keyword.
static_assert(RowsCarryTheirIds(), "row i of the keyword table carries id i");

constexpr int kFirstPortWithTag = -1;
constexpr std::array<const char*, 6> kPortTags = {"", "", "COM1", "COM2", "COM3", ""};  // ports -1..4

}  // namespace

std::span<const GnssKeywordRow> GnssCommonKeywords() { return kCommonKeywords; }

const char* GnssCommonKeyword(int id) {
    if (id < 1 || id >= kGnssCmdRows - 1) {
        return nullptr;
    }
    return kCommonKeywords[static_cast<size_t>(id)].keyword;
}

// A matching row with a null keyword ends the search too: it hides the common keyword from that
// family.
const char* GnssFamilyKeyword(std::span<const GnssKeywordRow> overrides, int id) {
    for (const GnssKeywordRow& row : overrides) {
        if (row.id == id) {
            return row.keyword;
        }
    }
    return GnssCommonKeyword(id);
}

// Port 1 gives index 2 and COM1; -1, 0 and 4 give empty text, and ports outside -1..4 give null.
const char* GnssPortTag(int port) {
    const int index = port - kFirstPortWithTag;
    if (index < 0 || index >= static_cast<int>(kPortTags.size())) {
        return nullptr;
    }
    return kPortTags[static_cast<size_t>(index)];
}
