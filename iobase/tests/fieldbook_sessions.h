#pragma once

// An app's sessions on a field book's link, made at random: the command
// lines it writes (words that are commands or none, values holding a control
// byte now and then) and the correction frames it relays between them (a
// base's text messages holding command lines, header-only RTCM 2 messages
// among them), whole or damaged on their way, written at once, in pieces,
// byte by byte or in a steady trickle, with the link going quiet between
// some writes, frames torn by one or more pauses, by a slow trickle or by a
// line the app writes in their pause. The kind of every byte is known, and
// where the app's lines begin (fieldbook_truth.h), so that what the stream
// parser makes of a session can be judged (fieldbook_oracle.h).

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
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
    kTorn,    // whole, written in pieces with pauses between, in a slow trickle or round a line
};

// Where a line's text begins, as a reader of the stream could know it.
enum class LineStart : uint8_t {
    // Where the app's lines begin (the link's start, behind a line feed,
    // behind a whole frame, at a failed candidate's claimed end) and within
    // no candidate's claimed bytes: answered once under its own word.
    kAppLine,
    // Where the app's lines begin, but within the claim of a candidate that
    // chance made of a damaged frame's bytes (or a joined tail's).
    kInFalseClaim,
    // Within the claimed bytes of a frame damaged on its way.
    kInClaim,
    // Written inside a torn frame's pause: refused, never served.
    kInPause,
    // The same, but where a reader takes it for the line behind a damaged
    // frame, and may serve it: in an RTCM 2 message's pause (a message
    // holds 6-of-8 bytes alone, which the line's end is not), or before the
    // link went quiet in the pause, past the end the frame's first piece and
    // the line's bytes made its length claim.
    kInPauseMayServe,
    // Behind damage with no line end in front, past every claim.
    kGlued,
};

// How a whole frame's bytes arrived, told by the writes' times.
enum class Arrival : uint8_t {
    kAtOnce,
    kTrickled,     // in writes spread over up to 1.6 s from its lead byte, no quiet among them
    kCutOff,       // in writes spread over more than 1.6 s, no quiet among them
    kTorn,         // one quiet (a pause of 0.4 s or more) among its bytes
    kTornSeveral,  // two or more
    kAroundALine,  // a line of the app written in its pause
    kGivenUp,      // its rest came later than 2 s after the quiet: a pause of 2.4 s or more, or a long line in it
};

// Marks every command line a text message holds: no line of the app holds it.
inline constexpr std::string_view kTextLineMarker = "INJ=";

const char* Name(UnitKind kind);
const char* Name(Fate fate);
const char* Name(LineStart start);
const char* Name(Arrival arrival);

// A line, or the frames of one kind that one relay step wrote: a frame, a
// joined tail and the frames behind it, a run of consecutive RTCM 2
// messages.
struct Unit {
    UnitKind kind;
    Fate fate;
    size_t begin;
    size_t end;
    std::string detail;  // what the listing shows beside kind and fate
    // Where a frame damaged by a cut, flipped bits or its length begins.
    size_t damagedAt = std::string::npos;
    int textLines = 0;  // command lines in a text message
};

// A command line: its text is the first word through its CR LF.
struct Line {
    Bytes text;
    size_t begin;  // of the text
    size_t unit;
    LineStart start = LineStart::kAppLine;
};

// A whole frame, to reach the board once as a message of the kind: the
// bytes from begin to end but a line written in its pause.
struct Frame {
    const char* kind;  // "DATA1" (RTCM 2), "DATA2" (RTCM 3), "DATA4" (CMR), "KORVAN"
    size_t begin;
    size_t end;
    size_t unit;
    size_t holeBegin = 0;  // the line in its pause, if any
    size_t holeEnd = 0;
    Arrival arrival = Arrival::kAtOnce;
    double leadAt = 0;  // when its first and last bytes came, in seconds from the session's start
    double lastAt = 0;

    size_t Size() const { return end - begin - (holeEnd - holeBegin); }
    bool HeaderOnly() const;  // an RTCM 2 message of no data words
};

// The bytes a frame candidate's header claims, read from the stream at its
// lead byte: a frame damaged on its way, or one that chance made of such a
// frame's bytes. Its claim ends early where the link went quiet for so long
// within it that a reader gives it up.
struct Claim {
    size_t lead;
    size_t end;   // as its header says: may lie past the session's end
    size_t held;  // where a reader stops holding it: end, or the pause that gave it up
    bool damaged;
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

enum class WriteMode : uint8_t { kOneWrite, kPieces, kByteByByte, kTrickle };

// The kinds of session: how they are written, and whether the link goes
// quiet between writes at random (frames torn on purpose aside).
constexpr int kSessionKinds = 8;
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
    std::vector<Claim> claims;      // in the order of their leads

    int Kind() const { return static_cast<int>(mode) * 2 + (pauses ? 1 : 0); }
    // Frames damaged (cut, bits, length or lead), torn and joined tails.
    size_t DamagedTornOrJoined() const;
};

// What the sessions are made of; shares are probabilities.
struct Knobs {
    int minUnits = 2;
    int maxUnits = 20;
    double lineShare = 0.5;      // of units
    double framedLines = 0.7;    // lines written "\r\n" line "\r\n"
    double longLines = 0.04;     // lines of hundreds of characters, up to 1023
    double damaged = 0.3;        // of frame units: cut, bits, length, lead or joined
    double torn = 0.06;          // of frame units: torn (pauses, a slow trickle, a line in the pause)
    double noCommand = 0.12;     // of lines: a first word that is no command
    double controlByte = 0.04;   // of lines: a value holding a control byte
    double textMessages = 0.05;  // of RTCM 3 frames: a base's text holding command lines
    double headerOnly = 0.125;   // of RTCM 2 messages: header-only (type 6)
    double longPauses = 0.05;    // of torn frames: a pause past 2.4 s, which may lose it
    // The chance of a pause at each boundary between writes, in sessions
    // with pauses: in pieces, byte by byte.
    double pauseInPieces = 0.1;
    double pauseByteByByte = 0.005;
    double pauseInTrickle = 0.05;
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
