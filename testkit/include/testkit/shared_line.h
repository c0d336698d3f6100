#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace testkit {

// The master side of a serial line that several simulated devices take
// turns on, as a micro-controller that runs either its application or its
// ROM bootloader: only the device that holds the line reads and writes it.
// Every hand-over starts a new session, so a device notices that what it
// was doing has ended (the line changed hands, or the line stopped) and
// starts afresh when it holds the line again. The descriptor is not owned.
class SharedLine {
public:
    static constexpr int kNobody = 0;

    explicit SharedLine(int fd, int holder = kNobody) : fd_(fd), holder_(holder) {}
    SharedLine(const SharedLine&) = delete;
    SharedLine& operator=(const SharedLine&) = delete;

    // Hands the line over (kNobody: to nobody) and starts a new session.
    void Give(int holder);
    int Holder() const { return holder_; }
    uint64_t Session() const { return session_; }
    // Ends every session for good.
    void Stop();

    // At most maxBytes of what arrived within the time-out for this holder
    // in this session (empty when nothing did); nothing once the session is
    // over. While the holder does not hold the line it only waits.
    std::optional<std::string> Read(int holder, uint64_t session, std::chrono::milliseconds timeout,
                                    size_t maxBytes = 4096);
    // Writes when the holder holds the line in this session; false
    // otherwise (the bytes are lost, as from a device held in reset). What
    // the line does not take within a short wait is lost too, as on a
    // serial line nobody reads.
    bool Write(int holder, uint64_t session, std::string_view bytes);

private:
    bool Current(int holder, uint64_t session) const { return !stopped_ && holder_ == holder && session_ == session; }

    const int fd_;
    mutable std::mutex mutex_;  // a hand-over never falls between a check and a read or write
    std::atomic<int> holder_;
    std::atomic<uint64_t> session_{1};
    std::atomic<bool> stopped_{false};
};

}  // namespace testkit
