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

    // ---- Wrappers, one per entry ----
    int PtrPhgLibInit(const PhgLibInitOptions* options);
    int PtrPhgLibDestroy(DrCfg_tag* cfg);
    int PtrPhgLibPostboxInit();
    int PtrPhgLibSetFusionData(const FusionData_tag* data);
    // Dumps the configuration (type 17) first, even without the entry.
    int PtrPhgLibUpdateCfg(const DrCfg_tag* cfg);
    int PtrPhgLibSetHwCfg(const DrHwCfg_tag* cfg);
    int PtrPhgLibLogInit(const char* path, int level, int toStderr);
    int PtrPhgLibLogShutdown();
    int PtrPhgLibSetImageData(const ImageData_t* image);
    int PtrPhgLibSetImageInfoCB(PhgImageInfoCB callback);
    int PtrPhgLibRegisterCB(PhgTiltStatCB callback);
    // With the entry present, dumps a reset record (type 50) first.
    int PtrPhgLibReset();
    int PtrPhgLibCalibStart(const double* values, unsigned count, PhgCalibProgressCB callback);
    // Dumps the request (type 20) first, even without the entry, then
    // starts the calibration at the request's position with factor x its
    // count.
    int PtrPhgLibCalibStart(const TiltCalibReq_t* request, unsigned factor, PhgCalibProgressCB callback);
    int PtrPhgLibVerInfo(char* buffer, int size);
    int PtrPhgLibMemoryTransferGetType(unsigned long id);
    int PtrPhgLibMemoryTransferGetDataID(unsigned long id);
    int PtrPhgLibMemoryTransferGetImageHeight(unsigned long id);
    int PtrPhgLibMemoryTransferGetImageWidth(unsigned long id);
    int PtrPhgLibMemoryTransferGetOpenCVType(unsigned long id);
    int PtrPhgLibSetMemoryTransferCB(PhgMemoryTransferCB callback);
    int PtrPhgLibFreeMemoryTransfer(unsigned long id);
    int PtrPhgLibSetFrameDataCB(PhgFrameDataCB callback);
    // With the entry present, dumps the switch (type 51) first.
    int PtrPhgLibEnableVisualOdometer(int on);
    int PtrPhgLibOpenOldImageGroup(const ImageGroupInfo_t* group);
    int PtrPhgLibSetImageGroupInfoCB(PhgImageGroupInfoCB callback);
    int PtrPhgLibSetKeyframeFolderPath(const char* folder);
    int PtrPhgLibCalibCamera(const char* markFile, const char* rawRecording, const char* initialParams,
                             CameraParameters* result);
    int PtrPhgLibCheckAccuracyApriltags(const char* path, int* count, double* values);
    int PtrPhgLibGetTargetPose(unsigned int key, const double* input, double* out1, double* out2);
    int PtrPhgLibGetGnssExtrinsics(double* out);
    // A null record gives PHG_RET_NULL_ARG at once; otherwise the record is
    // dumped (type 21 / 22) first, even without the entry.
    int PtrPhgLibSetGnss(const PosRaw_tag* record);
    int PtrPhgLibSetImu(const ImuRawData_tag* record);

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
