#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

// Frame candidates still short when a field book's link went quiet. An app
// relaying a stream from a phone writes what it reads, and a retransmission
// on a cellular link can leave seconds inside a frame; an app that polls
// meanwhile writes its line in that pause. Such a candidate is kept here
// with the input from its lead byte on, until its check tells: the frame
// whole, its bytes contiguous, or with the app's lines written in one of
// its pauses taken out (whole typed lines right in front of the pause or
// right behind it); failed, or let go. A few are kept, the latest; the
// parser keeps one that lies within a kept one's claimed bytes only where
// there is room.
// Each costs the bytes it is given and a bounded number of checks; the work
// beyond taking the input in (a kept frame's copy of it, finding the app's
// lines around its pauses, its checks) is paid from a budget that each
// input byte fed fills, so that a stream of false starts and pauses costs a
// bounded number of steps a byte, while an honest link's torn frames never
// spend it. Work the budget cannot pay for waits for the bytes that pay for
// it; a frame or pause it cannot pay to note is not kept.
class TornFrames {
public:
    static constexpr size_t kMost = 4;
    static constexpr size_t kWorkPerByte = 4;
    static constexpr size_t kWorkStart = size_t{8} << 10;
    static constexpr size_t kWorkLimit = size_t{64} << 10;
    // The app's lines a pause may hold: so many bytes in so many pieces.
    static constexpr size_t kMostGapBytes = 2048;
    static constexpr size_t kMostGapPieces = 4;
    // Pauses of a kept frame whose lines may be taken out: the latest.
    static constexpr size_t kMostPauses = 2;

    // Input bytes from `begin` to `end`.
    struct Span {
        uint64_t begin = 0;
        uint64_t end = 0;
        bool Holds(uint64_t at) const { return at >= begin && at < end; }
    };
    struct Whole {
        std::vector<uint8_t> frame;
        Span bytes;  // from its lead byte to its last, the gap included
        Span gap;    // the app's lines taken out; empty for none
        std::vector<uint8_t> gapBytes;
        // The lines in front of this were answered before it was kept.
        uint64_t answeredTo = 0;
    };
    // What the bytes given decided.
    struct Fed {
        std::optional<Whole> whole;
        size_t taken = 0;  // of the bytes given, up to the whole frame's last
        // Kept frames that failed their check, or were let go: their claimed
        // bytes (what came of them, where their header never told).
        std::vector<Span> failed;
    };

    TornFrames();
    ~TornFrames();

    using Clock = std::chrono::steady_clock;
    // Keeps a candidate whose lead byte lies at `begin` in the input, with
    // every input byte from it on, at `now`; what was let go to make room.
    std::optional<Span> Keep(uint64_t begin, const uint8_t* bytes, size_t size, Clock::time_point now, size_t& steps);
    bool Empty() const;
    // Whether a kept frame or a suspect waits for the link's quiet.
    bool Waits() const;
    // A candidate that failed its check where typed text stood in front of
    // its claimed end: the app's line, written as its link paused, maybe,
    // the frame's rest to come. Its input from the lead byte on is followed
    // as long as only the app's text comes; should the link go quiet behind
    // a line end, it is kept from then on (its lines already answered).
    void Suspect(uint64_t begin, const uint8_t* bytes, size_t size, size_t& steps);
    // The input bytes from offset `at` on, given to the suspect as far as
    // it has not had them: it goes where they are not the app's text.
    void FollowSuspect(uint64_t at, const char* data, size_t length, size_t& steps);
    // Whether a candidate beginning at `at` lies within a kept frame's
    // claimed bytes, or the bytes it took past them (its rest, behind the
    // app's lines in its pause, may lie there).
    bool Within(uint64_t at) const;
    // Whether a line beginning at `at` lies within a kept frame's claimed
    // bytes.
    bool WithinClaimed(uint64_t at) const;
    bool HasRoom() const;
    // Whether the budget pays for keeping a candidate of `size` bytes.
    bool AffordsKeeping(size_t size) const;
    // Whether a line beginning at `at` waits for a kept frame's check.
    bool Holds(uint64_t at) const;
    // The input offsets where the kept frames' lengths say they end.
    std::vector<uint64_t> ClaimedEnds() const;
    // The link went quiet at `now`: the next bytes follow a pause. A kept
    // frame whose own bytes came since the last quiet waits for its rest
    // from now.
    void Quiet(Clock::time_point now, size_t& steps);
    // The same, bytes still coming, when a kept frame is due to be let go.
    void Renew(Clock::time_point now);
    // When the frame kept longest was kept.
    std::optional<Clock::time_point> FirstKeptAt() const;
    // Gives every kept frame the next input bytes. A frame made whole is
    // told, and the others are let go (those within it as none). `steps`
    // grows by the bytes given and checked.
    Fed Feed(const char* data, size_t length, size_t& steps);
    // Forgets the kept frames that begin within the span: false starts
    // among a frame's bytes.
    void ForgetWithin(Span span);
    // Lets every kept frame go, or those kept by `keptBy` (their rest did
    // not come in time): what came of each.
    std::vector<Span> LetGo();
    std::vector<Span> LetGoKeptBy(Clock::time_point keptBy);

private:
    class Kept;

    std::vector<Kept> _frames;  // oldest first
    std::ptrdiff_t _work = kWorkStart;  // the budget's steps; below nothing while the last work is paid back
    struct Suspected {
        uint64_t begin = 0;
        std::vector<uint8_t> bytes;
        size_t most = 0;          // the bytes it may grow to
        size_t controlBytes = 0;  // in the line it follows
        bool followed = false;    // there is one
    };
    Suspected _suspect;
};
