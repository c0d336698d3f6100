/*
 * Drives one TCP client channel whose socket may be closed or replaced by one thread while others
 * still work on it. Calls that touch the socket hold an FdUse, which counts them as users under
 * _fdMutex; a socket given up while users remain is shut down at once but closed when the last of
 * them leaves. Open makes the socket, Connect or ConnectNB attaches it to a peer, and EventCB then
 * receives data, completes a pending connect or ends the connection. Connect and disconnect events
 * carry the origin that Open renewed for their socket, so news of an earlier connection can be
 * told apart.
 */
#include "net/tcp_client.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <optional>
#include <utility>

#include "iobase/cmd_msg.h"
#include "iobase/cutil.h"
#include "iobase/fd_wait.h"
#include "iobase/router.h"
#include "iobase/rtk_types.h"
#include "iobase/tcp_address.h"
#include "logging/logger_helper.h"

namespace {

constexpr size_t kReceiveSize = 65536;

// Changes O_NONBLOCK alone and keeps the other status flags; if they cannot be read, nothing is
// set, since -1 would turn on every bit.
void SetNonBlocking(int fd, bool on) {
    const int flags = fcntl(fd, F_GETFL);
    if (flags >= 0) {
        fcntl(fd, F_SETFL, on ? flags | O_NONBLOCK : flags & ~O_NONBLOCK);
    }
}

// A negative length counts as 0; cast directly, -1 would become the largest size_t.
size_t SizeOf(int length) { return static_cast<size_t>(std::max(length, 0)); }

}  // namespace

// One rule for all channels, null while no target is refused. It is atomic because it may be set
// while another thread connects.
std::atomic<CTcpClient::TargetRule> CTcpClient::_refused{nullptr};

void CTcpClient::RefuseTargets(TargetRule refused) { _refused = refused; }

// Scope guard for one use of the socket. While it lives, a close elsewhere cannot free the
// descriptor number, so the number cannot come to mean some other file. A negative fd() means
// there is nothing to use.
class CTcpClient::FdUse {
public:
    // The channel's socket, or within EventCB the one whose event is served
    // (none when the owner has closed or replaced it since).
    enum class Of { kChannel, kServedEvent };
    explicit FdUse(CTcpClient& channel, Of of = Of::kChannel)
        : _channel(channel), _fd(channel.BeginUse(of == Of::kServedEvent)) {}
    ~FdUse() {
        // BeginUse counted nothing when it gave no socket, so there is nothing to take back.
        if (_fd >= 0) {
            _channel.EndUse();
        }
    }
    FdUse(const FdUse&) = delete;
    FdUse& operator=(const FdUse&) = delete;

    int fd() const { return _fd; }

private:
    CTcpClient& _channel;
    const int _fd;
};

CTcpClient::CTcpClient(int connId) : CBaseIo(IO_TYPE_TCP, connId, false), _receive(kReceiveSize) { _path = "tcpcli"; }

CTcpClient::~CTcpClient() {
    RemoveFromIoList();
    Close();
}

// Replaces any socket the channel has, under a single lock so that no use begins between the old
// and the new one. If socket() fails, the channel is left without one.
int CTcpClient::Open() {
    const std::lock_guard lock(_fdMutex);
    CloseLocked();
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        RTK_LOGE("tcp socket failed, errno=%d", errno);
        return -1;
    }
    // Each socket is a connection of its own: the events of the last one
    // must not be taken for the new one's.
    RenewOrigin();
    SetHandle(fd);
    RTK_LOGI("open fd=%d", fd);
    return 0;
}

int CTcpClient::Close() {
    const std::lock_guard lock(_fdMutex);
    return CloseLocked();
}

// The caller holds _fdMutex. Without an open socket this just resets the connect state, so closing
// twice does no harm.
int CTcpClient::CloseLocked() {
    _connected = false;
    // A pending connect ends with its socket; the next one sets the bit again.
    SetAsync(IO_WAIT_WRITE, false);
    if (const int fd = TakeHandle(); fd >= 0) {
        RTK_LOGI("close fd: %d", fd);
        Retire(fd);
    }
    return 0;
}

// Choosing the socket and counting its user happen under one lock; otherwise a close in between
// could free the descriptor just chosen.
int CTcpClient::BeginUse(bool servedEvent) {
    const std::lock_guard lock(_fdMutex);
    const int fd = servedEvent && !ServesCurrentHandle() ? -1 : GetHandle();
    if (fd >= 0) {
        ++_users;
    }
    return fd;
}

// Users are counted for the channel, not for each socket. If A uses fd 7, a reconnect puts fd 8 in
// place and B starts on 8, then A's leaving brings the count from 2 to 1 and fd 7 stays retired
// until B leaves too.
void CTcpClient::EndUse() {
    const std::lock_guard lock(_fdMutex);
    if (--_users == 0) {
        for (const int fd : _retired) {
            ::close(fd);
        }
        _retired.clear();
    }
}

// The caller holds _fdMutex. With users left, the shutdown wakes those blocked on the socket,
// while the number stays taken until EndUse closes it.
void CTcpClient::Retire(int fd) {
    if (_users == 0) {
        ::close(fd);
    } else {
        ::shutdown(fd, SHUT_RDWR);
        _retired.push_back(fd);
    }
}

int CTcpClient::Read(char* buffer, int length) {
    const FdUse use(*this);
    if (use.fd() < 0) {
        return -1;
    }
    return static_cast<int>(::read(use.fd(), buffer, SizeOf(length)));
}

int CTcpClient::Write(const char* data, int length) {
    const FdUse use(*this);
    if (use.fd() < 0) {
        RTK_LOGE("Write failed.");
        return -1;
    }
    // MSG_NOSIGNAL turns a write to a vanished peer into an error return instead of a SIGPIPE,
    // which by default ends the process. The count may be less than length.
    return static_cast<int>(send(use.fd(), data, SizeOf(length), MSG_NOSIGNAL));
}

int CTcpClient::TimedRead(char* buffer, int length, unsigned long timeoutUs) {
    const FdUse use(*this);
    if (use.fd() < 0 || buffer == nullptr || length < 1) {
        return -1;
    }
    const int ready = WaitForFd(use.fd(), POLLIN, timeoutUs);
    // A wait result of 0 or less is passed on as it is, so a 0 can come from the wait as well as
    // from a peer that ended its stream.
    return ready > 0 ? static_cast<int>(::read(use.fd(), buffer, SizeOf(length))) : ready;
}

// The time-out applies to each wait, not to the whole call. The result is the number of bytes the
// socket took: if 600 of 1000 went out before a wait ran out, it is 600. It is -1 when there is no
// socket or nothing to send.
int CTcpClient::TimedWrite(const char* data, int length, unsigned long timeoutUs) {
    int written = 0;
    bool failed = false;
    {
        const FdUse use(*this);
        if (use.fd() < 0 || data == nullptr || length < 1) {
            return -1;
        }
        // Each send takes only what fits, so a peer that stops reading costs
        // one time-out, not a blocked thread.
        while (written < length && WaitForFd(use.fd(), POLLOUT, timeoutUs) > 0) {
            const ssize_t count = send(use.fd(), data + written, SizeOf(length - written), MSG_NOSIGNAL | MSG_DONTWAIT);
            // The room seen by the wait can be gone by the time of the send; that is no failure,
            // so wait again.
            if (count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                continue;
            }
            if (count < 1) {
                failed = true;
                break;
            }
            written += static_cast<int>(count);
        }
    }
    // Done after the block above has ended this call's own use, so the socket need not be retired
    // on its account.
    if (failed) {
        RTK_LOGE("Write failed.");
        Close();
    }
    return written;
}

bool CTcpClient::PreparePeer(const std::string& server, unsigned int port, sockaddr_in& peer) {
    const std::string address = TcpServerAddress(server);
    if (address.empty()) {
        RTK_LOGE("tcp server address empty");
        return false;
    }
    // Loaded once, so the null test and the call see the same rule even if RefuseTargets changes
    // it in between. The rule judges the address the connect will use, not the text handed in.
    if (const TargetRule refused = _refused; refused != nullptr && refused(address, port)) {
        RTK_LOGE("tcp connect to %s:%u refused: a server of this receiver listens there.", address.c_str(), port);
        return false;
    }
    peer = Ipv4SocketAddress(address, static_cast<uint16_t>(port));
    return true;
}

// Gives -2 when no connect was tried, otherwise what connect() returned. A failed attempt leaves
// the socket open.
int CTcpClient::Connect(const std::string& server, unsigned int port) {
    const FdUse use(*this);
    sockaddr_in peer{};
    if (use.fd() < 0 || !PreparePeer(server, port, peer)) {
        return -2;
    }
    const int result = connect(use.fd(), reinterpret_cast<const sockaddr*>(&peer), sizeof peer);
    _connected = result >= 0;
    return result;
}

// Returns 0 when connected at once, -1 while the connect is under way and -2 when it failed. After
// -1 the channel waits for the socket to become writable, and CompleteConnect finishes the work.
int CTcpClient::ConnectNB(const std::string& server, unsigned int port) {
    int error = 0;
    {
        const FdUse use(*this);
        if (use.fd() < 0) {
            RTK_LOGD("tcp connection fd is 0.");
            return -2;
        }
        sockaddr_in peer{};
        if (!PreparePeer(server, port, peer)) {
            return -2;
        }
        _connected = false;
        SetNonBlocking(use.fd(), true);
        if (connect(use.fd(), reinterpret_cast<const sockaddr*>(&peer), sizeof peer) == 0) {
            _connected = true;
            SetNonBlocking(use.fd(), false);
            RTK_LOGI("tcp connect ok");
            return 0;
        }
        // Saved at once, because the later close and log calls may overwrite errno.
        error = errno;
        if (error == EINPROGRESS) {
            SetAsync(IO_WAIT_WRITE, true);
            RTK_LOGI("tcp connecting async");
            return -1;
        }
    }
    Close();
    RTK_LOGE("TCP connect error num : %d", error);
    return -2;
}

int CTcpClient::Bind(const std::string& iface, unsigned short port) {
    const FdUse use(*this);
    if (use.fd() < 0 || iface.empty()) {
        return -1;
    }
    const std::string local = CUtil::IsIPAddress(iface) ? iface : CUtil::GetIfaceAddress(iface.c_str());
    if (local.empty()) {
        return -1;
    }
    return BindIpv4(use.fd(), local, port);
}

// The channel serves one connection after another: an event acts on the
// socket it came from alone, kept open until the service ends, never on the
// one a reconnect put in its place meanwhile.
int CTcpClient::EventCB(IoEvent event) {
    const FdUse served(*this, FdUse::Of::kServedEvent);
    if (served.fd() < 0) {
        return -1;
    }
    switch (event) {
        case IO_EVENT_READ: {
            const int count = static_cast<int>(::read(served.fd(), _receive.data(), _receive.size()));
            // A count of 0 is the peer's end of stream and a negative one an error; both end the
            // connection.
            if (count < 1) {
                RTK_LOGE("Read failed, close.");
                End(served.fd());
                return count;
            }
            if (IsDump()) {
                DumpData(_receive.data(), count);
            }
            Dispatch(_receive.data(), count);
            return count;
        }
        // A pending connect reports its end, good or bad, by making the socket writable.
        case IO_EVENT_WRITE:
            CompleteConnect(served.fd());
            return -1;
        case IO_EVENT_CLOSE:
        case IO_EVENT_EXCEPT:
            RTK_LOGE("Recieve Bad Event %d, close.", event);
            End(served.fd());
            return -1;
        default:
            RTK_LOGE("Recieve Unknown Event %d.", event);
            return -1;
    }
}

void CTcpClient::CompleteConnect(int fd) {
    int error = 0;
    socklen_t length = sizeof error;
    if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0) {
        error = -1;
    }
    uint64_t origin = 0;
    {
        const std::lock_guard lock(_fdMutex);
        if (GetHandle() != fd) {
            return;  // replaced meanwhile: the new socket's connect is its own
        }
        // Taken under the same lock as the check above, so the event posted later names this
        // connection even if the channel is reopened before then.
        origin = Origin();
        SetAsync(IO_WAIT_WRITE, false);
        if (error == 0) {
            SetNonBlocking(fd, false);
            _connected = true;
        }
    }
    if (error != 0) {
        RTK_LOGI("tcp connect failed");
        End(fd);
        return;
    }
    RTK_LOGI("tcp connect ok");
    PostNetEvent(NET_CMD_CONNECTED, origin);
}

std::optional<uint64_t> CTcpClient::OriginOf(int fd) {
    const std::lock_guard lock(_fdMutex);
    return GetHandle() == fd ? std::optional(Origin()) : std::nullopt;
}

// The caller must hold a use of fd: it keeps the number from being reused, so comparing numbers is
// enough to recognise the socket. If the owner has already closed or replaced it, no event is
// posted.
void CTcpClient::End(int fd) {
    const std::optional<uint64_t> origin = OriginOf(fd);
    if (!origin) {
        return;
    }
    PostNetEvent(NET_CMD_DISCONNECTED, *origin);
    const std::lock_guard lock(_fdMutex);
    // Checked again because the lock was not held while posting, and a new socket may have taken
    // the channel meanwhile.
    if (GetHandle() == fd) {
        CloseLocked();
    }
}

void CTcpClient::PostNetEvent(int subId, uint64_t origin) {
    if (CRouter* router = MsgRouter()) {
        auto event = std::make_shared<CCmdMsg>(CMD_NET, subId, nullptr, 0, DEVT_NET, GetConnId());
        event->SetOrigin(origin);
        router->SendCmdNB(std::move(event));
    }
}
