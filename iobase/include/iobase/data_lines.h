#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "logging/line_budget.h"

// The lines that what one channel's peer sends causes to be logged: the
// parser's lines about each frame or text line its bytes become, the echo
// of a line it sent, a worker's lines about one of its messages. None pass
// while the channel logs none of its own lines (a peer that has not logged
// in); otherwise they pass the channel's own budget whoever the peer is, so
// that no peer's data rate becomes the log's rate and a flood on one
// channel leaves every other channel's lines in the log. Shared by the
// channel, its parser and the messages it routes (CFrameLines), so a line
// about a message counts against the channel the message came from, and
// the count of what was left out is told when the last of them lets go.
//
// What one frame causes is logged or left out as one: its first line
// decides for all of them (CFrameLines). The budget counts the lines a
// parser logs and the lines that show what the peer sent; a worker's other
// lines about an admitted frame (its write into the board ...) come with
// the decision.
class CDataLines {
public:
    using Clock = CLineBudget::Clock;
    using Now = std::function<Clock::time_point()>;

    // Whole for the heaviest honest corrections: 1 Hz of up to 12 frames
    // with a block of 120 ephemeris frames at once, or 5 Hz of 4 to 6
    // frames, each frame one line of the budget (its parser's line; its
    // write into the board comes with it). A flood runs the budget dry and
    // then gets two frames a second: some kilobytes a second of log over
    // its first seconds, less after, and a line a second that counts what
    // was left out.
    static constexpr CLineBudget::Limits kLimits{256, 150, 36, 2};
    // For the board's data port, whose own output rxcore sets: the answers
    // to the start-up's commands come in a burst of some hundred frames
    // (each the maker's frame with its length line and its own line), its
    // logs and corrections at up to 20 Hz.
    static constexpr CLineBudget::Limits kBoardLimits{256, 400, 100, 20};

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

    // Whether one more line, a frame's first, may be logged now.
    bool Admit();
    // Admit, and the text as the line shows it (clipped when long): for
    // lines that echo what the peer sent.
    std::optional<std::string> Pass(std::string_view text);
    // A further line of an admitted frame, which takes its share of the
    // budget; and one of a frame left out, which is counted.
    void Charge();
    void LeaveOut() {
        if (_on) {
            _budget.LeaveOut();
        }
    }
    std::string Clip(std::string_view text) const { return _budget.Clip(text); }

private:
    std::atomic<bool> _on{true};
    const Now _now;
    CLineBudget _budget;
};

// The lines of one frame, text line or data event of a channel: the first
// of them decides, within the channel's budget, whether all are logged; the
// rest follow. A parser holds one for the frame it is cutting and hands it
// to the frame's message; a message made from another's data takes the
// other's. Without a channel (a message made inside the program) every
// line is logged. The decision may be asked for from several threads.
class CFrameLines {
public:
    CFrameLines() = default;
    explicit CFrameLines(std::shared_ptr<CDataLines> lines) : _lines(std::move(lines)) {}
    CFrameLines(const CFrameLines& other) : _lines(other._lines), _state(other._state.load()) {}
    CFrameLines& operator=(const CFrameLines& other);

    // A line about the frame that only tells of it: the first decides (one
    // line of the budget), the rest follow at no cost.
    bool Passes();
    // A line that costs its share of the budget when it is logged: a
    // parser's every line, a line showing what the peer sent.
    bool PassesCharged();
    // PassesCharged, and the text as the line shows it (clipped when long).
    std::optional<std::string> Echo(std::string_view text);
    // The same lines and decision (made now when none was yet, with nothing
    // counted for a frame already left out).
    CFrameLines Settled();
    // A fresh frame of the same channel. Like an assignment, the work of
    // the one thread that holds the object then (a parser with the frame
    // it cuts, a message before it is queued): it orders nothing, and
    // costs a plain store, once for every frame a parser cuts.
    void Reset() { _state.store(kUndecided, std::memory_order_relaxed); }

private:
    enum State : uint8_t { kUndecided, kLogged, kLeftOut };
    // The decision, made by this call when none was made yet (then `first`).
    State Decide(bool& first);

    std::shared_ptr<CDataLines> _lines;
    std::atomic<uint8_t> _state{kUndecided};
};
