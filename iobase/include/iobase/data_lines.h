#pragma once

#include <atomic>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "logging/line_budget.h"

// The lines that what one channel's peer sends causes to be logged, one for
// each frame, message or data event its bytes become: the parser's lines,
// the echo of a line it sent, a worker's line about one of its messages.
// None pass while the channel logs none of its own lines (a peer that has
// not logged in); otherwise they pass the channel's own budget whoever the
// peer is, so that no peer's data rate becomes the log's rate and a flood
// on one channel leaves every other channel's lines in the log. Shared by
// the channel, its parser and the messages it routes, so a line about a
// message counts against the channel the message came from, and the count
// of what was left out is told when the last of them lets go.
class CDataLines {
public:
    using Clock = CLineBudget::Clock;
    using Now = std::function<Clock::time_point()>;

    // Whole at honest rates: a base's corrections of several frames a
    // second (two lines each where a rover writes them into its board), a
    // field book's base information. A flood costs the log a burst, then a
    // few kilobytes a second: the lines the rate gives and one a second
    // that counts what was left out.
    static constexpr CLineBudget::Limits kLimits{256, 60, 30};
    // For the board's data port, whose own output rxcore sets: the answers
    // to the start-up's commands come in a burst of some hundred lines
    // (a line for each run of a maker's frame the port delivers), its logs
    // and corrections at up to 20 Hz.
    static constexpr CLineBudget::Limits kBoardLimits{256, 400, 80};

    explicit CDataLines(std::string channel, CLineBudget::Limits limits = kLimits, Now now = Clock::now);
    ~CDataLines();
    CDataLines(const CDataLines&) = delete;
    CDataLines& operator=(const CDataLines&) = delete;

    // Whether the channel logs its lines at all; on from construction.
    void SetOn(bool on) { _on = on; }
    bool On() const { return _on; }

    // The channel as the line that counts what was left out names it.
    void Name(std::string_view channel);
    void SetLimits(CLineBudget::Limits limits) { _budget.SetLimits(limits); }

    // Whether one more line may be logged now.
    bool Admit();
    // Admit, and the text as the line shows it (clipped when long): for
    // lines that echo what the peer sent.
    std::optional<std::string> Pass(std::string_view text);

private:
    std::atomic<bool> _on{true};
    const Now _now;
    CLineBudget _budget;
};
