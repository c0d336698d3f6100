/*
 * Drives five LEDs over sysfs GPIOs with steady, flashing and marquee patterns. The public calls
 * only post a configuration; handleMessage applies it on the task thread, records it for each LED
 * in table_ and owner_, and queues the delayed steps that keep a pattern going. Queued steps are
 * not cancelled when a new configuration arrives. Each step carries its request number instead,
 * and an LED that has passed to a newer request ignores it.
 */
#include "panel/led.h"

#include <pthread.h>

#include <bit>
#include <thread>

#include "devutil/gpio_utils.h"
#include "logging/logger_helper.h"

namespace {

// Indexed by LED number, so LED 2 is GPIO 487. No entry may be 0, which GetLedGpio returns for an
// unknown LED.
constexpr std::array<int, kLedCount> kLedGpio = {441, 484, 487, 488, 490};
constexpr int kLevelOff = 0;
constexpr int kLevelOn = 1;
constexpr int kNoLevel = -1;

// The lines an event sets when it starts: steady as asked, a flash lit, a
// marquee dark.
int InitialLevel(uint32_t event) {
    switch (event) {
        case LED_EVENT_OFF:
        case LED_EVENT_MARQUEE:
            return kLevelOff;
        case LED_EVENT_ON:
        case LED_EVENT_FLASH:
            return kLevelOn;
        default:
            return kNoLevel;
    }
}

template <class Visit>
void ForEachLed(uint32_t group, Visit visit) {
    // Each round clears the lowest set bit: 0b10110 visits LEDs 1, 2 and 4, in rising order. The
    // marquee relies on that order.
    for (uint32_t rest = group; rest != 0; rest &= rest - 1) {
        visit(static_cast<uint32_t>(std::countr_zero(rest)));
    }
}

constexpr uint32_t Bit(uint32_t ledNo) { return 1u << ledNo; }

// The driver whose timer task runs on this thread, if any.
thread_local const CLed* tlsLedThreadOwner = nullptr;

}  // namespace

// Two steps, because CreateTask calls shared_from_this, which works only once a shared_ptr owns
// the object; the constructor could not do it.
std::shared_ptr<CLed> CLed::create(Start start) {
    std::shared_ptr<CLed> led(new CLed(start));
    led->CreateTask();
    return led;
}

CLed::CLed(Start start) {
    for (uint32_t n = 0; n < kLedCount; ++n) {
        // Only the table is filled; no GPIO is written. A lit start is recorded as ON, while ~0u
        // claims no known event for lines whose level has not been set here.
        table_[n] = {Bit(n), start == Start::kLit ? LED_EVENT_ON : ~0u, 0, 0};
    }
}

CLed::~CLed() {
    if (!task_) {
        return;
    }
    task_->stop();
    if (tlsLedThreadOwner == this) {
        // The last owner let go inside a step: the thread cannot join itself,
        // and the task must outlive it. A helper joins it once it has left.
        std::thread([task = std::move(task_)]() mutable {
            pthread_setname_np(pthread_self(), "LedRelease");
            task.reset();
        }).detach();
    }
}

// A running task is kept, and one whose thread has stopped is replaced, so repeated calls do not
// start a second thread.
void CLed::CreateTask() {
    if (task_ && task_->isStopThread()) {
        task_.reset();
    }
    if (task_) {
        return;
    }
    task_ = std::make_unique<aht::time_order_task>("LedThread", RTK_LOG_NAME);
    task_->setCallback(shared_from_this());
}

void CLed::LightLed(uint32_t group, LED_Event event) { Post({group, event, 0, 0}); }

void CLed::FlushLed(uint32_t group, uint32_t onMs, uint32_t offMs) {
    // With both times 0 the steps would follow each other without any delay, for ever.
    if (onMs == 0 && offMs == 0) {
        RTK_LOGE("led<%u> flush refused: on and off time both 0", group);
        return;
    }
    Post({group, LED_EVENT_FLASH, onMs, offMs});
}

void CLed::MarqueeLed(uint32_t group, uint32_t onMs, uint32_t offMs) { Post({group, LED_EVENT_MARQUEE, onMs, offMs}); }

void CLed::Post(const _LedCfg& cfg) {
    if (!task_) {
        return;
    }
    // Step mask and request number are 0 here; HandleLedLightMsg assigns the number once it
    // accepts the configuration.
    std::unique_ptr<aht::thread_msg> msg = std::make_unique<LedMsg>(LedMsg::kNewCfg, cfg, kLevelOn, 0, 0);
    task_->enqueue(msg, 0);
}

void CLed::handleMessage(aht::thread_msg* msg) {
    // Lets the destructor notice that it runs inside this driver's own step, where joining the
    // thread is impossible.
    tlsLedThreadOwner = this;
    const auto* led = dynamic_cast<const LedMsg*>(msg);
    if (led == nullptr || (msg->msgId != LedMsg::kNewCfg && msg->msgId != LedMsg::kNextStep)) {
        RTK_LOGE("led msg not support: %d", msg->msgId);
        return;
    }
    if (msg->msgId == LedMsg::kNewCfg) {
        HandleLedLightMsg(*led);
        return;
    }
    switch (led->cfg.ledEvent) {
        case LED_EVENT_FLASH:
            HandleLedNextFlushMsg(*led);
            break;
        case LED_EVENT_MARQUEE:
            HandleLedNextMarqueeMsg(*led);
            break;
        default:
            RTK_LOGE("not support event: %d", led->cfg.ledEvent);
            break;
    }
}

int CLed::GetLedGpio(uint32_t ledNo) {
    if (ledNo >= kLedCount) {
        RTK_LOGE("ledNo not support: %d", ledNo);
        return 0;
    }
    return kLedGpio[ledNo];
}

// Leaves out the group, and compares the times only for a flash: two marquees with different times
// count as equal here.
bool CLed::IsLedCfgEqual(const _LedCfg& a, const _LedCfg& b) {
    if (a.ledEvent != b.ledEvent) {
        return false;
    }
    return a.ledEvent != LED_EVENT_FLASH || (a.flushOn == b.flushOn && a.flushOff == b.flushOff);
}

void CLed::PrintAllLedStat() const {
    for (uint32_t n = 0; n < kLedCount; ++n) {
        RTK_LOGT("led[%d]: group=%d, event=%d, flush=%d-%d", n, table_[n].ledGroup, table_[n].ledEvent,
                 table_[n].flushOn, table_[n].flushOff);
    }
}

void CLed::HandleLedLightMsg(const LedMsg& msg) {
    RTK_LOGT("new Led Cfg: LedGroup=%d, ledEvent=%d, flushOn=%d, flushOff=%d", msg.cfg.ledGroup, msg.cfg.ledEvent,
             msg.cfg.flushOn, msg.cfg.flushOff);
    _LedCfg cfg = msg.cfg;
    // Bits beyond the known LEDs go through GetLedGpio only for its error line; the next statement
    // removes them.
    ForEachLed(cfg.ledGroup & ~kAllLeds, [](uint32_t n) { GetLedGpio(n); });
    cfg.ledGroup &= kAllLeds;
    // A pattern already in place keeps its rhythm and is not restarted. An empty group also ends
    // here, since IsLedCfgExist finds no LED that differs.
    if (IsLedCfgExist(cfg)) {
        RTK_LOGD("Led Cfg %d has been exist, return", cfg.ledGroup);
        return;
    }
    // The new number makes steps still queued for these LEDs stale.
    const uint64_t request = ++lastRequest_;
    const int level = InitialLevel(cfg.ledEvent);
    if (level == kNoLevel) {
        RTK_LOGE("not support event: %d", cfg.ledEvent);
    }
    // An unknown event has no level, so LightOneLed writes nothing, yet the LEDs are still
    // recorded under this request and leave their former pattern.
    ForEachLed(cfg.ledGroup, [&](uint32_t n) {
        LightOneLed(n, level);
        table_[n] = cfg;
        owner_[n] = request;
    });
    if (cfg.ledEvent == LED_EVENT_FLASH) {
        RTK_LOGD("led<%d> flush push next: %d-%d", cfg.ledGroup, cfg.flushOn, cfg.flushOff);
        PushNextFlashMsg(cfg, kLevelOn, request);
    } else if (cfg.ledEvent == LED_EVENT_MARQUEE) {
        RTK_LOGD("led<%d> marquee push next: %d-%d", cfg.ledGroup, cfg.flushOn, cfg.flushOff);
        PushNextMarqueeMsg(cfg, request);
    }
}

// Each step queues the opposite one. With 500 ms on and 4500 ms off, the LED goes dark 500 ms
// after lighting and lights again 4500 ms later.
void CLed::HandleLedNextFlushMsg(const LedMsg& msg) {
    _LedCfg cfg = msg.cfg;
    if (ApplyStep(msg, cfg, true) != 0) {
        PushNextFlashMsg(cfg, msg.level, msg.request);
    }
}

void CLed::HandleLedNextMarqueeMsg(const LedMsg& msg) {
    _LedCfg cfg = msg.cfg;
    // Only the step that darkens the group ends a cycle and starts the next.
    const bool cycleEnd = msg.level == kLevelOff;
    // A lighting step must not shrink the group, because the other steps of the cycle are already
    // queued with the full one.
    if (ApplyStep(msg, cfg, cycleEnd) != 0 && cycleEnd) {
        PushNextMarqueeMsg(cfg, msg.request);
    }
}

void CLed::PushNextFlashMsg(const _LedCfg& cfg, int currentLevel, uint64_t request) {
    if (cfg.ledEvent != LED_EVENT_FLASH) {
        RTK_LOGE("event not support: %d", cfg.ledEvent);
        return;
    }
    switch (currentLevel) {
        case kLevelOn:
            PushStep(cfg, kLevelOff, cfg.ledGroup, request, cfg.flushOn);
            break;
        case kLevelOff:
            PushStep(cfg, kLevelOn, cfg.ledGroup, request, cfg.flushOff);
            break;
        default:
            RTK_LOGE("current event error: %d", currentLevel);
            break;
    }
}

void CLed::PushNextMarqueeMsg(const _LedCfg& cfg, uint64_t request) {
    if (cfg.ledEvent != LED_EVENT_MARQUEE) {
        RTK_LOGE("event not support: %d", cfg.ledEvent);
        return;
    }
    // Dark for the off time, then one LED after another lights and stays
    // lit; all go dark one on-time after the last.
    uint32_t dueMs = cfg.flushOff;
    ForEachLed(cfg.ledGroup, [&](uint32_t n) {
        PushStep(cfg, kLevelOn, Bit(n), request, dueMs);
        dueMs += cfg.flushOn;
    });
    // The dark step is what starts the next cycle. With both times 0 it is left out, so the
    // marquee stops after one pass and does not spin without delay.
    if (dueMs != 0) {
        PushStep(cfg, kLevelOff, cfg.ledGroup, request, dueMs);
    }
}

void CLed::PushStep(const _LedCfg& cfg, int level, uint32_t stepMask, uint64_t request, uint32_t delayMs) {
    std::unique_ptr<aht::thread_msg> msg = std::make_unique<LedMsg>(LedMsg::kNextStep, cfg, level, stepMask, request);
    task_->enqueue(msg, static_cast<int>(delayMs));
}

// Sets the LEDs this request still owns and returns the group that is left; 0 ends the pattern. If
// LED 1 of group 0b00111 has been given something else, dropTaken leaves 0b00101, and LEDs 0 and 2
// get that group in table_ so that it agrees with the steps queued next.
uint32_t CLed::ApplyStep(const LedMsg& msg, _LedCfg& cfg, bool dropTaken) {
    const uint32_t group = cfg.ledGroup;
    uint32_t remaining = group;
    ForEachLed(msg.stepMask & kAllLeds, [&](uint32_t n) {
        if (Owns(n, cfg, msg.request)) {
            LightOneLed(n, msg.level);
        } else if (dropTaken) {
            remaining &= ~Bit(n);
            RTK_LOGD("clear led[%d] in ledGroup[%d]->[%d] because cfg or group changed", n, group, remaining);
        }
    });
    if (remaining != group && remaining != 0) {
        ForEachLed(remaining, [&](uint32_t n) { table_[n].ledGroup = remaining; });
    }
    cfg.ledGroup = remaining;
    return remaining;
}

// The number is needed besides the configuration: after flash, off and the same flash again, a
// late step of the first flash matches the table but carries an older number.
bool CLed::Owns(uint32_t ledNo, const _LedCfg& cfg, uint64_t request) const {
    return table_[ledNo] == cfg && owner_[ledNo] == request;
}

bool CLed::IsLedCfgExist(const _LedCfg& cfg) const {
    bool all = true;
    ForEachLed(cfg.ledGroup, [&](uint32_t n) { all = all && table_[n] == cfg; });
    return all;
}

void CLed::LightOneLed(uint32_t ledNo, int level) {
    const int gpio = GetLedGpio(ledNo);
    // Skips unknown LEDs (GPIO 0) and kNoLevel, so neither reaches sysfs.
    if (gpio != 0 && (level == kLevelOff || level == kLevelOn)) {
        CGpioUtils::GpioSetValBySysfs(gpio, level);
    }
}
