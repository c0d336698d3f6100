#pragma once

#include <chrono>
#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "logging/logger_helper.h"

// The limits of a CLineBudget.
struct LineBudgetLimits {
    size_t lineMax;      // characters of a text kept before it is clipped
    unsigned burst;      // lines that may pass one right after the other
    unsigned perSecond;  // lines the budget gains back each second
    // Lines it gains back each second while the family is flooded: once
    // a line was left out, for as long as more than perSecond lines a
    // second keep coming. No honest use ever runs the budget dry, so
    // none ever meets this rate; a flood gets its burst and then this
    // trickle. None: perSecond all the same.
    std::optional<unsigned> floodPerSecond{};
};

// Bounds one family of log lines whose number and length others choose, such
// as the requests of network peers that have not logged in: each text is
// clipped, and lines pass only while a budget lasts that refills at a steady
// rate, so that no peer can fill the log and rotate its older files away.
// After lines were left out, the next line that passes is preceded by one
// that tells how many, in the family's own logger, once a second at most: under a lasting flood the
// count is one line a second, not one for each line that passes.
class CLineBudget {
public:
    using Clock = std::chrono::steady_clock;

    using Limits = LineBudgetLimits;

    // For what the peers of one server cause to be logged before they log
    // in: a few hundred bytes of each line, a burst of a screenful, then a
    // few lines a second. Some kilobytes a second at most, so that the six
    // log files of a run outlast any flood by days.
    static constexpr Limits kOutsiderLimits{256, 40, 4};

    CLineBudget(std::string family, Limits limits, std::string logger = RTK_LOG_NAME);

    // Whether one more line of the family may be logged at `now`.
    bool Admit(Clock::time_point now = Clock::now());
    // One more line that follows a decision Admit made (a second line of
    // one frame): it takes its share of the budget, which may fall below
    // nothing, so that later lines wait until it is paid back.
    void Charge(Clock::time_point now = Clock::now());
    // One more line left out by a decision Admit made: counted in the line
    // that tells what was left out.
    void LeaveOut();

    // The text as a line of the family shows it: itself, or its first
    // lineMax characters and its full length.
    std::string Clip(std::string_view text) const;

    // Admit and Clip in one: the text to log, or nothing when the line is
    // left out.
    std::optional<std::string> Pass(std::string_view text, Clock::time_point now = Clock::now());

    // Logs how many lines were left out since the last one that passed, if
    // any: for the end of a family, whose count no later line will tell.
    void TellLeftOut();

    // The family's name in the line that counts what was left out, for a
    // family whose owner is named after the budget was made.
    void SetFamily(std::string family);
    // Other limits for a family whose owner learns what it is after the
    // budget was made; the budget starts again from the new burst.
    void SetLimits(Limits limits);

private:
    // Refills the budget up to `now`, at the rate the family's state gives;
    // called with the mutex held.
    void Refill(Clock::time_point now);
    // Logs the count, when there is one; called without the mutex held.
    void Tell(const std::string& family, unsigned long long leftOut) const;

    std::string _family;
    Limits _limits;
    const std::string _logger;
    mutable std::mutex _mutex;
    double _lines;  // the budget left, in lines
    Clock::time_point _refilled;
    Clock::time_point _told;  // when the count was last told (or the budget made)
    unsigned long long _leftOut = 0;
    // Whether the family is flooded, and the lines asked for in the current
    // second, which tell when the flood is over.
    bool _flooded = false;
    Clock::time_point _secondBegan;
    unsigned long long _askedThisSecond = 0;
};
