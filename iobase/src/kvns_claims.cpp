/*
 * Tracks which stretches of a stream frames have claimed, and what becomes of lines found within
 * them. ClaimedBytes holds up to kMost half-open spans in a fixed array and widens, cuts or
 * removes them as more is known. WaitingLines holds lines whose verdicts change when a whole or
 * failed frame turns out to cover them.
 */
#include "kvns_claims.h"

#include <algorithm>

void ClaimedBytes::Add(Span claimed, bool nested, bool endBeginsLine, uint64_t sixOfEightFrom) {
    const auto same = [&](const Claim& c) { return c.span.begin == claimed.begin && c.span.end == claimed.end; };
    if (claimed.end <= claimed.begin || std::ranges::any_of(Claims(), same)) {
        return;
    }
    // False starts among a frame's bytes, one behind another: one claim.
    const auto overlapping = [&](const Claim& c) {
        // Touching spans merge as well: 10 to 20 and 20 to 30 become 10 to 30.
        return c.nested && nested && c.sixOfEightFrom == 0 && sixOfEightFrom == 0 && c.span.begin <= claimed.end &&
               claimed.begin <= c.span.end;
    };
    if (const auto merged = std::ranges::find_if(Claims(), overlapping); merged != Claims().end()) {
        merged->span = {std::min(merged->span.begin, claimed.begin), std::max(merged->span.end, claimed.end)};
        merged->endBeginsLine = merged->endBeginsLine && endBeginsLine;
        return;
    }
    if (_count < kMost) {
        _claims[_count++] = {claimed, nested, endBeginsLine, sixOfEightFrom};
        _sixOfEightClaims += sixOfEightFrom != 0 ? 1 : 0;
        return;
    }
    // With the array full, the claim that reaches furthest is widened, so that no claimed byte is
    // lost. Its end may no longer be that of one frame, so it begins no line.
    Claim& furthest = *std::ranges::max_element(Claims(), {}, [](const Claim& c) { return c.span.end; });
    furthest.span = {std::min(furthest.span.begin, claimed.begin), std::max(furthest.span.end, claimed.end)};
    furthest.nested = furthest.nested && nested;
    furthest.endBeginsLine = false;
    _sixOfEightClaims -= furthest.sixOfEightFrom != 0 ? 1 : 0;
    furthest.sixOfEightFrom = 0;
}

void ClaimedBytes::ReachOfSixOfEight(uint64_t from, std::string_view bytes, size_t& steps) {
    for (Claim& claim : Claims()) {
        if (claim.sixOfEightFrom == 0 || claim.sixOfEightFrom >= from + bytes.size()) {
            continue;
        }
        for (uint64_t at = std::max(from, claim.sixOfEightFrom); at < std::min(claim.span.end, from + bytes.size()); ++at) {
            ++steps;
            // A byte fits while its top two bits are 01, that is 0x40 to 0x7F. The first other one
            // ends the claim: a 0x0A at 107 sets the end to 107.
            if ((static_cast<uint8_t>(bytes[at - from]) & 0xC0) != 0x40) {
                claim.span.end = at;
                break;
            }
        }
        // Remembers how far the check got, so that the next call does not repeat it.
        claim.sixOfEightFrom = std::max(claim.sixOfEightFrom, std::min(claim.span.end, from + bytes.size()));
    }
}

bool ClaimedBytes::Covers(uint64_t at) const {
    return std::ranges::any_of(Claims(), [at](const Claim& c) { return c.span.Holds(at); });
}

bool ClaimedBytes::OuterEndAt(uint64_t at) const {
    return std::ranges::any_of(Claims(),
                               [at](const Claim& c) { return !c.nested && c.endBeginsLine && c.span.end == at; });
}

// A nested claim over the place does not count when an outer claim ends right there and its end
// begins a line.
bool ClaimedBytes::Refuses(uint64_t at) const { return WithinOuter(at) || (Covers(at) && !OuterEndAt(at)); }

std::optional<ClaimedBytes::Span> ClaimedBytes::Held(uint64_t end) {
    for (const Claim& outer : Claims()) {
        if (!outer.nested && outer.span.end == end) {
            // Copied first, as Keep moves the claims that outer refers to.
            const Span held = outer.span;
            Keep([](const Claim& c, uint64_t begin) { return c.nested && c.span.begin > begin; }, held.begin);
            return held;
        }
    }
    return std::nullopt;
}

// Removes the claims for which gone is true and keeps the others in order. The six-of-eight count
// is taken anew, as removed claims may have been part of it.
void ClaimedBytes::Keep(bool (*gone)(const Claim&, uint64_t), uint64_t at) {
    const auto kept = std::remove_if(_claims.begin(), _claims.begin() + static_cast<std::ptrdiff_t>(_count),
                                     [&](const Claim& c) { return gone(c, at); });
    _count = static_cast<size_t>(kept - _claims.begin());
    _sixOfEightClaims = static_cast<size_t>(
        std::ranges::count_if(Claims(), [](const Claim& c) { return c.sixOfEightFrom != 0; }));
}


void ClaimedBytes::EndAt(uint64_t at) {
    for (Claim& claim : Claims()) {
        // A claim across the place is cut there; one that begins at or behind it becomes empty and
        // is removed below.
        claim.span.end = std::min(claim.span.end, std::max(claim.span.begin, at));
    }
    Keep([](const Claim& c, uint64_t) { return c.span.end <= c.span.begin; }, at);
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
        // Only kServe changes, so a line already marked kDrop stays dropped.
        if (claimed.Holds(line.at) && line.verdict == Verdict::kServe) {
            line.verdict = Verdict::kRefuse;
        }
    }
}
