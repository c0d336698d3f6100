#pragma once

// Layout of the shared block, shared with the tests that look into it.

#include <pthread.h>

#include <cstddef>
#include <cstdint>

#include "web/web_records.h"

// Written to `initialised` by the creator once mutex and condition are set up.
constexpr uint32_t kWebApiReady = 0x52544B31;

struct rtksys_t {
    int32_t attachCount;
    uint32_t initialised;  // reserved by the layout; 0 until kWebApiReady
    uint64_t flags;        // WebApiKindT bits
    posinfo_tag pos;
    svinfo_tag sv;
    devinfo_tag dev;
    btconfig_tag bt;
    wificfg_tag wifi;
    uint8_t radioCfg[56];
    uint8_t reserved[88];
    union {
        pthread_mutex_t mutex;  // process-shared, robust
        uint8_t mutexSlot[48];
    };
    union {
        pthread_cond_t cond;  // process-shared, monotonic clock
        uint8_t condSlot[48];
    };
};

static_assert(sizeof(pthread_mutex_t) <= 48 && sizeof(pthread_cond_t) <= 48);
static_assert(sizeof(rtksys_t) == 29344);
static_assert(offsetof(rtksys_t, flags) == 8 && offsetof(rtksys_t, pos) == 16);
static_assert(offsetof(rtksys_t, sv) == 144 && offsetof(rtksys_t, dev) == 28648);
static_assert(offsetof(rtksys_t, bt) == 28892 && offsetof(rtksys_t, wifi) == 28944);
static_assert(offsetof(rtksys_t, radioCfg) == 29104 && offsetof(rtksys_t, reserved) == 29160);
static_assert(offsetof(rtksys_t, mutex) == 29248 && offsetof(rtksys_t, cond) == 29296);
