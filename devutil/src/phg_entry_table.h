#pragma once

#include <string>

#include "devutil/phg_lib.h"

namespace devutil {

// The loaded library handle followed by its 32 entries in table order; a
// missing entry is null.
struct PhgFunc_t {
    void* handle = nullptr;
    decltype(&PhgLibInit) Init = nullptr;
    decltype(&PhgLibDestroy) Destroy = nullptr;
    decltype(&PhgLibPostboxInit) PostboxInit = nullptr;
    decltype(&PhgLibSetFusionData) SetFusionData = nullptr;
    decltype(&PhgLibUpdateCfg) UpdateCfg = nullptr;
    decltype(&PhgLibSetHwCfg) SetHwCfg = nullptr;
    decltype(&PhgLibLogInit) LogInit = nullptr;
    decltype(&PhgLibLogShutdown) LogShutdown = nullptr;
    decltype(&PhgLibSetImageData) SetImageData = nullptr;
    decltype(&PhgLibSetImageInfoCB) SetImageInfoCB = nullptr;
    decltype(&PhgLibRegisterCB) RegisterCB = nullptr;
    decltype(&PhgLibReset) Reset = nullptr;
    decltype(&PhgLibCalibStart) CalibStart = nullptr;
    decltype(&PhgLibVerInfo) VerInfo = nullptr;
    decltype(&PhgLibMemoryTransferGetType) MemoryTransferGetType = nullptr;
    decltype(&PhgLibMemoryTransferGetDataID) MemoryTransferGetDataID = nullptr;
    decltype(&PhgLibMemoryTransferGetImageHeight) MemoryTransferGetImageHeight = nullptr;
    decltype(&PhgLibMemoryTransferGetImageWidth) MemoryTransferGetImageWidth = nullptr;
    decltype(&PhgLibMemoryTransferGetOpenCVType) MemoryTransferGetOpenCVType = nullptr;
    decltype(&PhgLibSetMemoryTransferCB) SetMemoryTransferCB = nullptr;
    decltype(&PhgLibFreeMemoryTransfer) FreeMemoryTransfer = nullptr;
    decltype(&PhgLibSetFrameDataCB) SetFrameDataCB = nullptr;
    decltype(&PhgLibEnableVisualOdometer) EnableVisualOdometer = nullptr;
    decltype(&PhgLibOpenOldImageGroup) OpenOldImageGroup = nullptr;
    decltype(&PhgLibSetImageGroupInfoCB) SetImageGroupInfoCB = nullptr;
    decltype(&PhgLibSetKeyframeFolderPath) SetKeyframeFolderPath = nullptr;
    decltype(&PhgLibCalibCamera) CalibCamera = nullptr;
    decltype(&PhgLibCheckAccuracyApriltags) CheckAccuracyApriltags = nullptr;
    decltype(&PhgLibGetTargetPose) GetTargetPose = nullptr;
    decltype(&PhgLibGetGnssExtrinsics) GetGnssExtrinsics = nullptr;
    decltype(&PhgLibSetGnss) SetGnss = nullptr;
    decltype(&PhgLibSetImu) SetImu = nullptr;
};

// Clears every entry and closes the library; true when one was open.
bool UnloadPhgLib(PhgFunc_t& table);
// Opens the file named by VISION_PHG_LIB_NAME into an unloaded table and
// resolves every entry by its symbol name, logging the load and each
// entry's address.
void LoadPhgLib(PhgFunc_t& table, const std::string& logName);

}  // namespace devutil
