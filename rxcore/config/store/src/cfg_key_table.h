#pragma once

#include <string_view>

namespace rx::config {

// Lookups in the table of keys with a numeric id (RX_RTK_CFG_KEYS).
// The id of a key name, compared exactly; 0 when the name has none.
int KeyIdOf(std::string_view key);
// The key name of an id; empty when the id is not in the table.
std::string_view KeyNameOf(int id);
// A key the receiver knows: one of the table, or one it reads and writes by
// name only (compared exactly).
bool IsKnownKey(std::string_view key);

}  // namespace rx::config
