#pragma once

#include <cstdint>

// Entry points of the camera library that the host calls.
extern "C" {

// Free record bytes under which the camera library wants recording to stop:
// 0 until the camera orchestrator exists, else chosen by whether a raw image
// log is written and whether key frames run. Logs the value on "VC_LOG".
int64_t VcLibGetRecordStopThreshold();

// 0 until the camera orchestrator exists; else removes the library's log
// counter file "vc_log_counter.txt" in the working directory and returns 0,
// or -1 when it was missing or could not be removed.
int VcLibFactoryReset();
}
