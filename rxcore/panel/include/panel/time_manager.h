#pragma once

#include <atomic>
#include <ctime>
#include <functional>

// What the time manager reads and sets, replaceable so that tests never
// touch the real RTC or clock.
struct TimeHooks {
    // rtc_get's contract: 0 with milliseconds since the epoch, or negative.
    std::function<int(long* msecs, long* offset)> readRtc;
    // Sets the realtime clock to the second; 0 on success.
    std::function<int(time_t seconds)> setClock;

    // rtc_get, and clock_settime(CLOCK_REALTIME) except under a sandbox root
    // (RX_SYSROOT), where the clock is left alone with a log line and -1.
    static TimeHooks System();
};

// Sets the system clock once from the GNSS receiver's UTC date and time,
// keeps GNSS time minus RTC time (ms) in the time file "ats_1", and tells
// whether the system time can be trusted. The flags only go from false to
// true and may be read on any thread.
class CTimeManager {
public:
    // The process-wide manager with the system hooks, created on first use.
    static CTimeManager* GetInstance();

    // Reads the RTC once (initTime).
    explicit CTimeManager(TimeHooks hooks);
    virtual ~CTimeManager() = default;
    CTimeManager(const CTimeManager&) = delete;
    CTimeManager& operator=(const CTimeManager&) = delete;

    // Null: -1 and nothing changes. Otherwise marks the manager synced, then
    // reads the RTC, writes the time file and sets the clock; -1 when the RTC
    // or the file fails (the clock is not touched), else the setter's result.
    // The time is valid only once the clock was set.
    int SetTime(tm* utcTime);
    // The system time now, broken down as UTC; -1 for null, else 0.
    int GetTime(tm* out) const;
    bool Synced() const { return synced_; }
    bool IsTimeValid() const { return timeValid_; }
    // Hours within -12..12 are kept, others ignored; 0 either way.
    int SetTZone(int hours);
    int GetTZone() const { return zoneHours_; }

private:
    int initTime();

    const TimeHooks hooks_;
    std::atomic<bool> synced_{false};
    std::atomic<bool> timeValid_{false};
    std::atomic<int> zoneHours_{0};
};
