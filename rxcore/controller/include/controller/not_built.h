#pragma once

#include <atomic>

#include "logging/logger_helper.h"

// The body of a controller operation that is not built yet: logs
// "<name>: not built" the first time it is reached and returns the given
// value (nothing for a void operation).
#define RX_NOT_BUILT(...)                         \
    do {                                          \
        static std::atomic_flag rxNotBuiltLogged; \
        if (!rxNotBuiltLogged.test_and_set()) {   \
            RTK_LOGW("%s: not built", __func__);  \
        }                                         \
        return __VA_ARGS__;                       \
    } while (0)
