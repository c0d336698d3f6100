#pragma once

#include <sys/types.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>

class CBaseIo;

// Descriptor work shared by the field-book servers and channels.
namespace hb_detail {

// A field book writes each frame it relays at once: a frame begun that has
// had no byte for this long is none (CBaseIo::EndFramesWhenQuiet). Longer
// than a TCP segment's first retransmission, and than the pauses of the
// cable, which brings the longest RTCM 3 frame in 90 ms at 115200 baud.
inline constexpr std::chrono::milliseconds kFrameQuiet{400};

// Whether a call's errno only says "not now": nothing to read, no room to
// write, or a signal came.
bool WouldBlock(int error);

// One write attempt that never blocks: the bytes taken, or -1 with errno.
using WriteOnce = std::function<ssize_t(int fd, const char* data, size_t length)>;

// write() for descriptors opened non-blocking (serial ports).
ssize_t PlainWriteOnce(int fd, const char* data, size_t length);

// Waits until the descriptor takes bytes: poll's result (0 on time-out).
int WaitWritable(int fd, std::chrono::microseconds wait);

// The time of one timed write, from its call. Its time-out is for a peer
// that takes nothing: it runs from when the writer holds the channel, not
// while it waits for another writer or for a processor. But however many
// writers wait before it, a writer is done within twice its time-out from
// its call, the most a timed write takes alone: the writers of one field
// book that reads nothing do not wait in turn, each a time-out longer than
// the one before.
class TimedWriteClock {
public:
    using Clock = std::chrono::steady_clock;

    explicit TimedWriteClock(std::chrono::microseconds timeout)
        : _timeout(timeout), _latest(Clock::now() + 2 * timeout) {}

    std::chrono::microseconds Timeout() const { return _timeout; }
    // By when the writer must hold the channel.
    Clock::time_point TurnBy() const { return _latest; }
    // When the writer that holds the channel now gives up on a peer that
    // takes nothing.
    Clock::time_point GiveUpAt() const { return std::min(Clock::now() + _timeout, _latest); }

private:
    const std::chrono::microseconds _timeout;
    const Clock::time_point _latest;
};

// The writers of a channel, one at a time: a lock whose wait may end at a
// time (std::timed_mutex does so too, but through a call the thread
// sanitizer does not see).
class WriterTurns {
public:
    void lock();
    void unlock();
    bool try_lock_until(TimedWriteClock::Clock::time_point latest);

private:
    std::mutex _mutex;
    std::condition_variable _free;
    bool _held = false;
};

// The turn of a timed writer at its channel, or none when another writer
// held it past the clock's TurnBy: that writer has then timed out, logged
// as the channel's time-out.
std::unique_lock<WriterTurns> TakeTurn(WriterTurns& writers, const TimedWriteClock& clock, CBaseIo& channel);

// Writes the whole buffer, the caller holding the channel: a khb::eWriteRet
// (0, 2, 3 or 4). Past the clock's GiveUpAt, taken now, the descriptor is
// still tried once without a wait. Failures are logged with the channel's
// connection id while the channel logs its own lines.
int TimedWriteAll(int fd, const char* data, size_t length, const TimedWriteClock& clock, CBaseIo& channel,
                  const WriteOnce& writeOnce);

// How many bytes the channel may read now, at most `buffer`: as much as the
// lines they make may still hold of the connection's bound (the router's
// CRouter::ReadRoom), so that the bound holds within a read. 0: none.
size_t ReadRoom(CBaseIo& channel, size_t buffer);

// Whether a read of the descriptor would find something now: bytes, the
// end of the stream or a failure.
bool ReadPending(int fd);

// Whether the connection on the socket is over in both directions as the
// kernel reports it: the peer reset it, or closed it and refused what was
// sent after (a hang-up or an error). Bytes the peer sent before may still
// wait to be read. A peer that only ended its sending (FIN) and still reads
// shows neither.
bool HungUp(int fd);

// Whether the peer has ended its sending (FIN), or the connection is gone:
// what it sent is whole in the socket, still to be read.
bool SendingEnded(int fd);

// The bytes waiting to be read on the descriptor (a socket or a terminal);
// 0 when it cannot tell.
size_t Unread(int fd);

// Whether the descriptor has an exceptional condition now: urgent data, an
// error or a hang-up. The event monitor's select can report one for a
// descriptor number that was closed during its wait and has been reused
// since; such a stale report is not the channel's.
bool ExceptionPending(int fd);

}  // namespace hb_detail
