#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "hb/hb_recv_sm.h"
#include "logging/unique_fd.h"

namespace vc {

// One accepted connection of the vision link: its socket, the peer it came
// from, its frame reassembly, its write time-outs, and whether its own lines
// are logged. The link is anyone's until a connection sends INIT, the
// request that makes it the field book's link: before that, what the
// connection causes is not logged but for one short line at its end; from
// then on its lines are logged.
//
// What is a connection's own is reached through the connection, never
// through a number another connection can draw: the kernel hands a closed
// descriptor's number to the next socket it makes. So the connection owns
// its socket and closes it only when the last holder (the registry, the
// link, a write or a status in progress) lets it go: while anything of it
// may still be done, its number is nobody else's. Where a number must name
// it (the listener's events), its serial, never given twice, does.
class CHbConnection {
public:
    // Takes the accepted socket over.
    CHbConnection(int fd, std::string host, uint16_t port);
    CHbConnection(const CHbConnection&) = delete;
    CHbConnection& operator=(const CHbConnection&) = delete;

    uint64_t Serial() const { return serial_; }
    int Fd() const { return socket_.get(); }
    const std::string& Host() const { return host_; }
    uint16_t Port() const { return port_; }
    // "host:port".
    std::string Peer() const { return host_ + ":" + std::to_string(port_); }
    CHbRecvSm& Frames() { return frames_; }

    // Ends the connection for its peer and for every thread still using it
    // (their reads and writes fail from now on); the socket closes with
    // the last holder.
    void Shutdown();

    bool LinesLogged() const { return linesLogged_; }
    // Its INIT came; true the first time.
    bool StartLoggingLines() { return !linesLogged_.exchange(true); }

    // Write time-outs, on the send thread alone. A time-out at `nowMs`:
    // true when they have gone on for more than `dropAfterMs` since the
    // first of them, with no write between that succeeded.
    bool WriteTimedOut(int64_t nowMs, int64_t dropAfterMs);
    void WriteSucceeded() { firstWriteTimeoutMs_ = 0; }

private:
    const uint64_t serial_;
    const rx::UniqueFd socket_;
    const std::string host_;
    const uint16_t port_;
    CHbRecvSm frames_;
    // Set on the listener thread, read on the send thread too.
    std::atomic<bool> linesLogged_{false};
    int64_t firstWriteTimeoutMs_ = 0;
};

}  // namespace vc
