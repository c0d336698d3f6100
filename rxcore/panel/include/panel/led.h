#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "taskkit/thread_msg.h"
#include "taskkit/time_order_task.h"

// The five front-panel LEDs. The adapter gives them their roles.
enum LED_No : uint32_t {
    LED_SATELLITE = 0,
    LED_CORRECTION = 1,
    LED_SOLUTION = 2,
    LED_STATIC = 3,
    LED_BATTERY = 4,
};
inline constexpr uint32_t kLedCount = 5;
// LED groups are bit masks over LED_No.
inline constexpr uint32_t kAppLeds = 0x0F;  // LEDs 0-3
inline constexpr uint32_t kAllLeds = 0x1F;

enum LED_Event : uint32_t {
    LED_EVENT_OFF = 0,
    LED_EVENT_ON = 1,
    LED_EVENT_FLASH = 2,
    LED_EVENT_MARQUEE = 3,
};

// One LED pattern request; steady requests carry 0 for both times.
struct _LedCfg {
    uint32_t ledGroup;
    uint32_t ledEvent;  // LED_Event
    uint32_t flushOn;   // ms
    uint32_t flushOff;  // ms

    bool operator==(const _LedCfg&) const = default;
};
static_assert(sizeof(_LedCfg) == 16);
static_assert(offsetof(_LedCfg, ledEvent) == 4 && offsetof(_LedCfg, flushOn) == 8 && offsetof(_LedCfg, flushOff) == 12);

// A message of the LED timer task: a new configuration (kind 1, level 1) or
// the next step of a running pattern (kind 2, setting `level` on the LEDs of
// `stepMask`).
struct LedMsg : aht::thread_msg {
    enum Kind { kNewCfg = 1, kNextStep = 2 };

    LedMsg(Kind kind, const _LedCfg& cfg, int level, uint32_t stepMask, uint64_t request)
        : aht::thread_msg(kind), cfg(cfg), level(level), stepMask(stepMask), request(request) {}

    _LedCfg cfg;
    int level;
    uint32_t stepMask;
    uint64_t request;  // which request the step belongs to (steps only)
};

// What the LED state adapter asks of an LED driver.
class ILedDriver {
public:
    virtual ~ILedDriver() = default;
    virtual void LightLed(uint32_t group, LED_Event event) = 0;
    virtual void FlushLed(uint32_t group, uint32_t onMs, uint32_t offMs) = 0;
    virtual void MarqueeLed(uint32_t group, uint32_t onMs, uint32_t offMs) = 0;
};

// Drives the LEDs' sysfs GPIO lines (441, 484, 487, 488, 490) and runs their
// timed patterns on one timer thread, "LedThread". Requests only post a
// message and may come from any thread; the LED table and every GPIO write
// live on LedThread. A request equal to what every LED of its group already
// runs is ignored; an LED taken by a newer request drops out of the older
// pattern.
class CLed : public aht::IThreadTaskCallback, public ILedDriver, public std::enable_shared_from_this<CLed> {
public:
    // What the table assumes of the LEDs at start: each lit on its own (the
    // receiver's boot state), or unknown, so that every first request
    // switches its lines.
    enum class Start { kLit, kUnknown };

    // A new driver with its timer task.
    static std::shared_ptr<CLed> create(Start start = Start::kLit);
    // Stops the timer task. Released on LedThread itself (inside a step), the
    // thread is joined by a helper thread instead.
    ~CLed() override;
    CLed(const CLed&) = delete;
    CLed& operator=(const CLed&) = delete;

    // Creates the timer task unless a live one exists.
    void CreateTask();
    // Another owner of this driver.
    std::shared_ptr<CLed> getPtr() { return shared_from_this(); }

    void LightLed(uint32_t group, LED_Event event) override;
    // Both times 0 would step forever without a pause: refused with a line.
    void FlushLed(uint32_t group, uint32_t onMs, uint32_t offMs) override;
    void MarqueeLed(uint32_t group, uint32_t onMs, uint32_t offMs) override;

    // LedThread only.
    void handleMessage(aht::thread_msg* msg) override;

    // The GPIO line of an LED; 0 with an error line above LED 4.
    static int GetLedGpio(uint32_t ledNo);
    // The same pattern: equal events and, for a flash, equal times; the
    // groups are not compared.
    static bool IsLedCfgEqual(const _LedCfg& a, const _LedCfg& b);
    // One trace line per LED with its table entry. The table is LedThread's:
    // call it there, or before the first request.
    void PrintAllLedStat() const;

private:
    explicit CLed(Start start);

    void Post(const _LedCfg& cfg);
    void HandleLedLightMsg(const LedMsg& msg);
    void HandleLedNextFlushMsg(const LedMsg& msg);
    void HandleLedNextMarqueeMsg(const LedMsg& msg);
    void PushNextFlashMsg(const _LedCfg& cfg, int currentLevel, uint64_t request);
    void PushNextMarqueeMsg(const _LedCfg& cfg, uint64_t request);
    void PushStep(const _LedCfg& cfg, int level, uint32_t stepMask, uint64_t request, uint32_t delayMs);
    // Sets the step's level on the LEDs of the step its request still owns.
    // With dropTaken, LEDs a newer request took leave the pattern (a line
    // each) and the remaining LEDs' entries and `cfg` get the reduced group.
    // Returns the pattern's group.
    uint32_t ApplyStep(const LedMsg& msg, _LedCfg& cfg, bool dropTaken);
    bool Owns(uint32_t ledNo, const _LedCfg& cfg, uint64_t request) const;
    bool IsLedCfgExist(const _LedCfg& cfg) const;
    void LightOneLed(uint32_t ledNo, int level);

    std::unique_ptr<aht::time_order_task> task_;
    std::array<_LedCfg, kLedCount> table_{};
    // The request each LED's entry came from: two requests with equal
    // settings (a pattern switched off and on again) must not both step it.
    std::array<uint64_t, kLedCount> owner_{};
    uint64_t lastRequest_ = 0;
};
