#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <utility>

#include "hb/hb_recv_sm.h"

namespace vc {

// One accepted connection of the vision link: its descriptor, the peer it
// came from, its frame reassembly, and whether its own lines are logged.
// The link is anyone's until a connection sends INIT, the request that
// makes it the field book's link: before that, what the connection causes
// is not logged but for one short line at its end; from then on its lines
// are logged.
class CHbConnection {
public:
    CHbConnection(int fd, std::string host, uint16_t port) : fd_(fd), host_(std::move(host)), port_(port) {}

    int Fd() const { return fd_; }
    const std::string& Host() const { return host_; }
    uint16_t Port() const { return port_; }
    // "host:port".
    std::string Peer() const { return host_ + ":" + std::to_string(port_); }
    CHbRecvSm& Frames() { return frames_; }

    bool LinesLogged() const { return linesLogged_; }
    // Its INIT came; true the first time.
    bool StartLoggingLines() { return !linesLogged_.exchange(true); }

private:
    const int fd_;
    const std::string host_;
    const uint16_t port_;
    CHbRecvSm frames_;
    // Set on the listener thread, read on the send thread too.
    std::atomic<bool> linesLogged_{false};
};

}  // namespace vc
