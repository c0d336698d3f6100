/*
 * Defines clock_gettime in front of the C library's, which it finds through RTLD_NEXT, and adds
 * the shift set by ShiftSystemClock to CLOCK_REALTIME.
 */
#include "testkit/clock_shift.h"

#include <dlfcn.h>
#include <time.h>

#include <atomic>

namespace {

std::atomic<long> g_realtimeShiftSeconds = 0;

}  // namespace

extern "C" int clock_gettime(clockid_t clock, timespec* time) {
    using ClockGettime = int (*)(clockid_t, timespec*);
    static const auto real = reinterpret_cast<ClockGettime>(dlsym(RTLD_NEXT, "clock_gettime"));
    const int result = real(clock, time);
    // Other clocks pass unshifted, so deadlines on CLOCK_MONOTONIC hold.
    if (result == 0 && clock == CLOCK_REALTIME) {
        time->tv_sec += g_realtimeShiftSeconds;
    }
    return result;
}

namespace testkit {

void ShiftSystemClock(long seconds) { g_realtimeShiftSeconds = seconds; }

}  // namespace testkit
