/*
 * Turns receiver state into LED patterns for the driver. Most updates reduce their input to a
 * small state, pick a pattern by it and call the driver only when that state differs from the
 * remembered one. Locks for each LED hold such updates back while a marquee, the all-on display or
 * shutdown has the LEDs. Operations return -1 without a driver and 0 otherwise, even when a lock
 * turned the request away.
 */
#include "panel/led_adapter.h"

#include <chrono>
#include <thread>

#include "logging/logger_helper.h"

namespace {

using Pattern = CLedAdapter::Pattern;

constexpr Pattern kOff{LED_EVENT_OFF, 0, 0};
constexpr Pattern kOn{LED_EVENT_ON, 0, 0};
constexpr Pattern kFlash{LED_EVENT_FLASH, 500, 500};

// Patterns by state, as the Update operations number their states.
constexpr Pattern kSatellitePatterns[] = {kOff, {LED_EVENT_FLASH, 500, 4500}, kFlash};
constexpr Pattern kCorrectionPatterns[] = {kOff, kFlash};
constexpr Pattern kSolutionPatterns[] = {kOff, kFlash, kOn};
constexpr Pattern kStaticPatterns[] = {kOff, kOn};

constexpr int kRtkFixed = 4;
constexpr int kRtkFloat = 5;

// No satellites is dark, 1 to 3 a short flash every 5 s, and 4 or more an even flash.
int SatelliteState(unsigned satellites) { return satellites == 0 ? 0 : satellites <= 3 ? 1 : 2; }

// The state is a table index, not the quality's own order: quality 4 gives 2 (steady), 5 gives 1
// (flash), and all others give 0 (dark).
int SolutionState(int quality) { return quality == kRtkFixed ? 2 : quality == kRtkFloat ? 1 : 0; }

// 15 percent flashes fast, 16 to 25 slowly, and 26 or more stays lit.
Pattern BatteryPattern(unsigned percent) {
    if (percent < 16) {
        return {LED_EVENT_FLASH, 166, 166};
    }
    return percent <= 25 ? Pattern{LED_EVENT_FLASH, 500, 1000} : kOn;
}

constexpr uint32_t Bit(uint32_t ledNo) { return 1u << ledNo; }

constexpr auto kPowerOffShow = std::chrono::milliseconds(50);

}  // namespace

CLedAdapter::CLedAdapter(std::shared_ptr<ILedDriver> driver) : led_(std::move(driver)) {}

int CLedAdapter::GnssUpdStart() { return StartUpdateMarquee(500); }

int CLedAdapter::GnssUpdStop() { return StopUpdateMarquee(); }

int CLedAdapter::ImuUpdStart() { return StartUpdateMarquee(250); }

int CLedAdapter::ImuUpdStop() { return StopUpdateMarquee(); }

int CLedAdapter::AppStart() {
    if (!led_) {
        return -1;
    }
    led_->LightLed(kAppLeds, LED_EVENT_OFF);
    return 0;
}

int CLedAdapter::AppStop() {
    if (!led_) {
        return -1;
    }
    // Taken without asking whether the LEDs are locked already, and not released here, so later
    // updates cannot relight them after the final OFF.
    SetLocks(kAppLeds, true);
    led_->LightLed(kAppLeds, LED_EVENT_ON);
    std::this_thread::sleep_for(kPowerOffShow);
    led_->LightLed(kAppLeds, LED_EVENT_OFF);
    return 0;
}

int CLedAdapter::LockAllAppLed(bool locked) { return Lock(kAppLeds, locked); }

int CLedAdapter::LockAllLed(bool locked) { return Lock(kAllLeds, locked); }

int CLedAdapter::SetAllLedsOn() {
    if (!led_) {
        return -1;
    }
    // All or nothing: if a single LED is locked already, none is lit and the result is still 0.
    if (LockGroup(kAllLeds)) {
        led_->LightLed(kAllLeds, LED_EVENT_ON);
    }
    return 0;
}

int CLedAdapter::SetAllLedsOff() {
    if (!led_) {
        return -1;
    }
    // OFF goes out before the locks open; the other way round, an update let in between would be
    // wiped out by it. This also releases locks that other operations took.
    led_->LightLed(kAllLeds, LED_EVENT_OFF);
    SetLocks(kAllLeds, false);
    return 0;
}

int CLedAdapter::UpdateBat(unsigned percent) {
    if (!led_) {
        return -1;
    }
    // Compared by level, not by pattern, and before the lock.
    const uint16_t level = static_cast<uint16_t>(percent);
    const uint16_t last = lastBattery_;
    // 0 also means that no level is remembered yet, so a level of 0 is never skipped as unchanged.
    if (last != 0 && last == level) {
        return 0;
    }
    if (locked_[LED_BATTERY]) {
        RTK_LOGE("led power locked");
        return 0;
    }
    Request(LED_BATTERY, BatteryPattern(percent));
    // Stored only after the request, so a new level refused by the lock is tried again on the next
    // call.
    lastBattery_ = level;
    return 0;
}

int CLedAdapter::UpdateSat(unsigned satellites) {
    const int state = SatelliteState(satellites);
    return UpdateState(LED_SATELLITE, satState_, state, kSatellitePatterns[state], "led satellite locked");
}

int CLedAdapter::UpdateDiffData(unsigned received) {
    const int state = received > 0 ? 1 : 0;
    return UpdateState(LED_CORRECTION, diffState_, state, kCorrectionPatterns[state], "led diffdata locked");
}

int CLedAdapter::UpdateRtkStat(int quality) {
    const int state = SolutionState(quality);
    return UpdateState(LED_SOLUTION, solState_, state, kSolutionPatterns[state], "led solution locked");
}

int CLedAdapter::UpdateSRecd(int recording) {
    const int state = recording >= 1 ? 1 : 0;
    return UpdateState(LED_STATIC, recdState_, state, kStaticPatterns[state], "led static locked");
}

// Lights nothing; the result only tells whether there is a driver.
int CLedAdapter::UpdateTilt(int /*state*/) { return led_ ? 0 : -1; }

int CLedAdapter::UpdateBtStat(int /*connected*/) { return led_ ? 0 : -1; }

// On and off times are equal, so the 250 ms of the IMU update runs the marquee twice as fast as
// the 500 ms of the GNSS update.
int CLedAdapter::StartUpdateMarquee(uint32_t onMs) {
    if (!led_) {
        return -1;
    }
    if (LockGroup(kAppLeds)) {
        led_->MarqueeLed(kAppLeds, onMs, onMs);
    }
    return 0;
}

int CLedAdapter::StopUpdateMarquee() {
    if (!led_) {
        return -1;
    }
    led_->LightLed(kAppLeds, LED_EVENT_OFF);
    SetLocks(kAppLeds, false);
    return 0;
}

// Checks the whole group before setting anything, so a refusal leaves the locks as they were.
bool CLedAdapter::LockGroup(uint32_t group) {
    for (uint32_t n = 0; n < kLedCount; ++n) {
        if ((group & Bit(n)) != 0 && locked_[n]) {
            RTK_LOGD("led[%d] locked, return", n);
            return false;
        }
    }
    SetLocks(group, true);
    return true;
}

int CLedAdapter::Lock(uint32_t group, bool locked) {
    if (!led_) {
        return -1;
    }
    SetLocks(group, locked);
    return 0;
}

void CLedAdapter::SetLocks(uint32_t group, bool locked) {
    for (uint32_t n = 0; n < kLedCount; ++n) {
        if ((group & Bit(n)) != 0) {
            locked_[n] = locked;
        }
    }
}

int CLedAdapter::UpdateState(LED_No led, std::atomic<int>& remembered, int state, const Pattern& pattern,
                             const char* lockedLine) {
    if (!led_) {
        return -1;
    }
    if (locked_[led]) {
        RTK_LOGE("%s", lockedLine);
        return 0;
    }
    // Comes after the lock test so that a refused state is not remembered and still counts as a
    // change once unlocked. The exchange compares and stores in one step: of two threads reporting
    // the same new state, one sends it.
    if (remembered.exchange(state) != state) {
        Request(led, pattern);
    }
    return 0;
}

void CLedAdapter::Request(LED_No led, const Pattern& pattern) {
    if (pattern.event == LED_EVENT_FLASH) {
        led_->FlushLed(Bit(led), pattern.onMs, pattern.offMs);
    } else {
        led_->LightLed(Bit(led), pattern.event);
    }
}
