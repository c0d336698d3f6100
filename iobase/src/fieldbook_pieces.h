#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

// What a piece of a field book's stream is. A piece is what the stream
// parser holds from where a line may begin (a line feed, a whole frame, the
// link's start, where a failed frame's length said it ended) or from a
// failed frame's lead byte, to the next line feed; frames are taken out.
//
// The field book writes command lines, text a person typed in any script,
// and relays correction frames between them. Where the app's lines begin, a
// piece that holds typed text alone, or that begins with a word of letters
// and a blank, is the app's line whatever it spells: the command answers a
// keyword it does not know, and a control byte in a value. A piece that
// begins with frame bytes holds a line only where a failed frame's length
// said that frame ended, unless that end lies within a line the app was
// typing (a word and a blank in front of it); else the app's command
// written right behind frame bytes is found by its command word, and
// refused. Which lines run, wait or are refused for the frames whose
// claimed bytes they lie in, the parser decides.
namespace fieldbook {

// Tab, blank and everything above it but DEL: text typed in any script
// (UTF-8, Latin-1 and GBK among them) holds nothing else, but the carriage
// returns of its line ends.
constexpr bool IsTypedByte(uint8_t c) { return c == '\t' || c == '\r' || (c >= 0x20 && c != 0x7F); }

// Whether the text (behind the carriage returns and blanks in front of a
// line) is as the app writes a line: a first word of letters that a blank
// or the line's end follows, or a command word (a value behind may hold any
// byte); or, unless `wordFirst`, typed text alone (`typed`: the caller
// knows it), or a first word typed in any script that a blank or the line's
// end follows.
bool LooksLikeLine(std::string_view text, bool typed, bool wordFirst, size_t& steps);

// Whether the text begins with a word of 1 to 16 ASCII letters and a blank,
// as a line being typed does: nullopt while its bytes so far cannot tell.
std::optional<bool> BeginsWithAWord(std::string_view text);

// Where in the text a command word begins, behind the last byte that is
// not typed text, that a blank or the text's end follows: the app's command
// written right behind frame bytes. npos for none.
size_t GluedCommand(std::string_view text, size_t& steps);

// Where the line a piece holds begins, and how it was found.
struct Verdict {
    enum class Kind : uint8_t {
        kLine,   // where a line may begin: the app's line
        kGlued,  // the app's command written right behind frame bytes
        kNone,   // no line: frame bytes alone
    };
    Kind kind = Kind::kNone;
    std::string_view text;  // the line, from its first byte through its line feed
    size_t at = 0;          // where in the piece it begins
    size_t steps = 0;       // what judging it cost, a step for each byte looked at
};

// What the parser knows of a piece beside its bytes.
struct PieceFacts {
    // A line may begin at its first byte.
    bool lineStart = false;
    // It holds typed text alone (a byte of another kind may stand in it
    // where this is false).
    bool typed = false;
    // It begins within a frame candidate's claimed bytes: a line found
    // there begins with a word, as the app's lines do (frame bytes seldom
    // do).
    bool withinClaim = false;
    // Where in the piece failed or kept frames' lengths said they ended, in
    // order.
    std::span<const size_t> claimedEnds;
};

// The piece, its line feed last.
Verdict Judge(std::string_view piece, const PieceFacts& facts);

}  // namespace fieldbook
