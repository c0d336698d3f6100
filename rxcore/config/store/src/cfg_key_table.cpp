#include "cfg_key_table.h"

#include <algorithm>
#include <array>

#include "config/rtk_cfg_keys.h"

namespace rx::config {
namespace {

struct KeyRow {
    int id;
    std::string_view key;
};

#define RX_CFG_ROW(id, KEY, type, def, role) KeyRow{id, #KEY},
constexpr std::array kKeyTable{RX_RTK_CFG_KEYS(RX_CFG_ROW)};
#undef RX_CFG_ROW

#define RX_CFG_COUNT(id, KEY, type, def, role) +1
#define RX_CFG_COUNT_REFRESHED(id, KEY, type, def, role) RX_CFG_IF_REFRESHED(role, +1)
#define RX_CFG_COUNT_SETTERS(id, KEY, type, def, role) RX_CFG_IF_SETTER(role, +1)
static_assert(0 RX_RTK_CFG_KEYS(RX_CFG_COUNT) == 129, "the key table has 129 ids");
static_assert(0 RX_RTK_CFG_KEYS(RX_CFG_COUNT_REFRESHED) == 124, "124 keys are cached and refreshed");
static_assert(0 RX_RTK_CFG_KEYS(RX_CFG_COUNT_SETTERS) == 73, "73 keys have their own setter");
#undef RX_CFG_COUNT
#undef RX_CFG_COUNT_REFRESHED
#undef RX_CFG_COUNT_SETTERS

static_assert(std::ranges::is_sorted(kKeyTable, {}, &KeyRow::id), "rows in id order");

}  // namespace

int KeyIdOf(std::string_view key) {
    const auto row = std::ranges::find(kKeyTable, key, &KeyRow::key);
    return row == kKeyTable.end() ? 0 : row->id;
}

std::string_view KeyNameOf(int id) {
    const auto row = std::ranges::lower_bound(kKeyTable, id, {}, &KeyRow::id);
    return row == kKeyTable.end() || row->id != id ? std::string_view{} : row->key;
}

}  // namespace rx::config
