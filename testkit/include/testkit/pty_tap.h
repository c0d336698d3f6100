#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "testkit/pty_pair.h"

namespace testkit {

// Reads everything the code under test writes into a pseudo-terminal line,
// on a thread of its own, and notes when each chunk arrived: the far end of
// a paced output.
class PtyTap {
public:
    using Clock = std::chrono::steady_clock;
    struct Chunk {
        Clock::time_point at;
        std::string bytes;
    };

    explicit PtyTap(const PtyPair& line);
    ~PtyTap();
    PtyTap(const PtyTap&) = delete;
    PtyTap& operator=(const PtyTap&) = delete;

    std::vector<Chunk> Chunks() const;
    // Chunks that arrived less than `gap` after the one before, merged: one
    // entry per burst of writes (the first chunk's time).
    std::vector<Chunk> Bursts(std::chrono::milliseconds gap = std::chrono::milliseconds(100)) const;
    // Every byte so far, in order.
    std::string Bytes() const;
    // Waits until at least `count` bytes arrived; false when the time-out
    // passes first.
    bool WaitForBytes(size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(5)) const;
    // Waits until `count` bursts are complete (the last one followed by
    // `gap` of quiet); false on time-out.
    bool WaitForBursts(size_t count, std::chrono::milliseconds gap = std::chrono::milliseconds(100),
                       std::chrono::milliseconds timeout = std::chrono::seconds(5)) const;

private:
    void Run();
    size_t SizeLocked() const;

    const int master_;
    std::atomic<bool> running_{true};
    mutable std::mutex mutex_;
    mutable std::condition_variable arrived_;
    std::vector<Chunk> chunks_;
    std::thread thread_;
};

}  // namespace testkit
