/*
 * Records what arrives at the master end of a pseudo-terminal, with the time of arrival. A thread
 * reads the line and appends to chunks_ under mutex_, and the query methods work on copies or wait
 * on arrived_. Bursts are not stored but worked out from the chunks when asked for, so the same
 * recording can be split with different gaps.
 */
#include "testkit/pty_tap.h"

#include <poll.h>
#include <unistd.h>

#include <numeric>

namespace testkit {

namespace {

constexpr int kPollMs = 20;  // how quickly the thread notices the end

// The gap is measured from the previous chunk, not from the start of the burst, and a burst keeps
// the time of its first chunk. With a gap of 20 ms, chunks at 0, 15, 30 and 60 ms make two bursts,
// at 0 and 60.
std::vector<PtyTap::Chunk> MergeBursts(const std::vector<PtyTap::Chunk>& chunks, std::chrono::milliseconds gap) {
    std::vector<PtyTap::Chunk> bursts;
    PtyTap::Clock::time_point last{};
    for (const PtyTap::Chunk& chunk : chunks) {
        if (bursts.empty() || chunk.at - last >= gap) {
            bursts.push_back(chunk);
        } else {
            bursts.back().bytes += chunk.bytes;
        }
        last = chunk.at;
    }
    return bursts;
}

}  // namespace

// The descriptor is borrowed, so the pair must outlive the tap. Reading the pair meanwhile would
// take bytes away from the recording.
PtyTap::PtyTap(const PtyPair& line) : master_(line.master()), thread_([this] { Run(); }) {}

PtyTap::~PtyTap() {
    running_ = false;
    // The thread sees the flag after its current poll, so this takes about kPollMs at most on a
    // quiet line.
    thread_.join();
}

void PtyTap::Run() {
    char buffer[4096];
    while (running_) {
        pollfd readable{master_, POLLIN, 0};
        if (poll(&readable, 1, kPollMs) < 1 || (readable.revents & POLLIN) == 0) {
            continue;
        }
        const ssize_t n = read(master_, buffer, sizeof buffer);
        if (n <= 0) {
            continue;
        }
        const std::lock_guard lock(mutex_);
        chunks_.push_back(Chunk{Clock::now(), std::string(buffer, static_cast<size_t>(n))});
        arrived_.notify_all();
    }
}

std::vector<PtyTap::Chunk> PtyTap::Chunks() const {
    const std::lock_guard lock(mutex_);
    return chunks_;
}

std::vector<PtyTap::Chunk> PtyTap::Bursts(std::chrono::milliseconds gap) const { return MergeBursts(Chunks(), gap); }

std::string PtyTap::Bytes() const {
    std::string bytes;
    for (const Chunk& chunk : Chunks()) {
        bytes += chunk.bytes;
    }
    return bytes;
}

// The caller must hold mutex_. The wait below calls this with the lock taken, where Bytes would
// lock it a second time.
size_t PtyTap::SizeLocked() const {
    return std::accumulate(chunks_.begin(), chunks_.end(), size_t{0},
                           [](size_t sum, const Chunk& chunk) { return sum + chunk.bytes.size(); });
}

bool PtyTap::WaitForBytes(size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    return arrived_.wait_for(lock, timeout, [&] { return SizeLocked() >= count; });
}

bool PtyTap::WaitForBursts(size_t count, std::chrono::milliseconds gap, std::chrono::milliseconds timeout) const {
    const auto deadline = Clock::now() + timeout;
    while (Clock::now() < deadline) {
        const std::vector<Chunk> chunks = Chunks();
        // Also asks for a full gap of silence after the last chunk, as the last burst could
        // otherwise still be growing.
        if (MergeBursts(chunks, gap).size() >= count && (chunks.empty() || Clock::now() - chunks.back().at >= gap)) {
            return true;
        }
        std::this_thread::sleep_for(gap / 4);
    }
    return false;
}

}  // namespace testkit
