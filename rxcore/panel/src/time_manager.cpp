/*
 * Sets the system clock from the receiver's UTC time. SetTime reads the RTC, stores the difference
 * between the two in the time file and only then sets the clock, so a failure in the first two
 * steps leaves the clock alone. RTC and clock are reached through hooks, which the constructor
 * takes from its caller.
 */
#include "panel/time_manager.h"

#include <cstdlib>
#include <utility>

#include "logging/logger_helper.h"
#include "panel/time_file.h"

namespace {

constexpr char kTimeFileName[] = "ats_1";
constexpr int kMinZoneHours = -12;
constexpr int kMaxZoneHours = 12;

// With RX_SYSROOT set and not empty it refuses with -1, so SetTime reports failure there although
// the time file has been written.
int SetSystemClock(time_t seconds) {
    if (const char* root = std::getenv("RX_SYSROOT"); root != nullptr && *root != '\0') {
        RTK_LOGW("sandbox root %s: system clock left alone (wanted %ld)", root, static_cast<long>(seconds));
        return -1;
    }
    const timespec at{seconds, 0};
    return clock_settime(CLOCK_REALTIME, &at);
}

}  // namespace

TimeHooks TimeHooks::System() { return TimeHooks{rtc_get, SetSystemClock}; }

CTimeManager* CTimeManager::GetInstance() {
    // A function-local static is built once under the language's own lock.
    static CTimeManager instance(TimeHooks::System());
    return &instance;
}

CTimeManager::CTimeManager(TimeHooks hooks) : hooks_(std::move(hooks)) { initTime(); }

int CTimeManager::initTime() {
    long msecs = 0;
    long offset = 0;
    if (hooks_.readRtc(&msecs, &offset) != 0) {
        RTK_LOGE("Get RTC time failed\n");
        return -1;
    }
    return 0;
}

int CTimeManager::SetTime(tm* utcTime) {
    if (utcTime == nullptr) {
        return -1;
    }
    // Set before anything can fail, unlike timeValid_, which needs the clock to have been set.
    synced_ = true;
    // timegm normalises the structure it is given, so it works on a copy and the caller's stays
    // unchanged.
    tm utc = *utcTime;
    // The receiver's time is UTC: no local-time conversion, whatever TZ says.
    const time_t gnssSeconds = timegm(&utc);
    long rtcMsecs = 0;
    long rtcOffset = 0;
    if (hooks_.readRtc(&rtcMsecs, &rtcOffset) != 0) {
        RTK_LOGE("Get RTC time failed\n");
        return -1;
    }
    const long gnssMsecs = static_cast<long>(gnssSeconds) * 1000;
    // Positive when the RTC is behind: 1700000002000 minus 1700000000000 stores 2000 ms.
    long gnssMinusRtc = gnssMsecs - rtcMsecs;
    if (time_persistant_memory_opr(kTimeFileName, TIME_PERSISTANT_WRITE, &gnssMinusRtc) != 0) {
        RTK_LOGE("Sync time failed\n");
        return -1;
    }
    RTK_LOGD("sync time ok, gps_msecs=%ld, rtc_msecs=%ld", gnssMsecs, rtcMsecs);
    const int result = hooks_.setClock(gnssSeconds);
    if (result == 0) {
        timeValid_ = true;
    }
    return result;
}

int CTimeManager::GetTime(tm* out) const {
    if (out == nullptr) {
        return -1;
    }
    const time_t now = time(nullptr);
    gmtime_r(&now, out);
    return 0;
}

int CTimeManager::SetTZone(int hours) {
    // Hours outside -12 to 12 are ignored: 13 keeps the former zone, and the result is still 0.
    if (hours >= kMinZoneHours && hours <= kMaxZoneHours) {
        zoneHours_ = hours;
    }
    return 0;
}
