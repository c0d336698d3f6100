#pragma once

#include <cstdio>

#include "logging/logger_helper.h"

// The plug-in logs into the camera library's logger of its host process.
#define FS_LOG_NAME "VC_LOG"
#define FS_LOGT(...) RX_LOG(FS_LOG_NAME, logger_helper::OUT_TRACE, __VA_ARGS__)
#define FS_LOGI(...) RX_LOG(FS_LOG_NAME, logger_helper::OUT_INFO, __VA_ARGS__)
#define FS_LOGW(...) RX_LOG(FS_LOG_NAME, logger_helper::OUT_WARN, __VA_ARGS__)

namespace featuresim {

// One line on standard output, where the plug-in reports its start and stop.
inline void PrintLine(const char* line) {
    std::puts(line);
    std::fflush(stdout);
}

}  // namespace featuresim
