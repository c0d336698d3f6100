#pragma once

#include <poll.h>

// Waits until the descriptor reports one of the poll events (POLLIN,
// POLLOUT ...) or the time-out passes: poll's result, above 0 ready, 0 time-out,
// -1 error. Any descriptor number works, unlike select.
int WaitForFd(int fd, short events, unsigned long timeoutUs);
