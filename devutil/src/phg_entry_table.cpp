/*
 * Resolves a shared library's functions by symbol name into a table of typed pointers. The entry
 * list macro expands at compile time into rows, each pairing a symbol with functions that write
 * and read its table member. The rows are then rearranged into look-up order, which loading walks
 * to bind and log them. Unloading nulls the table before it closes the library.
 */
#include "phg_entry_table.h"

#include <dlfcn.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <iterator>
#include <string>
#include <type_traits>

#include "logging/logger_helper.h"

namespace devutil {

namespace {

// One instantiation per member gives entries of different function types the same signature, so a
// row can hold it as a plain pointer.
template <auto Member>
void Bind(PhgFunc_t& table, void* symbol) {
    table.*Member = reinterpret_cast<std::remove_reference_t<decltype(table.*Member)>>(symbol);
}

template <auto Member>
long Address(const PhgFunc_t& table) {
    return reinterpret_cast<long>(table.*Member);
}

struct EntryRow {
    int lookup;  // place in the look-up order
    const char* symbol;
    void (*bind)(PhgFunc_t&, void*);
    long (*address)(const PhgFunc_t&);
};

#define PHG_ENTRY_ROW(name, result, params, args, lookup, wrapper) \
    EntryRow{lookup, "PhgLib" #name, &Bind<&PhgFunc_t::name>, &Address<&PhgFunc_t::name>},
constexpr EntryRow kTableOrder[] = {PHG_LIB_ENTRIES(PHG_ENTRY_ROW)};
#undef PHG_ENTRY_ROW

constexpr size_t kEntryCount = std::size(kTableOrder);
static_assert(kEntryCount == 32);

// Every entry, in the order they are looked up and logged.
constexpr std::array<EntryRow, kEntryCount> kLookupOrder = [] {
    std::array<EntryRow, kEntryCount> rows{};
    // A place number past the end fails to compile in at(). Two rows with one place leave another
    // slot with a null symbol, which the assertion below rejects.
    for (const EntryRow& row : kTableOrder) {
        rows.at(static_cast<size_t>(row.lookup)) = row;
    }
    return rows;
}();
static_assert(std::ranges::all_of(kLookupOrder, [](const EntryRow& row) { return row.symbol != nullptr; }),
              "every look-up place is taken once");

}  // namespace

bool UnloadPhgLib(PhgFunc_t& table) {
    // Saved first, because the reset clears it.
    void* handle = table.handle;
    table = PhgFunc_t{};
    return handle != nullptr && dlclose(handle) >= 0;
}

void LoadPhgLib(PhgFunc_t& table, const std::string& logName) {
    const char* named = std::getenv("VISION_PHG_LIB_NAME");
    const std::string file = named != nullptr ? named : "";
    table.handle = dlopen(file.c_str(), RTLD_LAZY);
    RX_LOG(logName, logger_helper::OUT_DEBUG, "InitPhgDll. LOAD PHGLIB_KORVAN. PHGLIB_KORVAN: %d, dllFile: %s",
           static_cast<int>(reinterpret_cast<intptr_t>(table.handle)), file.c_str());
    for (const EntryRow& entry : kLookupOrder) {
        // Without a library the entries stay null and are still logged.
        if (table.handle != nullptr) {
            entry.bind(table, dlsym(table.handle, entry.symbol));
        }
        RX_LOG(logName, logger_helper::OUT_INFO, "Ptr%s: %ld", entry.symbol, entry.address(table));
    }
}

}  // namespace devutil
