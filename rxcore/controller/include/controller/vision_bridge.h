#pragma once

// The controller's view of the vision bridge (the main program's side of the
// camera library and the camera hardware layer): the calls it makes, as
// interfaces, so that it builds and is tested without the camera library.

#include <cstdint>
#include <string>

struct PhgLibInitOptions;

// The vision bridge object the controller owns.
class IVisionBridge {
public:
    virtual ~IVisionBridge() = default;
    // Starts the camera hardware layer and the camera library.
    virtual int InitCamera() = 0;
    // Disables the vision features, destroys the hardware layer, stops the library.
    virtual int StopCamera() = 0;
    // The camera library's one-second timer.
    virtual void RunInMainProcess() = 0;
    virtual void InitVcPhgParam(PhgLibInitOptions& options) = 0;
    virtual void UpdateVcPhgParam(PhgLibInitOptions& options) = 0;
    // A tilt or fusion record (kind 16 fusion packet, 17 dead-reckoning configuration).
    virtual void LogFusionData(int kind, const void* data, int length) = 0;
    virtual void SetLastFusionGpstow(uint32_t gpsTowMs) = 0;
    // The field book's Wi-Fi link was lost.
    virtual void SetWifiLostMsg() = 0;
};

// Operations of the camera library that need no bridge object.
class IVisionStatics {
public:
    virtual ~IVisionStatics() = default;
    // Bytes deleted.
    virtual long DelVcCurDebugFiles() = 0;
    virtual std::string GetVcKeyframePath() = 0;
    virtual void InformClearDisk() = 0;
    virtual void InformRecordDiskFull() = 0;
    virtual bool IsVcRecording() = 0;
};
