#pragma once

#include <memory>
#include <string>

#include "devutil/phg_lib.h"

namespace aht {
class thread_task;
}
namespace devutil {
struct PhgFunc_t;
}
class CPhgLog;

// Results of the wrappers besides the library's own.
inline constexpr int PHG_RET_NOT_LOADED = -14;  // library or entry missing
inline constexpr int PHG_RET_NULL_ARG = -22;    // null GNSS or IMU record

// The one process-wide gateway to the photogrammetry/tilt algorithm library.
// Start loads the file named by VISION_PHG_LIB_NAME and resolves its entries;
// every host component calls the library through the wrappers below
// (PtrPhgLib + the entry's name), which answer PHG_RET_NOT_LOADED and log
// "libPhg not init" when their entry is missing, so the receiver runs the
// same without a library. Some wrappers first record their input in the
// algorithm input dump (CPhgLog). Entries whose result is not used give 0.
//
// No lock: Start must finish before the first wrapper call and Stop run
// after the last one (the controller's bring-up and stop order).
class CPhgAdapter {
public:
    // Created on first use, destroyed at process exit.
    static CPhgAdapter* instance();

    ~CPhgAdapter();
    CPhgAdapter(const CPhgAdapter&) = delete;
    CPhgAdapter& operator=(const CPhgAdapter&) = delete;

    // Logger name of every line of the adapter and the dump writer.
    static std::string m_logName;

    // Sets both logger names, then (re)loads the library.
    void Start(const std::string& logName);
    // Unloads the current library and loads the one named now.
    void InitPhgDll();
    // Unloads the library, closes the dump and lets go of its worker.
    void Stop();

    // ---- Wrappers, one per entry of PHG_LIB_ENTRIES ----
    // int PtrPhgLib<name>(the entry's parameters). Those marked OWN record
    // their input in the dump first: UpdateCfg (type 17) and SetGnss /
    // SetImu (types 21 / 22) even without the entry, Reset (type 50) and
    // EnableVisualOdometer (type 51) only with it. SetGnss and SetImu give
    // PHG_RET_NULL_ARG for a null record at once.
#define PHG_WRAPPER_DECLARE(name, result, params, args, lookup, wrapper) int PtrPhgLib##name params;
    PHG_LIB_ENTRIES(PHG_WRAPPER_DECLARE)
#undef PHG_WRAPPER_DECLARE
    // Dumps the request (type 20) first, even without the entry, then
    // starts the calibration at the request's position with factor x its
    // count.
    int PtrPhgLibCalibStart(const TiltCalibReq_t* request, unsigned factor, PhgCalibProgressCB callback);

    // ---- Input dump ----
    // Opens directory + "/" + name and writes the hardware configuration
    // (type 18) and the configuration (type 17) as its first records.
    void OpenDump(const std::string& directory, const std::string& name, const DrHwCfg_tag* hwCfg,
                 const DrCfg_tag* cfg);
    void CloseDump();
    // The dump does all file work on this worker (kept by weak reference).
    void RegisterDumpThread(const std::shared_ptr<aht::thread_task>& worker);
    void UnregisterDumpThread();
    void SetDumpFlag(bool on);
    // The writer's result: 0 queued, -1 refused (also for a null record).
    int DumpMeasureStat(bool measuring);
    int DumpFrameData(const FrameData_t* frame);
    int DumpFusionData(const FusionData_tag* data);
    // 88 + 32 x the sample count; 0 for null.
    static int GetFusionDataLen(const FusionData_tag* data);
    // 8 + 24 x the entry count, at least 32; 0 for null.
    static int GetFrameDataLen(const FrameData_t* frame);

private:
    CPhgAdapter();
    void Unload();
    void ReleaseDump();

    std::unique_ptr<devutil::PhgFunc_t> table_;
    std::unique_ptr<CPhgLog> dump_;
};
