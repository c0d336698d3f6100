#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "iobase/base_io.h"

// One record of a Linux input event device.
struct InputEventRecord {
    int64_t seconds;
    int64_t micros;
    uint16_t type;
    uint16_t code;
    int32_t value;
};
static_assert(sizeof(InputEventRecord) == 24);
static_assert(offsetof(InputEventRecord, type) == 16 && offsetof(InputEventRecord, code) == 18 &&
              offsetof(InputEventRecord, value) == 20);

// The key input channel (io type 10, "Input") on the receiver's input event
// device: holding the power key for the hold time sends the router the
// command {CMD_BTN, UI_EVENT_POWEROFF} with its immediate SendCmd, on the
// key timers' own thread. A press arms the power-key timer, a release or an
// auto-repeat disarms it. The function-key timer sends
// {CMD_BTN, UI_EVENT_STATIC_RECD} when it expires; no key arms it.
//
// The timers are monotonic-clock timers armed at an absolute time; while
// they exist one thread ("InputTimer") runs their expiry procedures. Open
// creates them, Close deletes them and waits for a procedure in progress,
// Reset reopens the device and creates them again when they were deleted.
class CInput : public CBaseIo {
public:
    static constexpr std::chrono::milliseconds kPowerKeyHold{3000};

    explicit CInput(const std::string& path, std::chrono::milliseconds holdTime = kPowerKeyHold);
    ~CInput() override;

    // Closes an open descriptor first, opens the device read-only and
    // creates the timers (or disarms them: no key is held after an open);
    // the descriptor, or -1.
    int Open() override;
    // Closes the descriptor and deletes the timers; 0.
    int Close() override;
    // Closes the descriptor and opens the device again (as Open does).
    int Reset() { return Open(); }
    // One event record (the length must hold one); -1 when closed.
    int Read(char* buffer, int length) override;
    int Write(const char* data, int length) override;

    // Readable: one record to Dispatch. End of file, a read error other than
    // EAGAIN, a close or an exception event close the channel.
    int EventCB(IoEvent event) override;
    // Handles every whole record; -1 for no bytes, else 0.
    int Dispatch(const char* data, int length) override;

    // Despite the names: true while the timer is armed (it still has time
    // left); false once it expired, was stopped or was deleted.
    bool prTimerDisarmed() { return TimerArmed(kPowerTimer); }
    bool fnTimerDisarmed() { return TimerArmed(kFunctionTimer); }

private:
    enum KeyTimer { kPowerTimer = 0, kFunctionTimer = 1, kTimerCount = 2 };
    struct Timers;

    void CloseDevice();
    void CreateTimers();
    void DeleteTimers();
    // keyMutex_ held.
    void StartTimer(KeyTimer timer);
    void StopTimer(KeyTimer timer);
    bool TimerArmed(KeyTimer timer);
    // On the expiry thread.
    static void RunExpiries(std::shared_ptr<Timers> timers, CInput* input);
    void TimerExpired(KeyTimer timer);

    const std::chrono::milliseconds holdTime_;
    std::mutex keyMutex_;             // the timers and their arming
    std::shared_ptr<Timers> timers_;  // null while deleted
    std::thread expiryThread_;
};
