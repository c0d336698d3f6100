#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "kvns_torn_frames.h"

// The input bytes that frame candidates which failed their check (or were
// let go, or are kept for their rest) claimed, from their lead byte to where
// their length said they end: no line within them runs. A candidate that
// began within another's claimed bytes is `nested`: a false start among
// them, most likely, so the line where the outer one ends begins there
// whatever the nested one claims (a frame whose check alone failed costs
// the line behind it nothing). A few are kept, until the input has passed
// them; where more are claimed at once, the one reaching furthest takes in
// the newest, so that no claimed byte is forgotten.
class ClaimedBytes {
public:
    using Span = TornFrames::Span;
    static constexpr size_t kMost = 8;

    // `endBeginsLine`: a line may begin where it ends (its frame did not
    // end within the app's line in front of that end). `sixOfEightFrom`,
    // where not 0: an RTCM 2 message's claim, sent in 6-of-8 bytes alone,
    // that the first byte of another kind from there on ends (ReachOf).
    void Add(Span claimed, bool nested, bool endBeginsLine = true, uint64_t sixOfEightFrom = 0);
    // The piece of input at `from`: the RTCM 2 claims end at its first
    // byte that is no 6-of-8 byte where they reach it.
    void ReachOf(uint64_t from, std::string_view bytes, size_t& steps) {
        if (_sixOfEightClaims > 0) {
            ReachOfSixOfEight(from, bytes, steps);
        }
    }
    bool Covers(uint64_t at) const;
    // Whether a line beginning at `at` lies within the bytes claimed, but
    // where an outer candidate's claim ends.
    bool Refuses(uint64_t at) const;
    // The input has passed `at`: claims that end there are done. Asked at
    // every piece, so it is inline, as EndsWithin is.
    void Passed(uint64_t at) {
        if (std::ranges::any_of(Claims(), [at](const Claim& c) { return c.span.end <= at; })) {
            Keep([](const Claim& c, uint64_t passed) { return c.span.end <= passed; }, at);
        }
    }
    // The app's line (or its line end) came right where an outer candidate
    // said it ended, at `end`: its length held, and the candidates nested
    // in it were false starts among its bytes, which claimed nothing. What
    // it claimed.
    std::optional<Span> Held(uint64_t end);
    // Whether an outer candidate's claim ends at `at`, where a line may
    // begin.
    bool OuterEndAt(uint64_t at) const;
    // Nothing claimed reaches past `at` (a whole frame begins there, or
    // what follows is read afresh), and nothing claimed begins there or
    // after.
    void EndAt(uint64_t at);
    // The claimed ends where a line may begin beyond `from` and before
    // `to` (none within what an outer candidate claimed), as offsets from
    // `from`, in order; how many were written. `covers`: whether the bytes
    // claimed hold `from`.
    size_t EndsWithin(uint64_t from, uint64_t to, std::span<size_t> ends, bool& covers) const {
        size_t count = 0;
        covers = false;
        for (const Claim& claim : Claims()) {
            covers = covers || claim.span.Holds(from);
            if (claim.endBeginsLine && claim.span.end > from && claim.span.end < to && count < ends.size() &&
                !WithinOuter(claim.span.end)) {
                ends[count++] = static_cast<size_t>(claim.span.end - from);
            }
        }
        if (count > 1) {
            std::sort(ends.begin(), ends.begin() + static_cast<std::ptrdiff_t>(count));
        }
        return count;
    }

private:
    struct Claim {
        Span span;
        bool nested = false;
        bool endBeginsLine = true;
        uint64_t sixOfEightFrom = 0;
    };
    void ReachOfSixOfEight(uint64_t from, std::string_view bytes, size_t& steps);
    bool WithinOuter(uint64_t at) const {
        return std::ranges::any_of(Claims(), [at](const Claim& c) { return !c.nested && c.span.Holds(at); });
    }
    std::span<Claim> Claims() { return {_claims.data(), _count}; }
    std::span<const Claim> Claims() const { return {_claims.data(), _count}; }
    void Keep(bool (*gone)(const Claim&, uint64_t), uint64_t at);

    std::array<Claim, kMost> _claims{};
    size_t _count = 0;
    size_t _sixOfEightClaims = 0;  // RTCM 2 messages' claims among them
};

// The field book's lines in the order it sent them, each released once its
// verdict is known: a line found within a kept frame's bytes waits for the
// frame's check (whole, it was the frame's bytes and gets no answer; failed
// or let go, it is refused), and the lines behind it wait with it.
class WaitingLines {
public:
    enum class Verdict : uint8_t { kServe, kRefuse, kDrop };
    struct Line {
        std::string text;
        uint64_t at = 0;
        Verdict verdict = Verdict::kServe;
        bool waits = false;
    };

    bool Empty() const { return _lines.empty(); }
    void Add(std::string_view text, uint64_t at, Verdict verdict, bool waits);
    // A kept frame made whole over `frame`: the lines found within were its
    // bytes.
    void WithinWholeFrame(TornFrames::Span frame);
    // A kept frame failed or was let go: the lines within what it claimed
    // are refused.
    void WithinFailedFrame(TornFrames::Span claimed);
    // Each line still waiting asks whether it still does; the lines at the
    // front that need not are handed to `release`, in order.
    template <class StillWaitsAt, class Emit>
    void Release(StillWaitsAt stillWaits, Emit release) {
        for (Line& line : _lines) {
            line.waits = line.waits && stillWaits(line.at);
        }
        while (!_lines.empty() && !_lines.front().waits) {
            if (_lines.front().verdict != Verdict::kDrop) {
                release(_lines.front());
            }
            _lines.pop_front();
        }
    }

private:
    std::deque<Line> _lines;
};
