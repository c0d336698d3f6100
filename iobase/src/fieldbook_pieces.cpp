#include "fieldbook_pieces.h"

#include <algorithm>

#include "iobase/fieldbook_words.h"

namespace fieldbook {

namespace {

constexpr bool IsBlank(char c) { return c == ' ' || c == '\r'; }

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

size_t Letters(std::string_view text) {
    return static_cast<size_t>(std::ranges::find_if_not(text, IsWordLetter) - text.begin());
}

// Where a command word begins in front of `before` that ends at `end`,
// within the letters in front of it from `from` on (the last
// kLongestCommandWord of them): the first, the longest; npos for none.
size_t CommandEndingAt(std::string_view body, size_t from, size_t before, size_t end, size_t& steps) {
    size_t start = before;
    while (start > from && end - start < kLongestCommandWord && IsWordLetter(body[start - 1])) {
        --start;
    }
    for (; start < before; ++start) {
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
        if (const size_t start = CommandEndingAt(body, typedFrom, end, end, steps); start != std::string_view::npos) {
            return start;
        }
    }
    return std::string_view::npos;
}

// Where a command word begins that holds `at` within it or ends there, a
// blank or the body's end behind it: the app's command, which a frame's
// claimed end there cut; npos for none.
size_t CommandAcross(std::string_view body, size_t at, size_t& steps) {
    size_t end = at;
    while (end < body.size() && end - at <= kLongestCommandWord && IsWordLetter(body[end])) {
        ++end;
    }
    steps += end - at + 1;
    if (end < body.size() && body[end] != ' ') {
        return std::string_view::npos;
    }
    return CommandEndingAt(body, 0, at, end, steps);
}

// Whether the body begins, behind blanks, with a command word and a blank
// or its end: the app's command, whatever claimed ends lie behind it.
bool BeginsWithCommand(std::string_view body, size_t& steps) {
    const size_t at = std::min(body.find_first_not_of(" \r"), body.size());
    const size_t letters = Letters(body.substr(at, kLongestCommandWord + 1));
    steps += letters + 1;
    return letters >= kShortestCommandWord && (at + letters == body.size() || body[at + letters] == ' ') &&
           IsCommandWord(body.substr(at, letters));
}

// Walks a body forward once, telling for each place asked in order whether
// it lies within a line the app was typing: the typed text in front of it
// holds a word and a blank, or the text in front a command word and a blank
// (the line's value may hold a control byte).
class TypedLineWalk {
public:
    explicit TypedLineWalk(std::string_view body) : _body(body) {}

    bool Within(size_t at, size_t& steps) {
        for (; _next < at; ++_next) {
            ++steps;
            const auto c = static_cast<uint8_t>(_body[_next]);
            if (IsWordLetter(static_cast<char>(c))) {
                ++_letters;
                continue;
            }
            if (c == ' ' && _letters > 0) {
                _wordAndBlank = true;
                if (!_commandAndBlank && _letters <= kLongestCommandWord) {
                    steps += _letters;
                    _commandAndBlank = IsCommandWord(_body.substr(_next - _letters, _letters));
                }
            } else if (!IsTypedByte(c)) {
                _wordAndBlank = false;
            }
            _letters = 0;
        }
        return _wordAndBlank || _commandAndBlank;
    }

private:
    std::string_view _body;
    size_t _next = 0;
    size_t _letters = 0;  // letters in a row in front of `_next`
    bool _wordAndBlank = false;
    bool _commandAndBlank = false;
};

// The line from `at` on, behind the carriage returns and blanks in front
// of it; an empty verdict when there is none.
Verdict LineFrom(std::string_view piece, size_t at, bool typed, bool wordFirst, size_t& steps) {
    const std::string_view body = Body(piece);
    while (at < body.size() && IsBlank(body[at])) {
        ++at;
    }
    if (at == body.size() || (wordFirst && !IsWordLetter(body[at])) ||
        !LooksLikeLine(body.substr(at), typed, wordFirst, steps)) {
        return {};
    }
    return {Verdict::Kind::kLine, piece.substr(at), at, 0};
}

}  // namespace

bool LooksLikeLine(std::string_view text, bool typed, bool wordFirst, size_t& steps) {
    const size_t letters = Letters(text.substr(0, kLongestCommandWord + 1));
    steps += letters + 1;
    if (letters > 0 && (letters == text.size() || IsBlank(text[letters]) ||
                        (letters >= kShortestCommandWord && IsCommandWord(text.substr(0, letters))))) {
        return true;
    }
    if (wordFirst) {
        return false;
    }
    if (typed) {
        return true;
    }
    // A first word typed in any script, a blank or the line's end behind it.
    for (const char c : text) {
        ++steps;
        if (IsBlank(c)) {
            return true;
        }
        if (!IsTypedByte(static_cast<uint8_t>(c))) {
            return false;
        }
    }
    return true;
}

size_t GluedCommand(std::string_view text, size_t& steps) {
    // The typed text at the text's end begins here.
    const auto lastOther = std::find_if_not(text.rbegin(), text.rend(), [](char c) {
        return IsTypedByte(static_cast<uint8_t>(c));
    });
    const auto typedFrom = static_cast<size_t>(text.rend() - lastOther);
    steps += text.size() - typedFrom + 1;
    if (text.size() - typedFrom < kShortestCommandWord) {
        return std::string_view::npos;
    }
    return CommandIn(text, typedFrom, steps);
}

std::optional<bool> BeginsWithAWord(std::string_view text) {
    const size_t letters = Letters(text);
    if (letters == text.size() && letters <= kLongestCommandWord) {
        return std::nullopt;
    }
    return letters >= 1 && letters <= kLongestCommandWord && text[letters] == ' ';
}

Verdict Judge(std::string_view piece, const PieceFacts& facts) {
    size_t steps = 0;
    const auto found = [&steps](Verdict line) {
        line.steps = steps;
        return line;
    };
    // Where a line may begin, a line written there is the app's whatever
    // it spells.
    if (facts.lineStart && !facts.withinClaim) {
        if (Verdict line = LineFrom(piece, 0, facts.typed, false, steps); line.kind == Verdict::Kind::kLine) {
            return found(line);
        }
    }
    // Within what a frame claimed: the app's command where the frame said it
    // ended, a word's first letter; else the app's command where a line
    // begins, whatever claimed ends lie behind it; else the app's line where
    // the frame said it ended (a claimed end within a line the app was typing
    // begins none, nor one behind the first letter of the app's command
    // written right behind frame bytes, and one within a command word cut
    // it: the command is the line); else a line found there, beginning with
    // a word; else the command written behind frame bytes.
    const std::string_view body = Body(piece);
    const size_t command = facts.claimedEnds.empty() ? std::string_view::npos : GluedCommand(body, steps);
    for (const size_t end : facts.claimedEnds) {
        if (end >= body.size()) {
            break;
        }
        if (end > 0 && !IsWordLetter(body[end - 1]) && BeginsWithCommand(body.substr(end), steps)) {
            return found(LineFrom(piece, end, false, true, steps));
        }
    }
    if (facts.lineStart && !facts.claimedEnds.empty() && BeginsWithCommand(body, steps)) {
        return found(LineFrom(piece, 0, false, true, steps));
    }
    TypedLineWalk walk(body);
    for (const size_t end : facts.claimedEnds) {
        if (end >= body.size() || (command != std::string_view::npos && command < end)) {
            break;
        }
        if (const size_t cut = CommandAcross(body, end, steps); cut != std::string_view::npos) {
            const bool lineStart = facts.lineStart && body.find_first_not_of(" \r") == cut;
            return found({lineStart ? Verdict::Kind::kLine : Verdict::Kind::kGlued, piece.substr(cut), cut, 0});
        }
        // A blank right behind a word is the app's typing too.
        if (!walk.Within(body[end] == ' ' ? end + 1 : end, steps)) {
            if (Verdict line = LineFrom(piece, end, false, false, steps); line.kind == Verdict::Kind::kLine) {
                return found(line);
            }
        }
    }
    if (facts.lineStart) {
        if (Verdict line = LineFrom(piece, 0, false, true, steps); line.kind == Verdict::Kind::kLine) {
            return found(line);
        }
    }
    const size_t glued = facts.claimedEnds.empty() ? GluedCommand(body, steps) : command;
    if (glued != std::string_view::npos) {
        return found({Verdict::Kind::kGlued, piece.substr(glued), glued, 0});
    }
    return found({});
}

}  // namespace fieldbook
