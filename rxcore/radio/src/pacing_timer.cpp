/*
 * Runs a callback from a POSIX timer whose expiries arrive on other threads and may still be under
 * way while the owner goes away. The constructor files an entry in a process-wide registry and
 * gives the timer only the entry's key; Expire looks the key up and runs the callback. Detach
 * removes the entry and waits for a running callback, so none is running or can start once it
 * returns.
 */
#include "radio/pacing_timer.h"

#include <mutex>
#include <unordered_map>

#include "logging/logger_helper.h"

struct CPacingTimer::Entry {
    std::mutex running;  // held for a whole expiry, and by Detach to wait for one
    std::function<void()> onExpiry;
};

namespace {

// Timer values in use: key -> entry. Keys are never reused.
struct Registry {
    std::mutex mutex;
    std::unordered_map<int, std::shared_ptr<CPacingTimer::Entry>> entries;
    int lastKey = 0;
};

Registry& TheRegistry() {
    static Registry registry;
    return registry;
}

// 1500 ms becomes {1, 500000000}: the nanoseconds must stay below one second or timer_settime
// refuses the value.
timespec ToTimespec(std::chrono::milliseconds ms) {
    return timespec{static_cast<time_t>(ms.count() / 1000), static_cast<long>(ms.count() % 1000) * 1000000L};
}

}  // namespace

CPacingTimer::CPacingTimer(std::function<void()> onExpiry, void (*notify)(sigval)) : _entry(std::make_shared<Entry>()) {
    _entry->onExpiry = std::move(onExpiry);
    Registry& registry = TheRegistry();
    {
        const std::lock_guard lock(registry.mutex);
        _key = ++registry.lastKey;
        registry.entries.emplace(_key, _entry);
    }
    sigevent event{};
    event.sigev_notify = SIGEV_THREAD;
    event.sigev_notify_function = notify;
    event.sigev_value.sival_int = _key;
    _created = timer_create(CLOCK_MONOTONIC, &event, &_timer) == 0;
    if (!_created) {
        RTK_LOGE("create pacing timer failed");
    }
}

CPacingTimer::~CPacingTimer() { Detach(); }

// A first of zero disarms the timer instead of firing at once, and a period of zero gives a single
// expiry.
int CPacingTimer::Arm(std::chrono::milliseconds first, std::chrono::milliseconds period) {
    if (!_created) {
        return -1;
    }
    const itimerspec setting{ToTimespec(period), ToTimespec(first)};
    return timer_settime(_timer, 0, &setting, nullptr);
}

int CPacingTimer::Disarm() {
    if (!_created) {
        return -1;
    }
    const itimerspec off{};
    return timer_settime(_timer, 0, &off, nullptr);
}

bool CPacingTimer::Armed() {
    itimerspec setting{};
    return _created && timer_gettime(_timer, &setting) == 0 &&
           (setting.it_value.tv_sec != 0 || setting.it_value.tv_nsec != 0);
}

void CPacingTimer::Detach() {
    if (!_entry) {
        return;
    }
    if (_created) {
        timer_delete(_timer);
        _created = false;
    }
    {
        Registry& registry = TheRegistry();
        const std::lock_guard lock(registry.mutex);
        registry.entries.erase(_key);
    }
    {
        // An expiry that found the entry before the erase either holds this mutex and is waited
        // for, or comes later and finds onExpiry empty. Detach must not be called from inside the
        // callback, whose thread already holds the mutex.
        const std::lock_guard wait(_entry->running);
        _entry->onExpiry = nullptr;
    }
    _entry.reset();
}

void CPacingTimer::Expire(sigval value) {
    std::shared_ptr<Entry> entry;
    {
        Registry& registry = TheRegistry();
        const std::lock_guard lock(registry.mutex);
        const auto found = registry.entries.find(value.sival_int);
        if (found == registry.entries.end()) {
            return;
        }
        // The copy keeps the entry and its mutex alive even if Detach drops the owner's reference
        // meanwhile.
        entry = found->second;
    }
    // An expiry that overlaps a running one is dropped, not queued.
    const std::unique_lock running(entry->running, std::try_to_lock);
    if (running.owns_lock() && entry->onExpiry) {
        entry->onExpiry();
    }
}
