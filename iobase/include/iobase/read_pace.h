#pragma once

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <memory>
#include <mutex>

// A token bucket on the monotonic clock: a burst, then a rate, in its
// owner's units. A charge may take it below nothing: a cost known only once
// paid (the work of a read) is paid back before more may be spent. Not
// locked.
class CReadPace {
public:
    using Clock = std::chrono::steady_clock;

    struct Limits {
        size_t burst;      // what may be spent at once, from the start
        size_t perSecond;  // what the allowance grows by each second, up to the burst
    };

    explicit CReadPace(Limits limits, Clock::time_point now = Clock::now())
        : _limits(limits), _allowance(static_cast<double>(limits.burst)), _at(now) {}

    // What may be spent now: nothing while in debt.
    size_t Allowance(Clock::time_point now = Clock::now()) {
        Refill(now);
        return static_cast<size_t>(std::max(0.0, _allowance));
    }
    void Charge(size_t spent) { _allowance -= static_cast<double>(spent); }
    // Whether `least` may be spent now; if not, when it may.
    bool Allows(size_t least, Clock::time_point now, Clock::time_point& readyAt) {
        const double wanted = static_cast<double>(std::min(least, _limits.burst));
        Refill(now);
        if (_allowance >= wanted) {
            return true;
        }
        const std::chrono::duration<double> wait((wanted - _allowance) / static_cast<double>(_limits.perSecond));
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

// What the channels that draw on it may cost the thread that reads every
// channel, together: its processor time, as the event monitor measures each
// service of such a channel, wherever it runs (CBaseIoMonitor), however
// many connections and addresses they use and whatever their bytes cost (a
// line of text costs the thread far more than its bytes). A churn of fresh
// connections gets no fresh allowance each, only each a first read of its
// own (FirstRead), a few lines, which it takes at once whatever the others
// spent: a fresh connection's login or request is read as soon as it comes,
// as the accept that made its channel was, and costs about as much (so the
// accepts bound what first reads cost, not the pool). Past it a read takes
// at most PacedRead while the pool allows, and what it cost is paid back
// before the next. Shared by its channels, locked.
class CReadPool {
public:
    using Clock = CReadPace::Clock;

    struct Limits {
        CReadPace::Limits cost;  // microseconds of the reading thread's processor time
        size_t firstRead;        // bytes of each channel's own first read
        size_t pacedRead;        // bytes a read may take past it
    };
    // For the peers that have not logged in, at every server: 50 ms of the
    // reading thread at once, then 5 % of it, far more than what a peer
    // sends before its login or request is answered takes (in which the
    // lines of a page behind a login with a right code are not: they are
    // read as the field book's); a first read of a login and the lines
    // written with it, or a caster request; then reads of 4 KiB, each worth
    // a pass of the monitor.
    static constexpr Limits kNotLoggedIn{{50'000, 50'000}, 256, 4096};
    // The least of the pool a read waits for: a millisecond of the thread.
    static constexpr size_t kLeastCost = 1000;

    explicit CReadPool(Limits limits, Clock::time_point now = Clock::now()) : _limits(limits), _cost(limits.cost, now) {}

    // The process's one pool of connections that have not logged in.
    static const std::shared_ptr<CReadPool>& NotLoggedIn() {
        static const auto pool = std::make_shared<CReadPool>(kNotLoggedIn);
        return pool;
    }

    size_t FirstRead() const { return _limits.firstRead; }
    size_t PacedRead() const { return _limits.pacedRead; }
    // Whether a read past a channel's first read may be made now; if not,
    // when it may.
    bool ReadNow(Clock::time_point now, Clock::time_point& readyAt) {
        const std::lock_guard lock(_mutex);
        return _cost.Allows(kLeastCost, now, readyAt);
    }
    // What a service of one of its channels cost the reading thread.
    void Charge(std::chrono::microseconds cost) {
        const std::lock_guard lock(_mutex);
        _cost.Charge(static_cast<size_t>(std::max(cost.count(), decltype(cost.count()){0})));
    }

private:
    const Limits _limits;
    std::mutex _mutex;
    CReadPace _cost;
};
