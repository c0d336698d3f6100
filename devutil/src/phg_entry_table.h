#pragma once

#include <string>

#include "devutil/phg_lib.h"

namespace devutil {

// The loaded library handle followed by its entries in table order; a
// missing entry is null.
struct PhgFunc_t {
    void* handle = nullptr;
#define PHG_TABLE_ENTRY(name, result, params, args, lookup, wrapper) decltype(&PhgLib##name) name = nullptr;
    PHG_LIB_ENTRIES(PHG_TABLE_ENTRY)
#undef PHG_TABLE_ENTRY
};

// Clears every entry and closes the library; true when one was open.
bool UnloadPhgLib(PhgFunc_t& table);
// Opens the file named by VISION_PHG_LIB_NAME into an unloaded table and
// resolves every entry by its symbol name, logging the load and each
// entry's address.
void LoadPhgLib(PhgFunc_t& table, const std::string& logName);

}  // namespace devutil
