/*
 * Holds log lines about a channel's data to a budget. CDataLines joins an on switch and a clock to
 * a CLineBudget. CFrameLines puts one frame's lines under a single decision, made when a line
 * first asks and then kept in an atomic state; without a CDataLines behind it, it lets everything
 * pass.
 */
#include "iobase/data_lines.h"

#include <utility>

namespace {

std::string Family(std::string_view channel) { return "Lines of what " + std::string(channel) + " sent"; }

}  // namespace

CDataLines::CDataLines(std::string channel, CLineBudget::Limits limits, Now now)
    : _now(std::move(now)), _budget(Family(channel), limits) {}

CDataLines::~CDataLines() { _budget.TellLeftOut(); }

void CDataLines::Name(std::string_view channel) { _budget.SetFamily(Family(channel)); }

// While switched off, neither the clock nor the budget is asked.
bool CDataLines::Admit() { return _on && _budget.Admit(_now()); }

std::optional<std::string> CDataLines::Pass(std::string_view text) {
    if (!_on) {
        return std::nullopt;
    }
    return _budget.Pass(text, _now());
}

void CDataLines::Charge() { _budget.Charge(_now()); }

CFrameLines& CFrameLines::operator=(const CFrameLines& other) {
    if (this != &other) {
        _lines = other._lines;
        _state.store(other._state.load(std::memory_order_relaxed), std::memory_order_relaxed);
    }
    return *this;
}

CFrameLines::State CFrameLines::Decide(bool& first) {
    first = false;
    uint8_t state = _state.load();
    if (state != kUndecided) {
        return static_cast<State>(state);
    }
    const uint8_t decided = _lines->Admit() ? kLogged : kLeftOut;
    // Should another thread have decided meanwhile, its decision holds.
    if (_state.compare_exchange_strong(state, decided)) {
        first = true;
        return static_cast<State>(decided);
    }
    // The failed exchange has put the other thread's decision into state.
    return static_cast<State>(state);
}

bool CFrameLines::Passes() {
    if (!_lines) {
        return true;
    }
    bool first = false;
    if (Decide(first) == kLogged) {
        return true;
    }
    if (!first) {
        _lines->LeaveOut();
    }
    return false;
}

// Unlike Passes, charges the budget for each further line of a logged frame. The deciding line is
// exempt, since Decide has already put it to the budget through Admit.
bool CFrameLines::PassesCharged() {
    if (!_lines) {
        return true;
    }
    bool first = false;
    const State state = Decide(first);
    if (first) {
        return state == kLogged;
    }
    if (state == kLogged) {
        _lines->Charge();
        return true;
    }
    _lines->LeaveOut();
    return false;
}

std::optional<std::string> CFrameLines::Echo(std::string_view text) {
    if (!PassesCharged()) {
        return std::nullopt;
    }
    return _lines ? _lines->Clip(text) : std::string(text);
}

// Decides before copying, so that the copy carries this decision instead of making its own.
CFrameLines CFrameLines::Settled() {
    if (_lines) {
        bool first = false;
        Decide(first);
    }
    return *this;
}
