#pragma once

#include <signal.h>
#include <time.h>

#include <chrono>
#include <functional>
#include <memory>

// A POSIX timer on the monotonic clock whose every expiry runs on a thread of
// its own (SIGEV_THREAD) and calls the function given at construction.
//
// The timer's value is not the target's address but the key of an entry in a
// process-wide registry. Detach (and the destructor) removes the entry and
// then waits for an expiry in progress, so once it returns no expiry can
// reach the function's owner any more, even one whose thread was started just before
// the timer was deleted. An expiry that finds the previous one of the same
// timer still running returns at once.
class CPacingTimer {
public:
    // `notify` is the function bound to the timer; it must pass its value on
    // to Expire.
    CPacingTimer(std::function<void()> onExpiry, void (*notify)(sigval));
    ~CPacingTimer();
    CPacingTimer(const CPacingTimer&) = delete;
    CPacingTimer& operator=(const CPacingTimer&) = delete;

    // Relative to now; 0 or -1 as timer_settime.
    int Arm(std::chrono::milliseconds first, std::chrono::milliseconds period);
    int Disarm();
    // True while the next expiry is set.
    bool Armed();
    // Ends every use of the function; safe to call again.
    void Detach();

    // Runs the function of the timer a value names, unless that timer was
    // detached or its previous expiry is still running.
    static void Expire(sigval value);

    struct Entry;  // a registry entry, opaque outside the timer's source

private:
    std::shared_ptr<Entry> _entry;
    int _key = 0;
    timer_t _timer{};
    bool _created = false;
};
