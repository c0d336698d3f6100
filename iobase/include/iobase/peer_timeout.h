#pragma once

#include <chrono>

// A TCP peer that leaves the network without closing (a phone out of Wi-Fi
// range) sends neither FIN nor RST: the kernel would keep its connection
// until it gives up retransmitting, a quarter of an hour or more, and for
// ever while nothing is sent to it. With a peer timeout the kernel ends the
// connection once the peer has been silent that long: keepalive probes go
// out after a third of it without traffic, then every sixth of it, and data
// left unacknowledged for all of it ends the connection (TCP_USER_TIMEOUT).
// A live peer answers the probes and acknowledges what it receives however
// slow its link is; only a peer that takes nothing for the whole time (its
// window shut) is given up too.

inline constexpr std::chrono::seconds kDefaultPeerTimeout{60};
inline constexpr std::chrono::seconds kLongestPeerTimeout{3600};

// Sets the peer timeout, kept within 1 s .. kLongestPeerTimeout, on a TCP
// socket: 0, or -1 with errno when an option is refused.
int SetPeerTimeout(int fd, std::chrono::seconds timeout);
