/*
 * Runs one IPv4 TCP client socket: open, connect, read, write and close. Open must come first, as
 * the connect calls need a descriptor. A connection is made blocking, with a time limit, or in the
 * background; the last two share StartConnect to begin and CompleteConnect to learn the outcome.
 * In the background case a monitor's write or error event finishes the attempt, and the result
 * goes to the callback. The descriptor is shared by all of these, and -1 means closed.
 */
#include "iobase/tcp_client1.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>

#include "iobase/cutil.h"
#include "iobase/fd_wait.h"
#include "iobase/tcp_address.h"
#include "logging/logger_helper.h"

namespace {

constexpr unsigned long kMicrosPerSecond = 1000000;

}  // namespace

std::shared_ptr<CTcpClient1> CTcpClient1::create() { return std::make_shared<CTcpClient1>(); }

CTcpClient1::~CTcpClient1() { Close(); }

// Gives null when no shared_ptr owns the object, where shared_from_this would throw; ConnectNB
// tests for that.
std::shared_ptr<CTcpClient1> CTcpClient1::getPtr() { return weak_from_this().lock(); }

int CTcpClient1::Open() {
    // Closes any earlier socket first; otherwise its descriptor would be overwritten and leak.
    Close();
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) {
        RTK_LOGE("TcpClient[%s] open error, errno=%d", getName().c_str(), errno);
        return -1;
    }
    RTK_LOGI("TcpClient[%s] open success: %d", getName().c_str(), fd_.load());
    return 0;
}

int CTcpClient1::Close() {
    // Taking the number and leaving -1 is one atomic step, so of two calls at once only one closes
    // it. A second close could hit an unrelated file that had been given the same number.
    const int fd = fd_.exchange(-1);
    if (fd >= 0) {
        close(fd);
        connected_ = false;
        RTK_LOGI("TcpClient[%s] close success", getName().c_str());
    }
    return 0;
}

int CTcpClient1::Read(char* buffer, int length) {
    const int fd = fd_;
    if (fd < 0) {
        RTK_LOGI("TcpClient[%s] read error: fd:%d, len:%d", getName().c_str(), fd, length);
        return -1;
    }
    // A negative length becomes 0, since the cast would otherwise turn it into a huge size.
    const ssize_t count = read(fd, buffer, static_cast<size_t>(std::max(length, 0)));
    if (count < 0) {
        RTK_LOGE("TcpClient[%s] read error: %d - %s", getName().c_str(), errno, std::strerror(errno));
        return -1;
    }
    return static_cast<int>(count);
}

int CTcpClient1::Write(const char* buffer, int length) {
    const int fd = fd_;
    if (fd < 0 || buffer == nullptr || length <= 0) {
        RTK_LOGE("Write failed.");
        return -1;
    }
    // No SIGPIPE when the peer has gone: the error comes back as EPIPE.
    return static_cast<int>(send(fd, buffer, static_cast<size_t>(length), MSG_NOSIGNAL));
}

int CTcpClient1::TimedRead(char* buffer, int length, unsigned long timeoutUs) {
    const int fd = fd_;
    if (fd < 0 || buffer == nullptr || length < 1) {
        return -1;
    }
    const int ready = WaitForFd(fd, POLLIN, timeoutUs);
    // A wait result below 1 is returned as it is. A 0 that comes from read itself means the peer
    // has ended its stream.
    return ready > 0 ? static_cast<int>(read(fd, buffer, static_cast<size_t>(length))) : ready;
}

int CTcpClient1::TimedWrite(const char* buffer, int length, unsigned long timeoutUs) {
    const int fd = fd_;
    if (fd < 0 || buffer == nullptr || length < 1) {
        return -1;
    }
    int written = 0;
    // Sends until all is taken. With 1000 bytes of which 600 go at first, the next round sends 400
    // from offset 600. Each round waits up to the full time-out again, so the call as a whole can
    // last longer than timeoutUs. A wait that fails returns the bytes sent so far, but a send
    // error returns -1 even after a partial write.
    while (written < length) {
        if (WaitForFd(fd, POLLOUT, timeoutUs) < 1) {
            return written;
        }
        const ssize_t count = send(fd, buffer + written, static_cast<size_t>(length - written), MSG_NOSIGNAL);
        if (count < 0) {
            RTK_LOGE("TcpClient[%s] write error: %d - %s", getName().c_str(), errno, std::strerror(errno));
            return -1;
        }
        if (count == 0) {
            return written;
        }
        written += static_cast<int>(count);
    }
    return written;
}

int CTcpClient1::Bind(const std::string& iface, unsigned short port) {
    const int fd = fd_;
    if (fd < 0 || iface.empty()) {
        return -1;
    }
    if (!CUtil::IsIPAddress(iface)) {
        localAddr_ = CUtil::GetIfaceAddress(iface.c_str());
    }
    if (localAddr_.empty()) {
        return -1;
    }
    localPort_ = port;
    return BindIpv4(fd, localAddr_, port);
}

bool CTcpClient1::PreparePeer(const std::string& server, unsigned int port, sockaddr_in& peer) {
    if (fd_ < 0) {
        RTK_LOGE("TcpClient[%s] connection fd is 0.", getName().c_str());
        return false;
    }
    const std::string address = TcpServerAddress(server);
    if (address.empty()) {
        RTK_LOGE("TcpClient[%s] connection saddr empty", getName().c_str());
        return false;
    }
    // Stored only once the address is known, so a failed lookup keeps the previous peer.
    serverAddr_ = address;
    serverPort_ = static_cast<uint16_t>(port);
    peer = Ipv4SocketAddress(serverAddr_, serverPort_);
    return true;
}

TcpConnRet CTcpClient1::Connect(const std::string& server, unsigned int port) {
    sockaddr_in peer{};
    if (!PreparePeer(server, port, peer)) {
        return TCP_CONN_FAILED;
    }
    // Waits as long as the system's own connect does. A failure here leaves the socket open,
    // whereas StartConnect closes it when connect fails at once.
    connected_ = connect(fd_, reinterpret_cast<const sockaddr*>(&peer), sizeof peer) == 0;
    if (!connected_) {
        LogConnectError(server, errno);
        return TCP_CONN_FAILED;
    }
    LogConnected(server);
    return TCP_CONN_SUCCESS;
}

TcpConnRet CTcpClient1::StartConnect(const std::string& server, unsigned int port) {
    sockaddr_in peer{};
    if (!PreparePeer(server, port, peer)) {
        return TCP_CONN_FAILED;
    }
    // Has to precede connect, which would otherwise block instead of returning EINPROGRESS. While
    // the attempt is pending the socket stays non-blocking; CompleteConnect sets it back.
    SetNonBlocking(true);
    if (connect(fd_, reinterpret_cast<const sockaddr*>(&peer), sizeof peer) == 0) {
        connected_ = true;
        SetNonBlocking(false);
        LogConnected(server);
        return TCP_CONN_SUCCESS;
    }
    if (errno == EINPROGRESS) {
        return TCP_CONN_PENDING;
    }
    // Saved before Close, whose own calls may change errno.
    const int error = errno;
    Close();
    LogConnectError(server, error);
    return TCP_CONN_FAILED;
}

TcpConnRet CTcpClient1::Connect(const std::string& server, unsigned int port, long seconds) {
    if (const TcpConnRet started = StartConnect(server, port); started != TCP_CONN_PENDING) {
        return started;
    }
    const unsigned long timeoutUs =
        static_cast<unsigned long>(std::clamp<long>(seconds, 0, INT_MAX)) * kMicrosPerSecond;
    if (WaitForFd(fd_, POLLOUT, timeoutUs) < 1) {
        RTK_LOGE("TcpClient[%s] connect timeout , close", getName().c_str());
        connected_ = false;
        Close();
        return TCP_CONN_FAILED;
    }
    // Writable means only that the attempt has ended, well or badly; CompleteConnect finds out
    // which.
    connected_ = CompleteConnect();
    if (!connected_) {
        return TCP_CONN_FAILED;
    }
    LogConnected(server);
    return TCP_CONN_SUCCESS;
}

TcpConnRet CTcpClient1::ConnectNB(const std::string& server, unsigned int port, CFdMonitor* monitor) {
    // A result known at once is returned here and not sent to the callback; only a pending attempt
    // ends in Notify.
    if (const TcpConnRet started = StartConnect(server, port); started != TCP_CONN_PENDING) {
        return started;
    }
    // The listener is handed over as a shared pointer, so a client on the stack or held by a plain
    // pointer can't be registered.
    const std::shared_ptr<CTcpClient1> self = getPtr();
    if (!self) {
        RTK_LOGE("TcpClient[%s] connect error: must be a shared ptr", getName().c_str());
        return TCP_CONN_FAILED;
    }
    if (monitor == nullptr) {
        RTK_LOGE("TcpClient[%s] connect error: monitor is null", getName().c_str());
        return TCP_CONN_FAILED;
    }
    if (!monitor->addListener(self, EPOLLOUT)) {
        RTK_LOGE("TcpClient[%s] connect error: monitor refused the socket", getName().c_str());
        return TCP_CONN_FAILED;
    }
    RTK_LOGE("TcpClient[%s] connecting: saddr=%s, sprot=%d", getName().c_str(), server.c_str(), serverPort_);
    return TCP_CONN_PENDING;
}

void CTcpClient1::procListenWrite() {
    connected_ = CompleteConnect();
    Notify(connected_ ? TCP_CONN_SUCCESS : TCP_CONN_FAILED);
}

void CTcpClient1::procListenError() {
    RTK_LOGE("TcpClient[%s] listen error: %d, close", getName().c_str(), errno);
    connected_ = false;
    Close();
    // Comes last, so that the callback finds the client already closed and may open it again
    // without that being undone here.
    Notify(TCP_CONN_FAILED);
}

bool CTcpClient1::SetNonBlocking(bool on) {
    const int flags = fcntl(fd_, F_GETFL);
    // Changes just the O_NONBLOCK bit and keeps the other status flags. If they can't be read,
    // nothing is set: -1 used as flags would have every bit on.
    return flags >= 0 && fcntl(fd_, F_SETFL, on ? flags | O_NONBLOCK : flags & ~O_NONBLOCK) == 0;
}

bool CTcpClient1::CompleteConnect() {
    int error = 0;
    socklen_t length = sizeof error;
    // SO_ERROR holds the outcome of a background connect, 0 for success, and reading it clears it.
    // The query itself can fail too, so both are checked.
    const bool queried = getsockopt(fd_, SOL_SOCKET, SO_ERROR, &error, &length) == 0;
    SetNonBlocking(false);
    if (queried && error == 0) {
        return true;
    }
    RTK_LOGE("TcpClient[%s] connect error: %d, close", getName().c_str(), queried ? error : errno);
    Close();
    return false;
}

void CTcpClient1::LogConnected(const std::string& server) const {
    RTK_LOGI("TcpClient[%s] connect success: saddr=%s, sprot=%d", getName().c_str(), server.c_str(), serverPort_);
}

void CTcpClient1::LogConnectError(const std::string& server, int error) const {
    RTK_LOGE("TcpClient[%s] connect error: saddr=%s, sprot=%d, errno=%d", getName().c_str(), server.c_str(),
             serverPort_, error);
}

void CTcpClient1::Notify(TcpConnRet result) {
    // The client doesn't keep the callback alive: if its owner has let go, the result is dropped.
    // The locked pointer holds it for the length of the call.
    if (const std::shared_ptr<ITcpConnectCallback> callback = callback_.lock()) {
        callback->onConnectResult(result);
    }
}
