#pragma once

#include <algorithm>
#include <chrono>
#include <cstddef>

// How fast the event monitor reads a channel whose peer has not logged in:
// a burst, then a rate. Whatever such a peer sends (lines, frames, bytes
// built to cost the parser), it costs the one thread that reads every
// channel no more than the rate allows, and an honest peer's login and the
// page it writes behind it fit in the burst. A token bucket on the
// monotonic clock; the monitor thread's alone.
class CReadPace {
public:
    using Clock = std::chrono::steady_clock;

    struct Limits {
        size_t burst;      // bytes that may be read at once, from the start
        size_t perSecond;  // bytes the allowance grows by each second, up to the burst
    };
    // For a peer that has not logged in: its login and a page of 1000
    // saves behind it, as much as its command lines may hold, read at once;
    // then 64 KiB a second, which even bytes that cost the parser most keep
    // to a few milliseconds of the reading thread a second.
    static constexpr Limits kNotLoggedIn{size_t{256} << 10, size_t{64} << 10};
    // The least a paced read takes, so that a paced channel is read in
    // pieces worth a pass of the monitor.
    static constexpr size_t kLeastRead = 4096;

    explicit CReadPace(Limits limits, Clock::time_point now = Clock::now())
        : _limits(limits), _allowance(static_cast<double>(limits.burst)), _at(now) {}

    // What a read may take now.
    size_t Allowance(Clock::time_point now = Clock::now()) {
        Refill(now);
        return static_cast<size_t>(_allowance);
    }
    void Charge(size_t bytes) { _allowance = std::max(0.0, _allowance - static_cast<double>(bytes)); }
    // Whether a read is worth a pass now; if not, when it will be.
    bool ReadNow(Clock::time_point now, Clock::time_point& readyAt) {
        const double least = static_cast<double>(std::min(kLeastRead, _limits.burst));
        Refill(now);
        if (_allowance >= least) {
            return true;
        }
        const std::chrono::duration<double> wait((least - _allowance) / static_cast<double>(_limits.perSecond));
        readyAt = now + std::chrono::ceil<Clock::duration>(wait);
        return false;
    }

private:
    void Refill(Clock::time_point now) {
        const std::chrono::duration<double> elapsed = now - _at;
        _at = now;
        _allowance = std::min(static_cast<double>(_limits.burst),
                              _allowance + elapsed.count() * static_cast<double>(_limits.perSecond));
    }

    Limits _limits;
    double _allowance;
    Clock::time_point _at;
};
