#pragma once

// Entry points of the camera library that the host calls. The host calls
// VcLibInit once, then VcLibStart once, then registers its callbacks (a
// setter called before VcLibStart has no effect), then runs; it stops with
// VcLibDisableFeature and VcLibStop. Until VcLibStart every entry that needs
// the orchestrator returns 0, false or nothing and logs nothing.

#include <cstdint>
#include <string>

#include "camhal/camera_hal.h"
#include "visbridge/vc_host.h"

// Exported; nothing in the system writes it.
extern "C" int m_iCameraTestMode;
extern "C" int GetVisionTestMode();

// Paths, serial number and capabilities, then the library log; always 0.
int VcLibInit(const vc::VcInitParams& params);
// Creates and starts the orchestrator: its result (0). A second call logs
// and returns 0 without starting anything again.
int VcLibStart();
// Tells the tasks to end, without waiting; 0.
int VcLibDisableFeature();
// Joins the tasks, closes an open raw image log and the library log.
int VcLibStop();
// Once a second: heartbeat every second tick, buffer release every 180th.
void VcLib1sTimerOut();
// A record of the algorithm input dump (kind 16 fusion, 17 dead-reckoning
// configuration).
void VcLibLogFusionData(int kind, const char* data, int length);
void VcLibInformRecordDiskFull();
void VcLibInformClearDisk();
bool VcLibIsSurvRecording();
unsigned long VcLibDelRecordFiles(unsigned long bytes);
long VcLibDelCurDebugFiles();
// Free record bytes under which the camera library wants recording to stop:
// chosen by whether a raw image log is written and whether key frames run.
extern "C" int64_t VcLibGetRecordStopThreshold();
// Removes the library's log counter file: 0, or -1 when it could not be.
extern "C" int VcLibFactoryReset();
// The vision project root, created when missing.
std::string VcLibGetKeyframePath();
// Writes the camera's parameter file unless it exists and force is false.
void VcLibStorePhgParamToFile(vc::VcCameraId camera, const CameraParameters& parameters, bool force);
void VcLibUpdateImageData(const _image_info& frame);
void VcLibUpdateVideoInfo(const vc::VcVideoInfoParam& video);
void VcLibCameraSwitchTo(vc::VcCameraId camera);
void VcLibSetWifiLostMsg();

// The ten host callbacks; an empty function clears the slot.
void VcLibSetGetRecordDirFreeSizeFunc(vc::GetRecordDirFreeSizeFunc func);
void VcLibSetUpdateCameraCalibParamFunc(vc::UpdateCameraCalibParamFunc func);
void VcLibSetGetCameraParamFunc(vc::GetCameraParamFunc func);
void VcLibSetGetRoverInfoFunc(vc::GetRoverInfoFunc func);
void VcLibSetGetCurGpsTowFunc(vc::GetCurGpsTowFunc func);
void VcLibSetSwitchCameraFunc(vc::SwitchCameraFunc func);
void VcLibSetStartVcFunc(vc::StartVcFunc func);
void VcLibSetGetImuCalibResultFunc(vc::GetImuCalibResultFunc func);
void VcLibSetSwitchImgRawLogFunc(vc::SwitchImgRawLogFunc func);
void VcLibSetCameraSwitchFinishFunc(vc::CameraSwitchFinishFunc func);
