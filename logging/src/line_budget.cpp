/*
 * Implements a token bucket whose level is a fraction of lines, plus a count of the lines refused.
 * Admit and Charge first refill for the time gone by, then take one line; a refusal marks the
 * family as flooded, which can lower the refill rate. One mutex guards the changing state, and it
 * is released before anything is logged.
 */
#include "logging/line_budget.h"

#include <algorithm>
#include <utility>

#include "logging/logger_helper.h"

namespace {

constexpr auto kTellEvery = std::chrono::seconds(1);
// The span over which the lines asked for are counted to tell a flood from
// an honest rate.
constexpr auto kFloodSpan = std::chrono::seconds(1);

}  // namespace

CLineBudget::CLineBudget(std::string family, Limits limits, std::string logger)
    : _family(std::move(family)),
      _limits(limits),
      _logger(std::move(logger)),
      _lines(limits.burst),
      _refilled(Clock::now()),
      _told(_refilled),
      _secondBegan(_refilled) {}

// A flood lasts while more lines than the budget gains back each second keep
// being asked for: it is over after a second with no more than that, or
// with none at all.
void CLineBudget::Refill(Clock::time_point now) {
    if (now - _secondBegan >= kFloodSpan) {
        // A call in the second after the span would have closed it, so a gap of two spans proves a
        // whole second without calls. With perSecond 4 and five lines asked for, a call at 1.5 s
        // keeps the flood, one at 2 s ends it.
        if (_askedThisSecond <= _limits.perSecond || now - _secondBegan >= 2 * kFloodSpan) {
            _flooded = false;
        }
        _secondBegan = now;
        _askedThisSecond = 0;
    }
    // Threads may arrive with times out of order; an earlier one adds nothing and must not move
    // the mark back, or time would be credited twice.
    if (now > _refilled) {
        const unsigned perSecond = _flooded ? _limits.floodPerSecond.value_or(_limits.perSecond) : _limits.perSecond;
        const double seconds = std::chrono::duration<double>(now - _refilled).count();
        _lines = std::min<double>(_limits.burst, _lines + seconds * perSecond);
        _refilled = now;
    }
}

bool CLineBudget::Admit(Clock::time_point now) {
    unsigned long long leftOut = 0;
    std::string family;
    {
        const std::lock_guard lock(_mutex);
        Refill(now);
        ++_askedThisSecond;
        if (_lines < 1) {
            ++_leftOut;
            _flooded = true;
            return false;
        }
        _lines -= 1;
        // A count held back here keeps growing until a later line passes.
        if (_leftOut > 0 && now - _told >= kTellEvery) {
            leftOut = std::exchange(_leftOut, 0);
            family = _family;
            _told = now;
        }
    }
    Tell(family, leftOut);
    return true;
}

void CLineBudget::Charge(Clock::time_point now) {
    const std::lock_guard lock(_mutex);
    Refill(now);
    // Taken without a check: 0.5 becomes -0.5, and at 4 lines a second Admit then refuses for
    // 0.375 s.
    _lines -= 1;
}

void CLineBudget::LeaveOut() {
    const std::lock_guard lock(_mutex);
    ++_leftOut;
}

void CLineBudget::TellLeftOut() {
    unsigned long long leftOut = 0;
    std::string family;
    {
        const std::lock_guard lock(_mutex);
        // Taking and zeroing the count under one lock keeps it from being told twice.
        leftOut = std::exchange(_leftOut, 0);
        family = _family;
    }
    Tell(family, leftOut);
}

void CLineBudget::SetFamily(std::string family) {
    const std::lock_guard lock(_mutex);
    _family = std::move(family);
}

void CLineBudget::SetLimits(Limits limits) {
    const std::lock_guard lock(_mutex);
    _limits = limits;
    _lines = limits.burst;
    _flooded = false;
}

void CLineBudget::Tell(const std::string& family, unsigned long long leftOut) const {
    if (leftOut > 0) {
        RX_LOG(_logger, logger_helper::OUT_WARN, "%s: %llu lines left out", family.c_str(), leftOut);
    }
}

std::string CLineBudget::Clip(std::string_view text) const {
    size_t lineMax = 0;
    {
        const std::lock_guard lock(_mutex);
        lineMax = _limits.lineMax;
    }
    if (text.size() <= lineMax) {
        return std::string(text);
    }
    // The suffix comes on top of lineMax: with 256, a text of 300 gives 272 characters.
    return std::string(text.substr(0, lineMax)) + "... (" + std::to_string(text.size()) + " in all)";
}

std::optional<std::string> CLineBudget::Pass(std::string_view text, Clock::time_point now) {
    if (!Admit(now)) {
        return std::nullopt;
    }
    // Clip locks the mutex itself, which works because Admit has already released it.
    return Clip(text);
}
