#include "kvns_claims.h"

#include <algorithm>

void ClaimedBytes::Add(Span claimed, bool nested, bool endBeginsLine) {
    const auto same = [&](const Claim& c) { return c.span.begin == claimed.begin && c.span.end == claimed.end; };
    if (claimed.end <= claimed.begin || std::ranges::any_of(Claims(), same)) {
        return;
    }
    if (_count < kMost) {
        _claims[_count++] = {claimed, nested, endBeginsLine};
        return;
    }
    Claim& furthest = *std::ranges::max_element(Claims(), {}, [](const Claim& c) { return c.span.end; });
    furthest.span = {std::min(furthest.span.begin, claimed.begin), std::max(furthest.span.end, claimed.end)};
    furthest.nested = furthest.nested && nested;
    furthest.endBeginsLine = false;
}

bool ClaimedBytes::Covers(uint64_t at) const {
    return std::ranges::any_of(Claims(), [at](const Claim& c) { return c.span.Holds(at); });
}

bool ClaimedBytes::OuterEndAt(uint64_t at) const {
    return std::ranges::any_of(Claims(),
                               [at](const Claim& c) { return !c.nested && c.endBeginsLine && c.span.end == at; });
}

bool ClaimedBytes::Refuses(uint64_t at) const {
    const bool withinOuter = std::ranges::any_of(Claims(), [at](const Claim& c) { return !c.nested && c.span.Holds(at); });
    return withinOuter || (Covers(at) && !OuterEndAt(at));
}

std::optional<ClaimedBytes::Span> ClaimedBytes::Held(uint64_t end) {
    for (const Claim& outer : Claims()) {
        if (!outer.nested && outer.span.end == end) {
            const Span held = outer.span;
            Keep([](const Claim& c, uint64_t begin) { return c.nested && c.span.begin > begin; }, held.begin);
            return held;
        }
    }
    return std::nullopt;
}

void ClaimedBytes::Keep(bool (*gone)(const Claim&, uint64_t), uint64_t at) {
    const auto kept = std::remove_if(_claims.begin(), _claims.begin() + static_cast<std::ptrdiff_t>(_count),
                                     [&](const Claim& c) { return gone(c, at); });
    _count = static_cast<size_t>(kept - _claims.begin());
}

void ClaimedBytes::Passed(uint64_t at) {
    Keep([](const Claim& c, uint64_t passed) { return c.span.end <= passed; }, at);
}

void ClaimedBytes::EndAt(uint64_t at) {
    for (Claim& claim : Claims()) {
        claim.span.end = std::min(claim.span.end, std::max(claim.span.begin, at));
    }
    Keep([](const Claim& c, uint64_t) { return c.span.end <= c.span.begin; }, at);
}

size_t ClaimedBytes::EndsWithin(uint64_t from, uint64_t to, std::span<size_t> ends) const {
    size_t count = 0;
    for (const Claim& claim : Claims()) {
        if (claim.endBeginsLine && claim.span.end > from && claim.span.end < to && count < ends.size()) {
            ends[count++] = static_cast<size_t>(claim.span.end - from);
        }
    }
    std::sort(ends.begin(), ends.begin() + static_cast<std::ptrdiff_t>(count));
    return count;
}

void WaitingLines::Add(std::string_view text, uint64_t at, Verdict verdict, bool waits) {
    _lines.push_back({std::string(text), at, verdict, waits});
}

void WaitingLines::WithinWholeFrame(TornFrames::Span frame) {
    for (Line& line : _lines) {
        if (frame.Holds(line.at)) {
            line.verdict = Verdict::kDrop;
        }
    }
}

void WaitingLines::WithinFailedFrame(TornFrames::Span claimed) {
    for (Line& line : _lines) {
        if (claimed.Holds(line.at) && line.verdict == Verdict::kServe) {
            line.verdict = Verdict::kRefuse;
        }
    }
}
