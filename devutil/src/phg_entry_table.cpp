#include "phg_entry_table.h"

#include <dlfcn.h>

#include <cstdint>
#include <cstdlib>
#include <iterator>
#include <string>
#include <type_traits>

#include "logging/logger_helper.h"

namespace devutil {

namespace {

template <auto Member>
void Bind(PhgFunc_t& table, void* symbol) {
    table.*Member = reinterpret_cast<std::remove_reference_t<decltype(table.*Member)>>(symbol);
}

template <auto Member>
long Address(const PhgFunc_t& table) {
    return reinterpret_cast<long>(table.*Member);
}

struct EntryRow {
    const char* symbol;
    void (*bind)(PhgFunc_t&, void*);
    long (*address)(const PhgFunc_t&);
};

#define PHG_ENTRY(name) EntryRow{"PhgLib" #name, &Bind<&PhgFunc_t::name>, &Address<&PhgFunc_t::name>}

// Every entry, in the order they are looked up and logged.
constexpr EntryRow kEntries[] = {
    PHG_ENTRY(Init),
    PHG_ENTRY(Destroy),
    PHG_ENTRY(PostboxInit),
    PHG_ENTRY(RegisterCB),
    PHG_ENTRY(Reset),
    PHG_ENTRY(CalibStart),
    PHG_ENTRY(VerInfo),
    PHG_ENTRY(UpdateCfg),
    PHG_ENTRY(SetHwCfg),
    PHG_ENTRY(SetFusionData),
    PHG_ENTRY(SetImageData),
    PHG_ENTRY(SetImageInfoCB),
    PHG_ENTRY(LogInit),
    PHG_ENTRY(LogShutdown),
    PHG_ENTRY(EnableVisualOdometer),
    PHG_ENTRY(MemoryTransferGetType),
    PHG_ENTRY(MemoryTransferGetDataID),
    PHG_ENTRY(MemoryTransferGetImageHeight),
    PHG_ENTRY(MemoryTransferGetImageWidth),
    PHG_ENTRY(MemoryTransferGetOpenCVType),
    PHG_ENTRY(SetMemoryTransferCB),
    PHG_ENTRY(FreeMemoryTransfer),
    PHG_ENTRY(SetFrameDataCB),
    PHG_ENTRY(OpenOldImageGroup),
    PHG_ENTRY(SetImageGroupInfoCB),
    PHG_ENTRY(SetKeyframeFolderPath),
    PHG_ENTRY(CalibCamera),
    PHG_ENTRY(CheckAccuracyApriltags),
    PHG_ENTRY(GetTargetPose),
    PHG_ENTRY(GetGnssExtrinsics),
    PHG_ENTRY(SetGnss),
    PHG_ENTRY(SetImu),
};
static_assert(std::size(kEntries) == 32);

#undef PHG_ENTRY

}  // namespace

bool UnloadPhgLib(PhgFunc_t& table) {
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
    for (const EntryRow& entry : kEntries) {
        if (table.handle != nullptr) {
            entry.bind(table, dlsym(table.handle, entry.symbol));
        }
        RX_LOG(logName, logger_helper::OUT_INFO, "Ptr%s: %ld", entry.symbol, entry.address(table));
    }
}

}  // namespace devutil
