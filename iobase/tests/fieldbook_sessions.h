#pragma once

// An app's sessions on a field book's link, made at random: the command
// lines it writes and the correction frames it relays between them, whole
// or damaged on their way, written at once, in pieces or byte by byte, with
// the link going quiet between some writes. The kind of every byte is
// known, so that what the stream parser makes of a session can be judged
// (fieldbook_oracle.h).

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace fieldbook {

using Bytes = std::string;

enum class UnitKind : uint8_t { kLine, kRtcm3, kCmr, kKorvan, kRtcm2 };

// What befell a frame on its way; a line is always whole.
enum class Fate : uint8_t {
    kWhole,
    kCut,     // cut short at a byte
    kBits,    // 1-3 bits flipped in its payload or check: its length holds
    kLength,  // its length field changed
    kLead,    // its lead byte changed
    kJoined,  // a frame's tail without its head, then whole frames
    kTorn,    // whole, written in two pieces with a pause between
};

const char* Name(UnitKind kind);
const char* Name(Fate fate);

// A line, or the frames of one kind that one relay step wrote: a frame, a
// joined tail and the frames behind it, a run of consecutive RTCM 2
// messages.
struct Unit {
    UnitKind kind;
    Fate fate;
    size_t begin;
    size_t end;
    std::string detail;  // what the listing shows beside kind and fate
};

// A command line: its text is the keyword through its CR LF.
struct Line {
    Bytes text;
    size_t begin;  // of the text
    size_t unit;
    // What came right before its text was a line end, a whole frame, the
    // link's start or a frame whose length held: it must be served.
    bool mustServe;
};

// A whole frame, to reach the board once as a message of the kind.
struct Frame {
    const char* kind;  // "DATA1" (RTCM 2), "DATA2" (RTCM 3), "DATA4" (CMR), "KORVAN"
    size_t begin;
    size_t end;
    size_t unit;
    bool torn;  // a pause lies between two of its bytes
};

// The bytes in front of a relay's first whole frame.
struct JoinedTail {
    size_t begin;
    size_t end;
    bool rtcm2;
};

// A write of the app: the bytes up to `end`, then `gap` seconds before the
// next write (a gap of 0.4 s or more is a quiet of the link).
struct Write {
    size_t end;
    double gap;
};

enum class WriteMode : uint8_t { kOneWrite, kPieces, kByteByByte };

// The kinds of session: how they are written, and whether the link goes
// quiet between writes at random (frames torn on purpose aside).
constexpr int kSessionKinds = 6;
std::string KindName(int kind);

struct Session {
    int devt = 0;
    uint64_t seed = 0;
    WriteMode mode = WriteMode::kOneWrite;
    bool pauses = false;
    Bytes bytes;
    std::vector<Unit> units;
    std::vector<Line> lines;
    std::vector<Frame> frames;  // in the order of their bytes
    std::vector<JoinedTail> joined;
    std::vector<uint8_t> lineByte;  // 1 for each byte of a line (its framing CR LF too)
    std::vector<Write> writes;      // the last ends at the session's end

    int Kind() const { return static_cast<int>(mode) * 2 + (pauses ? 1 : 0); }
    // Frames damaged (cut, bits, length or lead), torn and joined tails.
    size_t DamagedTornOrJoined() const;
};

// What the sessions are made of; shares are probabilities.
struct Knobs {
    int minUnits = 2;
    int maxUnits = 20;
    double lineShare = 0.5;    // of units
    double framedLines = 0.7;  // lines written "\r\n" line "\r\n"
    double longLines = 0.04;   // lines of hundreds of characters, up to 1023
    double damaged = 0.3;      // of frame units: cut, bits, length, lead or joined
    double torn = 0.06;        // of frame units: torn by a pause of 0.5-2 s
    // The chance of a pause at each boundary between writes, in sessions
    // with pauses: in pieces, byte by byte.
    double pauseInPieces = 0.1;
    double pauseByteByByte = 0.005;
};

// The seed of a campaign's session: sessions of neighbouring indexes share
// nothing.
uint64_t SessionSeed(uint64_t campaign, uint64_t index);

class SessionMaker {
public:
    // Reads the RTCM 3 and RTCM 2 recordings; throws when one is missing.
    explicit SessionMaker(Knobs knobs = {});

    // The session of the seed: the same seed makes the same session.
    Session Make(int devt, uint64_t seed) const;

    // The recordings' frames and messages, in order.
    const std::vector<Bytes>& Rtcm3Frames() const { return _rtcm3; }
    const std::vector<Bytes>& Rtcm2Messages() const { return _rtcm2; }

private:
    Knobs _knobs;
    std::vector<Bytes> _rtcm3;
    std::vector<Bytes> _rtcm2;
};

// Whether an RTCM 3 frame, a CMR packet or one of the maker's frames passes
// its own check (CRC, or checksum and end byte). An RTCM 2 message with a
// bit flipped always fails: 1-3 wrong bits of a word fail its parity.
bool FrameChecks(UnitKind kind, const Bytes& frame);

}  // namespace fieldbook
