#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

// What a piece of a field book's stream is. A piece is what the stream
// parser holds from where a line may begin (a line feed, a whole frame, the
// link's start) to the next line feed, frames taken out.
//
// The field book writes command lines, text a person typed in any script,
// and relays correction frames between them. Typed text never holds a
// control byte; a frame's bytes do, and where they do not (a damaged
// frame's read again, a stream the relay joined, RTCM 2 messages, whose
// bytes are letters), they seldom begin with a command word. So a piece is
// the app's line where it begins with a command word, at its start or where
// a failed frame's length said that frame ended. Where it began where the
// app's lines begin and holds typed text alone, it is the app's line too
// when it begins with a word of letters and a blank, whatever that word
// (the command answers a keyword it does not know); when it is a word of
// two or more lower-case letters alone and its CR LF, until the link has
// carried RTCM 2, whose letters it cannot be told from; and when it is a base's information the
// app relays ("$", "#" or "<" first). Else the command written right behind
// frame bytes with no line end of its own is found by its command word, and
// refused; a piece with none is no line at all.
namespace fieldbook {

// Tab, blank and everything above it but DEL: text typed in any script
// (UTF-8, Latin-1 and GBK among them) holds nothing else, but the carriage
// returns of its line ends.
constexpr bool IsTypedByte(uint8_t c) { return c == '\t' || c == '\r' || (c >= 0x20 && c != 0x7F); }

struct Verdict {
    enum class Kind : uint8_t {
        kLine,     // the app's line: served
        kRefused,  // the app's line written behind frame bytes: refused
        kNone,     // no line: frame bytes alone
    };
    Kind kind = Kind::kNone;
    std::string_view text;  // the line, from its first byte through its line feed
    size_t steps = 0;       // what judging it cost, a step for each byte looked at
};

// Whether the text begins with a word of 1 to 16 ASCII letters and a blank,
// as a command line does: nullopt while its bytes so far cannot tell.
std::optional<bool> BeginsWithAWord(std::string_view text);

// What the parser knows of a piece beside its bytes.
struct PieceFacts {
    // It began where the app's lines begin and holds no byte of a frame
    // that failed.
    bool trusted = false;
    // It holds typed text alone (a byte of another kind may stand in it
    // where this is false).
    bool typed = false;
    // The link has carried RTCM 2 messages.
    bool rtcm2 = false;
    // Where in the piece failed frames' lengths said they ended, in order.
    std::span<const size_t> claimedEnds;
};

// The piece, its line feed last.
Verdict Judge(std::string_view piece, const PieceFacts& facts);

}  // namespace fieldbook
