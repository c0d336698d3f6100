/*
 * Forwards calls to a library loaded at run time through a table of entry pointers, and records
 * selected inputs in a dump. Start fills the table, and Stop empties it and closes the dump, so
 * neither may overlap a wrapper call. Wrappers generated from PHG_LIB_ENTRIES just forward, while
 * the hand-written ones also dump their input. A missing entry is answered with
 * PHG_RET_NOT_LOADED.
 */
#include "devutil/phg_adapter.h"

#include <algorithm>
#include <type_traits>

#include "devutil/phg_log.h"
#include "logging/logger_helper.h"
#include "phg_entry_table.h"

// The wrapper's own name and place, for the "libPhg not init" line.
#define PHG_HERE logger_helper::SourceLoc{__FILE__, __LINE__, __func__}

std::string CPhgAdapter::m_logName;

namespace {

// The records end in an array, so a record's length is the offset of that array plus the count
// times the element size. sizeof the whole struct would include the declared elements as well.
constexpr int kFusionHeadSize = offsetof(FusionData_tag, samples);
constexpr int kFusionSampleSize = sizeof(FusionImuSample_t);
constexpr int kFrameHeadSize = offsetof(FrameData_t, entries);
constexpr int kFrameEntrySize = sizeof(FrameDataEntry_t);

template <class T>
const char* Bytes(const T* record) {
    return reinterpret_cast<const char*>(record);
}

// Calls the entry, or logs and answers for it when it is missing. Entries
// whose result is not used give 0.
template <class R, class... Params, class... Args>
int Call(const logger_helper::SourceLoc& where, R (*entry)(Params...), Args... args) {
    // Tested on each call, since an entry is not there before loading or after unloading.
    if (entry == nullptr) {
        logger_helper::log(CPhgAdapter::m_logName, where, logger_helper::OUT_ERROR, "libPhg not init");
        return PHG_RET_NOT_LOADED;
    }
    if constexpr (std::is_void_v<R>) {
        entry(args...);
        return 0;
    } else {
        return entry(args...);
    }
}

}  // namespace

CPhgAdapter* CPhgAdapter::instance() {
    // Built on first use, which the language makes thread-safe, and destroyed at process exit.
    static CPhgAdapter adapter;
    return &adapter;
}

CPhgAdapter::CPhgAdapter() : table_(std::make_unique<devutil::PhgFunc_t>()), dump_(std::make_unique<CPhgLog>()) {}

// At process exit the logging facility may already be gone: unload
// without a log line.
CPhgAdapter::~CPhgAdapter() {
    devutil::UnloadPhgLib(*table_);
    ReleaseDump();
}

void CPhgAdapter::Start(const std::string& logName) {
    // Both names are set before loading, so that messages from the load go to the right log.
    m_logName = logName;
    CPhgLog::m_logName = logName;
    InitPhgDll();
}

void CPhgAdapter::InitPhgDll() {
    // Releases a library loaded earlier, so InitPhgDll can be called repeatedly.
    Unload();
    devutil::LoadPhgLib(*table_, m_logName);
}

void CPhgAdapter::Stop() {
    Unload();
    ReleaseDump();
}

void CPhgAdapter::Unload() {
    if (devutil::UnloadPhgLib(*table_)) {
        RX_LOG(m_logName, logger_helper::OUT_DEBUG, "PhgDll close");
    }
}

void CPhgAdapter::ReleaseDump() {
    dump_->closeDump();
    dump_->unregisterThread();
}

// The PLAIN wrappers of PHG_LIB_ENTRIES; the OWN ones follow.
#define PHG_CALL_ARGS(...) __VA_OPT__(, ) __VA_ARGS__
// args is a list in parentheses. PHG_CALL_ARGS strips them and puts a comma in front only if the
// list is not empty: (a, b) becomes ", a, b" and () becomes nothing.
#define PHG_WRAPPER_PLAIN(name, params, args) \
    int CPhgAdapter::PtrPhgLib##name params { return Call(PHG_HERE, table_->name PHG_CALL_ARGS args); }
// Expands to nothing, so an entry marked OWN needs a definition by hand below.
#define PHG_WRAPPER_OWN(name, params, args)
// Pastes the wrapper column, PLAIN or OWN, onto the macro name to choose between the two.
#define PHG_WRAPPER_DEFINE(name, result, params, args, lookup, wrapper) PHG_WRAPPER_##wrapper(name, params, args)
PHG_LIB_ENTRIES(PHG_WRAPPER_DEFINE)
#undef PHG_WRAPPER_DEFINE
#undef PHG_WRAPPER_OWN
#undef PHG_WRAPPER_PLAIN
#undef PHG_CALL_ARGS

int CPhgAdapter::PtrPhgLibUpdateCfg(const DrCfg_tag* cfg) {
    dump_->dumpData(Bytes(cfg), sizeof *cfg, PHG_DUMP_DRCFG);
    return Call(PHG_HERE, table_->UpdateCfg, cfg);
}

int CPhgAdapter::PtrPhgLibReset() {
    // Recorded only if the entry exists, so the dump shows no reset that could not reach the
    // library. PtrPhgLibUpdateCfg, by contrast, dumps in either case.
    if (table_->Reset != nullptr) {
        // A reset carries no data; this byte merely marks the event in the dump.
        const char reset = 1;
        dump_->dumpData(&reset, sizeof reset, PHG_DUMP_RESET);
    }
    return Call(PHG_HERE, table_->Reset);
}

int CPhgAdapter::PtrPhgLibCalibStart(const TiltCalibReq_t* request, unsigned factor, PhgCalibProgressCB callback) {
    // The dump keeps the request as given, while the library receives the scaled count: factor 50
    // and count 10 pass 500. request must not be null.
    dump_->dumpData(Bytes(request), sizeof *request, PHG_DUMP_CALIB_REQ);
    return PtrPhgLibCalibStart(request->ref, factor * request->count, callback);
}

int CPhgAdapter::PtrPhgLibEnableVisualOdometer(int on) {
    if (table_->EnableVisualOdometer != nullptr) {
        dump_->dumpData(Bytes(&on), sizeof on, PHG_DUMP_VISUAL_ODOMETER);
    }
    return Call(PHG_HERE, table_->EnableVisualOdometer, on);
}

int CPhgAdapter::PtrPhgLibSetGnss(const PosRaw_tag* record) {
    if (record == nullptr) {
        return PHG_RET_NULL_ARG;
    }
    // Dumped before the call, so the record is handed to the dump even if the library does not
    // return.
    dump_->dumpData(Bytes(record), sizeof *record, PHG_DUMP_GNSS);
    return Call(PHG_HERE, table_->SetGnss, record);
}

int CPhgAdapter::PtrPhgLibSetImu(const ImuRawData_tag* record) {
    if (record == nullptr) {
        return PHG_RET_NULL_ARG;
    }
    dump_->dumpData(Bytes(record), sizeof *record, PHG_DUMP_IMU);
    return Call(PHG_HERE, table_->SetImu, record);
}

void CPhgAdapter::OpenDump(const std::string& directory, const std::string& name, const DrHwCfg_tag* hwCfg,
                           const DrCfg_tag* cfg) {
    // The dump has to be open first; both configurations then follow at once, ahead of the records
    // that later wrapper calls add.
    dump_->openDump(directory, name);
    dump_->dumpData(Bytes(hwCfg), sizeof *hwCfg, PHG_DUMP_HWCFG);
    dump_->dumpData(Bytes(cfg), sizeof *cfg, PHG_DUMP_DRCFG);
}

void CPhgAdapter::CloseDump() { dump_->closeDump(); }

void CPhgAdapter::RegisterDumpThread(const std::shared_ptr<aht::thread_task>& worker) {
    dump_->registerThread(worker);
}

void CPhgAdapter::UnregisterDumpThread() { dump_->unregisterThread(); }

void CPhgAdapter::SetDumpFlag(bool on) { dump_->setDumpFlag(on); }

int CPhgAdapter::DumpMeasureStat(bool measuring) {
    const char flag = measuring ? 1 : 0;
    return dump_->dumpData(&flag, sizeof flag, PHG_DUMP_MEASURE_STAT);
}

int CPhgAdapter::GetFusionDataLen(const FusionData_tag* data) {
    // Depends on data->count, which must match the samples really present: a count of 3 gives the
    // head plus three samples.
    return data != nullptr ? kFusionHeadSize + kFusionSampleSize * data->count : 0;
}

int CPhgAdapter::GetFrameDataLen(const FrameData_t* frame) {
    // Never shorter than the whole struct, even with a count of 0, so a frame must occupy at least
    // sizeof(FrameData_t) bytes in memory.
    return frame != nullptr ? std::max<int>(sizeof(FrameData_t), kFrameHeadSize + kFrameEntrySize * frame->count) : 0;
}

int CPhgAdapter::DumpFusionData(const FusionData_tag* data) {
    // A null record is passed on with length 0.
    return dump_->dumpData(Bytes(data), GetFusionDataLen(data), PHG_DUMP_FUSION);
}

int CPhgAdapter::DumpFrameData(const FrameData_t* frame) {
    return dump_->dumpData(Bytes(frame), GetFrameDataLen(frame), PHG_DUMP_FRAME_DATA);
}
