#pragma once

// One end of the web datagram link: a Unix datagram socket bound to its own
// path that sends to, and takes datagrams only from, the other end's path.

#include <sys/socket.h>
#include <sys/un.h>

#include <atomic>
#include <cstddef>

namespace rtkmsg_detail {

class Endpoint {
public:
    Endpoint(const char* ownPath, const char* peerPath);

    // The paths; false when one is null or too long.
    bool SetPaths(const char* ownPath, const char* peerPath);

    // Binds the socket (see rtkmsg_srv_init); the descriptor or -1.
    int Open();
    // Closes and removes the socket file; 0.
    int Close();
    bool IsOpen() const { return fd_ >= 0; }

    // One datagram to the peer path; -1 without a socket.
    int Send(const void* data, size_t length);
    // One datagram from the peer (see rtkmsg_srv_recv); -1 without a socket.
    int Receive(void* buffer, size_t size);

private:
    bool FromPeer(const sockaddr_un& from, socklen_t fromLength, msghdr& message) const;

    std::atomic<int> fd_{-1};
    char own_[sizeof(sockaddr_un::sun_path)] = {};
    char peer_[sizeof(sockaddr_un::sun_path)] = {};
};

Endpoint& ServerEnd();
Endpoint& ClientEnd();

}  // namespace rtkmsg_detail
