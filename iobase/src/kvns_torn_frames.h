#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

// Frame candidates still short when a field book's link went quiet. An app
// relaying a stream from a phone writes what it reads, and a retransmission
// on a cellular link can leave seconds inside a frame: such a candidate's
// bytes are read again at once for the lines and frames they may hold, and
// it is kept here, with a copy of its bytes, given the bytes that come next
// as far as it claims, until its check tells: whole, it is the frame whose
// pieces came apart; failed, it goes. A few are kept, the latest; each costs
// the bytes it is given and one check.
class TornFrames {
public:
    static constexpr size_t kMost = 2;

    // A candidate's bytes so far, its lead byte first.
    void Keep(const uint8_t* bytes, size_t size);
    bool Empty() const { return _frames.empty(); }

    // What the bytes given made of the kept candidates: the frame one made
    // whole and how many of the bytes it took; where in the bytes those
    // whose check failed at the length they claimed said they ended.
    struct Fed {
        std::vector<uint8_t> whole;
        size_t taken = 0;
        std::array<size_t, kMost> failedEnds{};
        size_t failed = 0;
    };
    // Gives every kept candidate the next bytes of the stream, as far as it
    // claims, and lets go of those that failed. A candidate made whole is
    // told (the first kept, where two are), and the others are let go: they
    // lay within it. `steps` grows by the bytes given and checked.
    Fed Feed(const char* data, size_t length, size_t& steps);

private:
    enum class Progress { kShort, kWhole, kFailedCheck, kNoFrame };
    // Takes the candidate's next bytes; whether it is whole, failed, or
    // wants more. `taken` counts what it took.
    static Progress Take(std::vector<uint8_t>& bytes, const char* data, size_t length, size_t& taken, size_t& steps);

    std::deque<std::vector<uint8_t>> _frames;  // oldest first
};
