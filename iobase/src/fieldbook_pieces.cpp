#include "fieldbook_pieces.h"

#include <algorithm>

#include "iobase/fieldbook_words.h"

namespace fieldbook {

namespace {

bool EndsWord(char c) { return c == ' ' || c == '\r' || c == '\n'; }

// The piece without its line feed and the carriage return in front of it.
std::string_view Body(std::string_view piece) {
    if (!piece.empty() && piece.back() == '\n') {
        piece.remove_suffix(1);
    }
    if (!piece.empty() && piece.back() == '\r') {
        piece.remove_suffix(1);
    }
    return piece;
}

// A word as a person types one, and no more: two letters at least (an RTCM
// 2 message's first byte is a letter).
bool IsLowerCaseWord(std::string_view text) {
    return text.size() >= 2 && text.size() <= kLongestCommandWord &&
           std::ranges::all_of(text, [](char c) { return c >= 'a' && c <= 'z'; });
}

// A line that begins as a board's reply, report or sentence does: a base's
// information the field book relays, no command.
bool IsRelayedReply(std::string_view body) {
    return !body.empty() && (body.front() == '$' || body.front() == '#' || body.front() == '<');
}

bool StartsWithCommand(std::string_view text) {
    const auto end =
        std::min(std::ranges::find_if(text, EndsWord) - text.begin(), std::ptrdiff_t{kLongestCommandWord + 1});
    return IsCommandWord(text.substr(0, static_cast<size_t>(end)));
}

// Where a command word begins that ends at `end`, within the letters in
// front of it from `from` on (the last kLongestCommandWord of them): the
// first, the longest; npos for none.
size_t CommandEndingAt(std::string_view body, size_t from, size_t end, size_t& steps) {
    size_t start = end;
    while (start > from && end - start < kLongestCommandWord && IsWordLetter(body[start - 1])) {
        --start;
    }
    for (; start < end; ++start) {
        ++steps;
        if (IsCommandWord(body.substr(start, end - start))) {
            return start;
        }
    }
    return std::string_view::npos;
}

// Where in the body a command word begins that a blank or the line end
// follows, the first such; npos for none. Only the typed text behind the
// last byte of another kind is looked at, and of each run of letters only
// its last few: every byte is looked at a bounded number of times.
size_t CommandIn(std::string_view body, size_t typedFrom, size_t& steps) {
    for (size_t end = typedFrom; end <= body.size(); ++end) {
        if (end < body.size() && body[end] != ' ') {
            continue;
        }
        if (const size_t start = CommandEndingAt(body, typedFrom, end, steps); start != std::string_view::npos) {
            return start;
        }
    }
    return std::string_view::npos;
}

}  // namespace

std::optional<bool> BeginsWithAWord(std::string_view text) {
    const auto letters = static_cast<size_t>(std::ranges::find_if_not(text, IsWordLetter) - text.begin());
    if (letters == text.size() && letters <= kLongestCommandWord) {
        return std::nullopt;
    }
    return letters >= 1 && letters <= kLongestCommandWord && text[letters] == ' ';
}

Verdict Judge(std::string_view piece, const PieceFacts& facts) {
    const std::string_view body = Body(piece);
    // The typed text at the body's end begins here.
    const auto lastOther = facts.typed ? body.rend() : std::find_if_not(body.rbegin(), body.rend(), [](char c) {
        return IsTypedByte(static_cast<uint8_t>(c));
    });
    const auto typedFrom = static_cast<size_t>(body.rend() - lastOther);
    Verdict verdict{Verdict::Kind::kNone, {}, facts.typed ? 0 : piece.size()};
    // The line begins behind the carriage returns and blanks in front of it,
    // which the command trims (or a frame's last byte left).
    const size_t lead = std::min(body.find_first_not_of("\r "), body.size());
    const std::string_view text = body.substr(lead);
    if (typedFrom == 0 && StartsWithCommand(text)) {
        verdict.kind = Verdict::Kind::kLine;
        verdict.text = piece.substr(lead);
        return verdict;
    }
    // A first word that ends in a command word has bytes glued in front of
    // the command.
    const size_t firstWord = static_cast<size_t>(std::ranges::find_if(text, EndsWord) - text.begin());
    if (typedFrom == 0 && facts.trusted &&
        (IsRelayedReply(text) || (!facts.rtcm2 && piece.ends_with("\r\n") && IsLowerCaseWord(text)) ||
         (BeginsWithAWord(text).value_or(false) &&
          CommandEndingAt(text, 0, firstWord, verdict.steps) == std::string_view::npos))) {
        verdict.kind = Verdict::Kind::kLine;
        verdict.text = piece.substr(lead);
        return verdict;
    }
    // The first command word in the typed text: where a line begins in front
    // of a failed frame's claimed end, that end lies within it.
    const size_t command = CommandIn(body, typedFrom, verdict.steps);
    for (const size_t end : facts.claimedEnds) {
        if (end >= typedFrom && end < body.size() && (command == std::string_view::npos || command >= end) &&
            StartsWithCommand(piece.substr(end))) {
            verdict.kind = Verdict::Kind::kLine;
            verdict.text = piece.substr(end);
            return verdict;
        }
    }
    if (command != std::string_view::npos) {
        verdict.kind = Verdict::Kind::kRefused;
        verdict.text = piece.substr(command);
    }
    return verdict;
}

}  // namespace fieldbook
