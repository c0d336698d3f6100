#pragma once

#include <sys/types.h>

#include <cstddef>
#include <mutex>

namespace hb_detail {

// How the peer of a connected socket ended the connection, as the reads
// and writes of several threads meet it.
//
// The kernel hands a reset (ECONNRESET), or another failure of the
// connection, to one call only: every recv after it finds a plain end of
// stream and every send EPIPE, as after the peer's orderly close (FIN). And
// when the peer has closed in order and a line is written after it, the
// peer's kernel answers with a reset that a send meets as EPIPE. So the
// calls go through here, one at a time, and what the first of them met is
// kept: after a failure, an end of stream is that failure; an end of stream,
// or EPIPE once the peer has ended its sending, is the peer's close.
class PeerEnd {
public:
    enum class Seen {
        kNothing,  // no call met an end yet
        kClosed,   // the peer closed in order (FIN), whatever came after
        kReset,    // the peer reset the connection (ECONNRESET) first
        kFailed,   // another failure came first (time-out, unreachable ...)
    };

    // One recv without waiting. An end of stream after a failure another
    // call met is that failure: -1 with its errno.
    ssize_t Receive(int fd, char* buffer, size_t length);
    // One send without waiting and without SIGPIPE.
    ssize_t Send(int fd, const char* data, size_t length);
    Seen What() const;

private:
    void NoteFailure(int error);

    mutable std::mutex _lock;  // one call at a time, so its outcome is known to the next
    Seen _seen = Seen::kNothing;
    int _failure = 0;  // errno of the failure that came first
};

}  // namespace hb_detail
