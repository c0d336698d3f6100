/*
 * Waits for one descriptor with a timeout in microseconds; ppoll's result comes back as is:
 * positive when ready, 0 on timeout, -1 on error.
 */
#include "iobase/fd_wait.h"

int WaitForFd(int fd, short events, unsigned long timeoutUs) {
    constexpr unsigned long kMicrosPerSecond = 1000000;
    pollfd watched{fd, events, 0};
    const timespec timeout{static_cast<time_t>(timeoutUs / kMicrosPerSecond),
                           static_cast<long>(timeoutUs % kMicrosPerSecond) * 1000};
    return ppoll(&watched, 1, &timeout, nullptr);
}
