/*
 * Passes a socket's reads and writes through one lock and remembers the first ending they meet, so
 * that a later call or What can tell a failure from an orderly close. Would-block results change
 * nothing.
 */
#include "peer_end.h"

#include <sys/socket.h>

#include <cerrno>

#include "channel_io.h"

namespace hb_detail {

ssize_t PeerEnd::Receive(int fd, char* buffer, size_t length) {
    const std::lock_guard lock(_lock);
    const ssize_t count = ::recv(fd, buffer, length, MSG_DONTWAIT);
    // Saved at once, as the calls below may change errno before the caller reads it.
    const int error = errno;
    if (count == 0) {
        if (_seen == Seen::kReset || _seen == Seen::kFailed) {
            errno = _failure;
            return -1;
        }
        _seen = Seen::kClosed;
    } else if (count < 0 && !WouldBlock(error)) {
        NoteFailure(error);
    }
    errno = error;
    return count;
}

ssize_t PeerEnd::Send(int fd, const char* data, size_t length) {
    const std::lock_guard lock(_lock);
    const ssize_t count = ::send(fd, data, length, MSG_NOSIGNAL | MSG_DONTWAIT);
    const int error = errno;
    if (count < 0 && error == EPIPE) {
        // A socket whose peer only stopped reading gives EPIPE without
        // the end of its sending.
        if (_seen == Seen::kNothing && SendingEnded(fd)) {
            _seen = Seen::kClosed;
        }
    } else if (count < 0 && !WouldBlock(error)) {
        NoteFailure(error);
    }
    errno = error;
    return count;
}

PeerEnd::Seen PeerEnd::What() const {
    const std::lock_guard lock(_lock);
    return _seen;
}

// Called with _lock held. The first ending stays: a reset met after an orderly close leaves
// kClosed in place.
void PeerEnd::NoteFailure(int error) {
    if (_seen != Seen::kNothing) {
        return;
    }
    _seen = error == ECONNRESET ? Seen::kReset : Seen::kFailed;
    _failure = error;
}

}  // namespace hb_detail
