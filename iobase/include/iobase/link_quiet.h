#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

class CParser;

// When a link whose peer writes each frame at once (a field book) has gone
// quiet for its parser. While the parser waits (CParser::Waits), it is told
// once no byte has come for `quiet`, and again each `quiet` as long as it
// waits; a frame still short is also told once it has waited kOverdueQuiets
// times that since its lead byte came, however the link trickles (each
// frame of a steady trickle starts its own count); and a frame kept for its
// rest is told when it is due to be let go, whatever else comes. The
// channel and the tests' simulated channel keep the same time with it.
class LinkQuietTimer {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr int kOverdueQuiets = 4;

    explicit LinkQuietTimer(Clock::duration quiet) : _quiet(quiet) {}

    // Bytes were given to the parser at `now`.
    void BytesGiven(const CParser& parser, Clock::time_point now);
    // When the parser is to be told next; max when it waits for nothing.
    Clock::time_point Due() const { return _due; }
    // At or after Due(): tells the parser that the link went quiet, or
    // that a frame kept for its rest is due while bytes still come, and
    // sets the next time.
    void Serve(CParser& parser, Clock::time_point now);

private:
    void Arm(const CParser& parser, Clock::time_point now);
    bool Overdue(Clock::time_point now) const { return _frame && now >= _frameSince + kOverdueQuiets * _quiet; }

    Clock::duration _quiet;
    Clock::time_point _due = Clock::time_point::max();
    Clock::time_point _lastBytes{};
    // The frame still short the parser waits for, and since when.
    std::optional<uint64_t> _frame;
    Clock::time_point _frameSince{};
};
