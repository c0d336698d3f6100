/*
 * Gives the field-book channels their timed write and a set of descriptor probes. A timed writer
 * first takes the channel with TakeTurn, bounded by the clock's TurnBy, and then TimedWriteAll
 * alternates waits for room with single write attempts until the buffer is out or GiveUpAt passes.
 * The probes poll with a zero wait or ask the kernel for a count, so they return at once and
 * consume nothing from the stream.
 */
#include "channel_io.h"

#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "fieldbook/hb_types.h"
#include "iobase/base_io.h"
#include "iobase/router.h"
#include "logging/logger_helper.h"

namespace hb_detail {

bool WouldBlock(int error) { return error == EAGAIN || error == EWOULDBLOCK || error == EINTR; }

ssize_t PlainWriteOnce(int fd, const char* data, size_t length) { return ::write(fd, data, length); }

int WaitWritable(int fd, std::chrono::microseconds wait) {
    pollfd watched{fd, POLLOUT, 0};
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(wait);
    // The nanosecond part must stay below one second or ppoll refuses it, hence the split:
    // 1,250,000 us becomes 1 s and 250,000,000 ns.
    const timespec limit{static_cast<time_t>(seconds.count()),
                         static_cast<long>(std::chrono::nanoseconds(wait - seconds).count())};
    return ::ppoll(&watched, 1, &limit, nullptr);
}

size_t ReadRoom(CBaseIo& channel, size_t buffer) {
    CRouter* router = channel.MsgRouter();
    return router != nullptr ? std::min(buffer, router->ReadRoom(channel.GetConnId(), channel.Origin())) : buffer;
}

bool ReadPending(int fd) {
    pollfd watched{fd, POLLIN | POLLRDHUP, 0};
    return ::poll(&watched, 1, 0) > 0 && (watched.revents & (POLLIN | POLLRDHUP | POLLERR | POLLHUP)) != 0;
}

bool HungUp(int fd) {
    // With no event requested, poll still reports errors and hang-ups. A closed descriptor number
    // gives only POLLNVAL, which does not count as hung up here but does in ExceptionPending.
    pollfd watched{fd, 0, 0};
    return ::poll(&watched, 1, 0) > 0 && (watched.revents & (POLLHUP | POLLERR)) != 0;
}

bool SendingEnded(int fd) {
    pollfd watched{fd, POLLRDHUP, 0};
    return ::poll(&watched, 1, 0) > 0 && (watched.revents & POLLRDHUP) != 0;
}

size_t Unread(int fd) {
    int count = 0;
    return ::ioctl(fd, FIONREAD, &count) == 0 && count > 0 ? static_cast<size_t>(count) : 0;
}

bool ExceptionPending(int fd) {
    pollfd watched{fd, POLLPRI, 0};
    return ::poll(&watched, 1, 0) > 0 && (watched.revents & (POLLPRI | POLLERR | POLLHUP | POLLNVAL)) != 0;
}

void WriterTurns::lock() {
    // The mutex guards only the flag and is released during the turn, so waiting writers can time
    // out while another one writes.
    std::unique_lock lock(_mutex);
    _free.wait(lock, [this] { return !_held; });
    _held = true;
}

void WriterTurns::unlock() {
    {
        const std::lock_guard lock(_mutex);
        _held = false;
    }
    _free.notify_one();
}

bool WriterTurns::try_lock_until(TimedWriteClock::Clock::time_point latest) {
    std::unique_lock lock(_mutex);
    // The predicate is tested before the time, so a free channel is taken even when the latest
    // time has passed.
    if (!_free.wait_until(lock, latest, [this] { return !_held; })) {
        return false;
    }
    _held = true;
    return true;
}

std::unique_lock<WriterTurns> TakeTurn(WriterTurns& writers, const TimedWriteClock& clock, CBaseIo& channel) {
    // The returned lock may own nothing, so the caller must test it before writing.
    std::unique_lock turn(writers, clock.TurnBy());
    if (!turn.owns_lock() && channel.OwnLinesLogged()) {
        RTK_LOGE("HbClient[%d] time out: %ld", channel.GetConnId(), static_cast<long>(clock.Timeout().count()));
    }
    return turn;
}

int TimedWriteAll(int fd, const char* data, size_t length, const TimedWriteClock& clock, CBaseIo& channel,
                  const WriteOnce& writeOnce) {
    using Clock = TimedWriteClock::Clock;
    const int connId = channel.GetConnId();
    const bool logged = channel.OwnLinesLogged();
    const auto timeout = clock.Timeout();
    // Fixed once, so progress does not extend it. With a 2 s time-out and the turn gained 3 s
    // after the call, it is min(5 s, 4 s), which leaves 1 s for writing.
    const auto deadline = clock.GiveUpAt();
    size_t written = 0;
    while (written < length) {
        // Clamped because ppoll fails on a negative time, which would be returned as a wait
        // failure instead of a time-out.
        const auto left =
            std::max(std::chrono::microseconds::zero(),
                     std::chrono::duration_cast<std::chrono::microseconds>(deadline - Clock::now()));
        const int ready = WaitWritable(fd, left);
        if (ready < 0 && errno != EINTR) {
            if (logged) {
                RTK_LOGE("HbClient[%d] select error. rval: %d", connId, ready);
            }
            return khb::HB_WRITE_WAIT_FAIL;
        }
        if (ready > 0) {
            const ssize_t n = writeOnce(fd, data + written, length - written);
            if (n > 0) {
                // A short write moves the start forward; a would-block result despite the
                // readiness just goes round the loop again.
                written += static_cast<size_t>(n);
            } else if (n < 0 && !WouldBlock(errno)) {
                if (logged) {
                    RTK_LOGE("HbClient[%d] write fail. errno=%d", connId, errno);
                }
                return khb::HB_WRITE_FAIL;
            }
        }
        // After a time-out a leading part of the buffer may already be sent, and the result does
        // not tell how much.
        if (written < length && (ready == 0 || left == std::chrono::microseconds::zero())) {
            if (logged) {
                RTK_LOGE(ready == 0 && left > std::chrono::microseconds::zero() ? "HbClient[%d] select time out: %ld"
                                                                                : "HbClient[%d] time out: %ld",
                         connId, static_cast<long>(timeout.count()));
            }
            return khb::HB_WRITE_TIMEOUT;
        }
    }
    return khb::HB_WRITE_OK;
}

}  // namespace hb_detail
