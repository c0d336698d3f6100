#pragma once

#include "logging/logger_helper.h"

// The serial upgrade procedures log under the empty logger name: their lines
// go to the console, also before the main program's logger exists.
#define UPG_LOGD(...) RX_LOG("", logger_helper::OUT_DEBUG, __VA_ARGS__)
#define UPG_LOGI(...) RX_LOG("", logger_helper::OUT_INFO, __VA_ARGS__)
#define UPG_LOGW(...) RX_LOG("", logger_helper::OUT_WARN, __VA_ARGS__)
#define UPG_LOGE(...) RX_LOG("", logger_helper::OUT_ERROR, __VA_ARGS__)
