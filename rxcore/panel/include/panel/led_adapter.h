#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>

#include "panel/led.h"
#include "panel/led_interface.h"

// Turns receiver states into LED patterns: LED 0 satellites, 1 corrections,
// 2 RTK solution, 3 static recording, 4 battery. A pattern is requested only
// when its LED's state changes. Each LED has a lock: while a firmware update
// runs its marquee owns LEDs 0-3, and after AppStop the LEDs stay as they
// are; state updates of a locked LED only log. Locks and remembered states
// are atomics, so any thread may call.
class CLedAdapter : public CLedInterface {
public:
    // Without a driver every operation returns -1.
    explicit CLedAdapter(std::shared_ptr<ILedDriver> driver = CLed::create());

    int GnssUpdStart() override;
    int GnssUpdStop() override;
    int AppStart() override;
    int AppStop() override;
    int SetAllLedsOn() override;
    int SetAllLedsOff() override;
    int UpdateBat(unsigned percent) override;
    int UpdateSat(unsigned satellites) override;
    int UpdateDiffData(unsigned received) override;
    int UpdateRtkStat(int quality) override;
    int UpdateTilt(int state) override;
    int UpdateBtStat(int connected) override;
    int UpdateSRecd(int recording) override;
    int ImuUpdStart() override;
    int ImuUpdStop() override;
    // Set or clear the locks of LEDs 0-3, or of all five.
    int LockAllAppLed(bool locked);
    int LockAllLed(bool locked);

    struct Pattern {
        LED_Event event;
        uint32_t onMs;
        uint32_t offMs;
    };

private:
    static constexpr int kUnset = -1;

    // Locks the group and runs the marquee, unless one of its LEDs is locked.
    int StartUpdateMarquee(uint32_t onMs);
    int StopUpdateMarquee();
    // Locks the group unless one of its LEDs is locked already (logged).
    bool LockGroup(uint32_t group);
    void SetLocks(uint32_t group, bool locked);
    // SetLocks, or -1 without a driver.
    int Lock(uint32_t group, bool locked);
    // Requests the pattern of `state` for the LED when the state changed.
    int UpdateState(LED_No led, std::atomic<int>& remembered, int state, const Pattern& pattern,
                    const char* lockedLine);
    void Request(LED_No led, const Pattern& pattern);

    std::shared_ptr<ILedDriver> led_;
    std::array<std::atomic<bool>, kLedCount> locked_{};
    std::atomic<uint16_t> lastBattery_{0};  // 0: none yet
    std::atomic<int> satState_{kUnset};
    std::atomic<int> diffState_{kUnset};
    std::atomic<int> solState_{kUnset};
    std::atomic<int> recdState_{kUnset};
};
