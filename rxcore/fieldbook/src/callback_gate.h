#pragma once

#include <condition_variable>
#include <mutex>

namespace hb_detail {

// Lets callbacks into an object run until the object starts going away.
// Channels and servers may call back from the event monitor thread while
// their owner is destroyed: the owner shuts the gate first, which waits for
// the callbacks in progress and refuses every later one. A callback may
// enter again from inside another (the count nests); the owner must not
// shut the gate from inside a callback.
class CallbackGate {
public:
    // Runs the function unless the gate is shut; whether it ran.
    template <class Function>
    bool Run(Function&& function) {
        if (!Enter()) {
            return false;
        }
        const Leaver leaver{*this};
        function();
        return true;
    }

    void Shut() {
        std::unique_lock lock(_mutex);
        _open = false;
        _idle.wait(lock, [this] { return _inside == 0; });
    }

private:
    struct Leaver {
        CallbackGate& gate;
        ~Leaver() { gate.Leave(); }
    };

    bool Enter() {
        const std::lock_guard lock(_mutex);
        if (!_open) {
            return false;
        }
        ++_inside;
        return true;
    }

    void Leave() {
        const std::lock_guard lock(_mutex);
        if (--_inside == 0) {
            _idle.notify_all();
        }
    }

    std::mutex _mutex;
    std::condition_variable _idle;
    bool _open = true;
    int _inside = 0;
};

}  // namespace hb_detail
