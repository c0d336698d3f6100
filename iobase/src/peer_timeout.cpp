/*
 * Sets how long a TCP connection may go without an answer from its peer before the kernel gives it
 * up: keepalive probes cover an idle connection, and the user timeout covers sent data that isn't
 * acknowledged.
 */
#include "iobase/peer_timeout.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <algorithm>

namespace {

int SetInt(int fd, int level, int option, int value) { return ::setsockopt(fd, level, option, &value, sizeof value); }

}  // namespace

int SetPeerTimeout(int fd, std::chrono::seconds timeout) {
    const int total = static_cast<int>(std::clamp(timeout, std::chrono::seconds(1), kLongestPeerTimeout).count());
    // A total of 30 gives idle 10, interval 5 and 4 probes: 10 + 4 * 5 = 30. The lower bounds
    // serve short timeouts: below 6, total / 6 is 0 and would be a zero divisor in the next step.
    const int idle = std::max(total / 3, 1);
    const int interval = std::max(total / 6, 1);
    const int probes = std::max((total - idle) / interval, 1);
    constexpr int kMillisPerSecond = 1000;
    const bool set = SetInt(fd, SOL_SOCKET, SO_KEEPALIVE, 1) == 0 && SetInt(fd, IPPROTO_TCP, TCP_KEEPIDLE, idle) == 0 &&
                     SetInt(fd, IPPROTO_TCP, TCP_KEEPINTVL, interval) == 0 &&
                     SetInt(fd, IPPROTO_TCP, TCP_KEEPCNT, probes) == 0 &&
                     SetInt(fd, IPPROTO_TCP, TCP_USER_TIMEOUT, total * kMillisPerSecond) == 0;
    return set ? 0 : -1;
}
