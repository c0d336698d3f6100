#include "iobase/link_quiet.h"

#include <algorithm>

#include "iobase/parser.h"

void LinkQuietTimer::BytesGiven(const CParser& parser, Clock::time_point now) { Arm(parser, now); }

void LinkQuietTimer::Serve(CParser& parser, Clock::time_point now) {
    parser.LinkQuiet(now);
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
    _due = now + _quiet;
    // A frame told once as overdue is told again only as the quiet goes on.
    if (const auto overdue = _frameSince + kOverdueQuiets * _quiet; _frame && overdue > now) {
        _due = std::min(_due, overdue);
    }
    if (wait.letGoAt) {
        _due = std::min(_due, std::max(now, *wait.letGoAt));
    }
}
