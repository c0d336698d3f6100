/*
 * Gives each accepted socket a process-wide serial, shuts it down without closing it, and measures
 * how long its writes have kept timing out.
 */
#include "hb/hb_connection.h"

#include <sys/socket.h>

#include <utility>

namespace vc {

namespace {

uint64_t NextSerial() {
    static std::atomic<uint64_t> last{0};
    return ++last;
}

}  // namespace

CHbConnection::CHbConnection(int fd, std::string host, uint16_t port)
    : serial_(NextSerial()), socket_(fd), host_(std::move(host)), port_(port) {}

void CHbConnection::Shutdown() { shutdown(socket_.get(), SHUT_RDWR); }

bool CHbConnection::WriteTimedOut(int64_t nowMs, int64_t dropAfterMs) {
    // Zero means no time-out is pending, so the first one only starts the clock.
    if (firstWriteTimeoutMs_ == 0) {
        firstWriteTimeoutMs_ = nowMs;
        return false;
    }
    return nowMs - firstWriteTimeoutMs_ > dropAfterMs;
}

}  // namespace vc
