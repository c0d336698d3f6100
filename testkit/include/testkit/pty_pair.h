#pragma once

#include <termios.h>

#include <chrono>
#include <string>
#include <string_view>

#include "taskkit/unique_fd.h"

namespace testkit {

// A pseudo-terminal pair standing in for a serial line: the code under test
// opens slavePath() as it would a serial device, the test drives the master
// side. The pair keeps a slave descriptor of its own, in raw mode, so the
// line stays up while the code under test closes and reopens its end.
class PtyPair {
public:
    PtyPair();  // throws std::system_error when no pair can be had
    PtyPair(const PtyPair&) = delete;
    PtyPair& operator=(const PtyPair&) = delete;

    int master() const { return master_.get(); }
    const std::string& slavePath() const { return slavePath_; }

    // Writes every byte into the line (waits while the slave side is full).
    void Write(std::string_view bytes) const;
    // What the code under test wrote: reads from the master until `count`
    // bytes arrived or the time-out passed.
    std::string Read(size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(5)) const;
    // Hangs the line up, as a far end that goes away.
    void CloseMaster() { master_.Close(); }
    // The terminal settings of the line (shared by every slave descriptor).
    termios SlaveSettings() const;
    // Bytes written into the line that the code under test has not read yet.
    size_t PendingForSlave() const;

private:
    aht::UniqueFd master_;
    aht::UniqueFd slave_;
    std::string slavePath_;
};

}  // namespace testkit
