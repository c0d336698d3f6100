/*
 * Carries datagrams between two processes over a pair of Unix socket paths, where each end's own
 * path is the other's peer path. Open binds a new socket and publishes it in the atomic fd_, which
 * Send and Receive read once per call and Close takes back. Receive hands out a datagram when
 * FromPeer accepts both the sender's path and its user id. The paths are plain arrays without a
 * lock, so SetPaths belongs before Open and before other threads use the end.
 */
#include "rtkmsg_endpoint.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string_view>

#include "web/dbglog.h"
#include "web/rtkmsg.h"

namespace rtkmsg_detail {

namespace {

constexpr unsigned kFailureLevel = 4;
constexpr char kDefaultServerPath[] = "/tmp/rtkunsrv";
constexpr char kDefaultClientPath[] = "/tmp/rtkuncli";

// The strict comparison keeps one byte for the terminating zero: with Linux's 108-byte sun_path
// the longest accepted path has 107 characters.
bool FitsSocketPath(const char* path) { return path && *path && std::strlen(path) < sizeof(sockaddr_un::sun_path); }

// Only a socket is ever removed from a socket path: a file of another kind
// found there belongs to someone else.
void RemoveSocketFile(const char* path) {
    struct stat st {};
    // lstat judges a symbolic link itself, so a link that points to a socket is left in place.
    if (lstat(path, &st) == 0 && S_ISSOCK(st.st_mode)) {
        unlink(path);
    }
}

sockaddr_un AddressOf(const char* path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path);
    return address;
}

bool Configure(int fd) {
    // The one-second limit makes a quiet recvmsg fail instead of blocking for good. SO_PASSCRED
    // has the kernel attach the sender's credentials, without which FromPeer would reject every
    // datagram.
    const timeval timeout{1, 0};
    const int on = 1;
    return setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout) == 0 &&
           setsockopt(fd, SOL_SOCKET, SO_PASSCRED, &on, sizeof on) == 0;
}

// The result points into the message's control buffer, so it must not outlive that buffer.
const ucred* SenderCredentials(msghdr& message) {
    for (cmsghdr* c = CMSG_FIRSTHDR(&message); c; c = CMSG_NXTHDR(&message, c)) {
        if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_CREDENTIALS && c->cmsg_len >= CMSG_LEN(sizeof(ucred))) {
            return reinterpret_cast<const ucred*>(CMSG_DATA(c));
        }
    }
    return nullptr;
}

}  // namespace

Endpoint::Endpoint(const char* ownPath, const char* peerPath) { SetPaths(ownPath, peerPath); }

bool Endpoint::SetPaths(const char* ownPath, const char* peerPath) {
    // Both paths are checked before either is copied, so a refused call leaves the old pair
    // unchanged.
    if (!FitsSocketPath(ownPath) || !FitsSocketPath(peerPath)) {
        return false;
    }
    std::snprintf(own_, sizeof own_, "%s", ownPath);
    std::snprintf(peer_, sizeof peer_, "%s", peerPath);
    return true;
}

int Endpoint::Open() {
    const int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return -1;
    }
    // bind fails with EADDRINUSE when the path already exists, even if the process that made it is
    // gone.
    RemoveSocketFile(own_);
    const sockaddr_un address = AddressOf(own_);
    if (bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 || !Configure(fd)) {
        dbgPrint(kFailureLevel, nullptr, "rtkmsg: bind %s failed: %s.", own_, std::strerror(errno));
        close(fd);
        // A failed reopening also gives up the previous socket, so IsOpen is false afterwards.
        if (const int old = fd_.exchange(-1); old >= 0) {
            close(old);
        }
        return -1;
    }
    if (const int old = fd_.exchange(fd); old >= 0) {
        close(old);
    }
    return fd;
}

int Endpoint::Close() {
    if (const int fd = fd_.exchange(-1); fd >= 0) {
        close(fd);
    }
    RemoveSocketFile(own_);
    return 0;
}

int Endpoint::Send(const void* data, size_t length) {
    const int fd = fd_;
    if (fd < 0) {
        return -1;
    }
    const sockaddr_un address = AddressOf(peer_);
    return static_cast<int>(sendto(fd, data, length, 0, reinterpret_cast<const sockaddr*>(&address), sizeof address));
}

int Endpoint::Receive(void* buffer, size_t size) {
    const int fd = fd_;
    if (fd < 0) {
        return -1;
    }
    // After a foreign datagram only what is already queued is taken, so
    // that strangers cannot hold the reader for a time-out each.
    int flags = 0;
    for (;;) {
        // The structures are rebuilt for each attempt because recvmsg overwrites the name and
        // control lengths with what it received.
        sockaddr_un from{};
        iovec data{buffer, size};
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(ucred))];
        msghdr message{};
        message.msg_name = &from;
        message.msg_namelen = sizeof from;
        message.msg_iov = &data;
        message.msg_iovlen = 1;
        message.msg_control = control;
        message.msg_controllen = sizeof control;
        const ssize_t received = recvmsg(fd, &message, flags);
        if (received < 0) {
            return -1;
        }
        if (FromPeer(from, message.msg_namelen, message)) {
            return static_cast<int>(received);
        }
        dbgPrint(kFailureLevel, nullptr, "rtkmsg: datagram from a stranger dropped.");
        flags = MSG_DONTWAIT;
    }
}

bool Endpoint::FromPeer(const sockaddr_un& from, socklen_t fromLength, msghdr& message) const {
    const size_t pathOffset = offsetof(sockaddr_un, sun_path);
    // A sender that never bound a path reports a length covering just the family field, which
    // gives pathLength 0 and an empty name. strnlen stops at that length because the kernel need
    // not terminate the path.
    const size_t pathLength = fromLength > pathOffset ? fromLength - pathOffset : 0;
    if (std::string_view(from.sun_path, strnlen(from.sun_path, pathLength)) != peer_) {
        return false;
    }
    const ucred* sender = SenderCredentials(message);
    return sender && sender->uid == geteuid();
}

Endpoint& ServerEnd() {
    static Endpoint end(kDefaultServerPath, kDefaultClientPath);
    return end;
}

Endpoint& ClientEnd() {
    static Endpoint end(kDefaultClientPath, kDefaultServerPath);
    return end;
}

}  // namespace rtkmsg_detail
