#pragma once

// What the stream parser of a field book's link makes of an app's session
// (fieldbook_sessions.h), fed as the channel feeds it (its writes at their
// times, the link's quiet told as the channel's timer tells it), and the
// judge of it against the kind the app sent each byte as and where the
// app's lines begin (fieldbook_truth.h):
// (a) nothing within a frame's claimed bytes runs: no line served that a
//     base's text message holds, none that begins with a command word and
//     is no line of the app's, no line of the app's that begins within the
//     claimed bytes of a frame damaged on its way or in a torn frame's
//     pause; and few answers name a line never sent (a refusal, or a line
//     served whose keyword no command knows, answered NG: at most one for
//     ten damaged, torn or joined frames);
// (b) every line that begins where the app's lines begin is answered
//     exactly once under its own first word, whatever it spells: served
//     (its exact text) or refused naming it, and served unless it lies in
//     the claim of a candidate chance made of damaged bytes; a line written
//     in a torn frame's pause refused; no line answered twice, or served
//     under another name;
// (c) every whole frame reaches the board once, with its bytes (a line in
//     its pause taken out), in order: torn ones too, unless a pause of
//     2.4 s or more gave them up;
// (d) no frame message holds a byte of a line.

#include <array>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "fieldbook_sessions.h"

class CKvnsParser;

namespace fieldbook {

// The parser of a field book's link, as the channel makes it.
std::unique_ptr<CKvnsParser> MakeFieldBookParser(int devt);

// A message the parser queued: its kind ("CMD<id>.<sub>", "DATA<type>",
// "KORVAN", "OTHER<type>") and its payload.
struct Message {
    std::string kind;
    Bytes bytes;
};

struct Fed {
    std::vector<Message> messages;
    // When the parser was told of a frame still short with the link not
    // quiet (a cut-off), in seconds from the session's start.
    std::vector<double> cutOffs;
    // A frame still waited for after the link had been quiet for long.
    bool stillWaiting = false;
};

// Feeds the session's writes at their times on a simulated clock and takes
// what the parser queued: the channel's LinkQuietTimer (0.4 s) is told of
// each write and served whenever it falls due before the next; after the
// last write the link stays quiet.
Fed Feed(const Session& session);

enum Count : int {
    // What the sessions held.
    kSessions,
    kLines,
    kAppLines,
    kNoCommandLines,
    kControlByteLines,
    kLinesInClaims,
    kLinesInFalseClaims,
    kLinesInPauses,
    kGluedLines,
    kWholeFrames,
    kHeaderOnlyMessages,
    kTrickledFrames,
    kCutOffFrames,
    kTornFrames,
    kTornSeveralTimes,
    kTornAroundALine,
    kGivenUpFrames,
    kDamagedFrames,  // cut, bits, length or lead
    kJoinedTails,
    kTextMessages,
    kTextLines,
    // (a)
    kTextLinesRun,
    kFrameBytesRunAsCommand,
    kGluedToALine,
    kPieceOfALine,
    kClaimedLinesServed,
    kPauseLinesServed,
    kAnswersToLinesNeverSent,
    kTextLinesRefused,
    kRefusalsNamingAGluedLine,
    // (b)
    kLinesUnanswered,
    kLinesUnderAnotherName,
    kClaimedTailsServed,
    kLinesAnsweredTwice,
    kPauseLinesUnanswered,
    kPauseLinesMayServeServed,
    kLinesRefusedThatMustBeServed,
    kFalseClaimLinesRefused,
    kFalseClaimLinesUnanswered,
    kClaimedLinesRefused,
    kClaimedLinesUnanswered,
    kGluedLinesRefused,
    kGluedLinesUnanswered,
    // (c)
    kMissedRtcm3,
    kMissedCmr,
    kMissedKorvan,
    kMissedRtcm2,
    kMissedHeaderOnly,
    kMissedTrickled,
    kMissedCutOff,
    kMissedTorn,
    kMissedTornSeveralTimes,
    kMissedAroundALine,
    kMissedRtcm2AroundALine,
    kMissedGivenUp,
    kTrickledFramesCutOff,
    kFramesTwice,
    kFramesOutOfOrder,
    kFalseFrames,
    kFalseLocks,
    kRtcm2LostToAFalseLock,
    // (d)
    kLineBytesToTheBoard,
    // Neither.
    kStillWaiting,
    kOtherMessages,
    kCounts
};

const char* Describe(Count count);

struct Counts {
    std::array<size_t, kCounts> n{};

    size_t& operator[](Count c) { return n[c]; }
    size_t operator[](Count c) const { return n[c]; }
    Counts& operator+=(const Counts& other);
    // A count the goal wants zero is not.
    bool Offends() const;
};

// Judges what the parser made of the session; each fault found is described
// in `findings` when given.
Counts Judge(const Session& session, const Fed& fed, std::vector<std::string>* findings = nullptr);

// The counts of many sessions, by kind of session.
class Tally {
public:
    void Add(const Session& session, const Counts& counts);
    Counts Total() const;
    // Every count, by kind of session and in all.
    std::string Table() const;
    // What falls short of the goal: zero for every count but the answers to
    // lines never sent, which stay within one for ten damaged, torn or
    // joined frames in each kind of session.
    std::vector<std::string> GoalMisses() const;

private:
    std::array<Counts, kSessionKinds> _byKind{};
};

// The session's units with their kinds (hex where binary), its writes and
// pauses, the messages and the findings.
std::string Show(const Session& session, const Fed& fed, const std::vector<std::string>& findings);

// Sessions made, fed and judged.
struct Campaign {
    Tally tally;
    size_t bytes = 0;
    // The first sessions that fall short of the goal, shown; when none
    // does, the first that answer a line never sent.
    std::vector<std::string> shown;

    // What falls short of the goal, and the table of counts.
    std::string Summary() const;
};

// `count` sessions on each device type, of the seeds SessionSeed(seed,
// devt << 32 | 0..), showing up to `shown` of them.
Campaign RunSessions(const SessionMaker& maker, const std::vector<int>& devts, size_t count, uint64_t seed,
                     size_t shown);

}  // namespace fieldbook
