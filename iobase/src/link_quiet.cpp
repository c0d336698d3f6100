#include "iobase/link_quiet.h"

#include <algorithm>

#include "iobase/parser.h"

void LinkQuietTimer::BytesGiven(const CParser& parser, Clock::time_point now) {
    _lastBytes = now;
    Arm(parser, now);
}

void LinkQuietTimer::Serve(CParser& parser, Clock::time_point now) {
    if (now - _lastBytes >= _quiet || Overdue(now)) {
        parser.LinkQuiet(now);
    } else {
        parser.RestDue(now);
    }
    Arm(parser, now);
}

void LinkQuietTimer::Arm(const CParser& parser, Clock::time_point now) {
    const CParser::Wait wait = parser.Waits();
    if (!wait.Any()) {
        _frame.reset();
        _due = Clock::time_point::max();
        return;
    }
    if (wait.frame != _frame) {
        _frame = wait.frame;
        _frameSince = now;
    }
    // The next quiet: `quiet` behind the last bytes, or again `quiet` on.
    _due = _lastBytes + _quiet > now ? _lastBytes + _quiet : now + _quiet;
    // A frame told once as overdue is told again only as the quiet goes on.
    if (const auto overdue = _frameSince + kOverdueQuiets * _quiet; _frame && overdue > now) {
        _due = std::min(_due, overdue);
    }
    if (wait.letGoAt) {
        _due = std::min(_due, std::max(now, *wait.letGoAt));
    }
}
