#pragma once

#include "logging/logger_helper.h"

// The camera library's logger, registered by CCameraFileManager::InitHlog;
// before that (and after UnInitHlog) its lines go to the console.
#define VC_LOG_NAME "VC_LOG"
#define VC_LOGT(...) RX_LOG(VC_LOG_NAME, logger_helper::OUT_TRACE, __VA_ARGS__)
#define VC_LOGD(...) RX_LOG(VC_LOG_NAME, logger_helper::OUT_DEBUG, __VA_ARGS__)
#define VC_LOGI(...) RX_LOG(VC_LOG_NAME, logger_helper::OUT_INFO, __VA_ARGS__)
#define VC_LOGW(...) RX_LOG(VC_LOG_NAME, logger_helper::OUT_WARN, __VA_ARGS__)
#define VC_LOGE(...) RX_LOG(VC_LOG_NAME, logger_helper::OUT_ERROR, __VA_ARGS__)
