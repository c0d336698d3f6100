/*
 * Shares one file descriptor between numbered holders, so that a reader or writer whose turn is
 * over leaves the bytes to the next. Give and Stop raise session_, and Read and Write carry the
 * session number they were started for, which makes a late call come back with nothing done. Read
 * waits without the mutex and takes it just for the read itself, while Write keeps it from start
 * to end.
 */
#include "testkit/shared_line.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <thread>

namespace testkit {

namespace {

using Clock = std::chrono::steady_clock;
// How long one wait lasts before the session is looked at again.
constexpr std::chrono::milliseconds kSlice{10};
// How long a write waits for a line nobody reads, and the piece it writes
// at a time.
constexpr std::chrono::milliseconds kWriteWait{200};
constexpr size_t kWritePiece = 256;

}  // namespace

void SharedLine::Give(int holder) {
    const std::lock_guard lock(mutex_);
    holder_ = holder;
    // Raised even when the holder stays the same, which ends the reads under way;
    // Stm32BootSim::Restart relies on that.
    ++session_;
}

void SharedLine::Stop() {
    const std::lock_guard lock(mutex_);
    stopped_ = true;
    ++session_;
}

std::optional<std::string> SharedLine::Read(int holder, uint64_t session, std::chrono::milliseconds timeout,
                                            size_t maxBytes) {
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        if (stopped_ || session_ != session) {
            return std::nullopt;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) {
            return std::string();
        }
        // A 50 ms timeout is waited in about five slices, so a new session is noticed within one
        // of them.
        const auto slice = std::min(left, kSlice);
        // Another holder's bytes would make poll return at once, so a waiting reader sleeps
        // instead.
        if (holder_ != holder) {
            std::this_thread::sleep_for(slice);
            continue;
        }
        pollfd readable{fd_, POLLIN, 0};
        if (::poll(&readable, 1, static_cast<int>(slice.count())) < 1) {
            continue;
        }
        // The line may have changed hands during the poll, so this is checked again before any
        // byte is taken.
        const std::lock_guard lock(mutex_);
        if (!Current(holder, session)) {
            continue;
        }
        char buffer[4096];
        const ssize_t n = ::read(fd_, buffer, std::min(sizeof buffer, maxBytes));
        if (n > 0) {
            return std::string(buffer, static_cast<size_t>(n));
        }
    }
}

bool SharedLine::Write(int holder, uint64_t session, std::string_view bytes) {
    const std::lock_guard lock(mutex_);
    if (!Current(holder, session)) {
        return false;
    }
    const auto deadline = Clock::now() + kWriteWait;
    for (size_t written = 0; written < bytes.size();) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        pollfd writable{fd_, POLLOUT, 0};
        // The 200 ms cover the whole text, not each piece; on false, part of it may have been
        // written.
        if (left.count() <= 0 || ::poll(&writable, 1, static_cast<int>(left.count())) < 1) {
            return false;
        }
        // Small pieces: a blocking write waits until all of it fits.
        const ssize_t n = ::write(fd_, bytes.data() + written, std::min(bytes.size() - written, kWritePiece));
        if (n <= 0) {
            return false;
        }
        written += static_cast<size_t>(n);
    }
    return true;
}

}  // namespace testkit
