#include "fieldbook/hb_server.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "channel_io.h"
#include "logging/logger_helper.h"

namespace {

// Accept failures that leave the listener as it was.
bool IsPassing(int error) {
    return error == EAGAIN || error == EWOULDBLOCK || error == EINTR || error == ECONNABORTED || error == EPROTO;
}

bool IsOutOfDescriptors(int error) { return error == EMFILE || error == ENFILE; }

int OpenSpare() { return ::open("/dev/null", O_RDONLY | O_CLOEXEC); }

void CloseIfOpen(int& fd) {
    if (fd >= 0) {
        ::close(fd);
        fd = -1;
    }
}

// Whether an accepted TCP connection comes from the very address it
// reached: the receiver itself, through one of its own links aimed at this
// port. Whatever such a connection sends must not log anyone in.
bool FromItsOwnAddress(int fd) {
    sockaddr_in local{};
    sockaddr_in peer{};
    socklen_t localSize = sizeof local;
    socklen_t peerSize = sizeof peer;
    return ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &localSize) == 0 &&
           ::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peerSize) == 0 && local.sin_family == AF_INET &&
           peer.sin_family == AF_INET && local.sin_addr.s_addr == peer.sin_addr.s_addr;
}

}  // namespace

CHbServer::CHbServer(int ioType, int connId, const LogWords& words) : CBaseIo(ioType, connId, true), _words(words) {}

CHbServer::~CHbServer() { CloseIfOpen(_spareFd); }

void CHbServer::SetHbClientCreateCallbackFunc(ClientCreateCallback callback) {
    const std::lock_guard lock(_stateLock);
    _onClient = std::move(callback);
}

void CHbServer::SetHbServerCloseCallbackFunc(ServerCloseCallback callback) {
    const std::lock_guard lock(_stateLock);
    _onClose = std::move(callback);
}

void CHbServer::SetSsid(const std::string& ssid) {
    const std::lock_guard lock(_stateLock);
    _ssid = ssid;
}

std::string CHbServer::Ssid() const {
    const std::lock_guard lock(_stateLock);
    return _ssid;
}

void CHbServer::StartListening(int fd) {
    {
        const std::lock_guard lock(_listenLock);
        SetHandle(fd);
        if (_spareFd < 0) {
            _spareFd = OpenSpare();
        }
    }
    SetAsync(IO_WAIT_READ, true);
    AddToIoList();
}

int CHbServer::Close() {
    {
        const std::lock_guard lock(_listenLock);
        const int fd = TakeHandle();
        if (fd >= 0) {
            // The event monitor's select keeps a closed listener alive until
            // it returns; sharing the port (SO_REUSEPORT) with a server opened
            // again meanwhile, it would take connections into a queue nobody
            // accepts. Shut down, it stops listening at once.
            ::shutdown(fd, SHUT_RDWR);
            ::close(fd);
        }
        CloseIfOpen(_spareFd);
        RTK_LOGI("HbServer[%d] Close. after close fd: %d", GetConnId(), GetHandle());
    }
    ServerCloseCallback callback;
    {
        const std::lock_guard lock(_stateLock);
        callback = _onClose;
    }
    if (callback) {
        callback();
    }
    return 0;
}

int CHbServer::EventCB(IoEvent event) {
    switch (event) {
        case IO_EVENT_READ:
            Accept();
            break;
        case IO_EVENT_WRITE:
            break;
        case IO_EVENT_EXCEPT:
            if (!hb_detail::ExceptionPending(GetHandle())) {
                RTK_LOGD("%s stale event %d passed over", _words.tag, event);
                break;
            }
            [[fallthrough]];
        case IO_EVENT_CLOSE:
            RTK_LOGE("%s recieve bad event %d, close.", _words.eventPrefix, event);
            Close();
            break;
        default:
            RTK_LOGE("%s recieve unknown event %d.", _words.eventPrefix, event);
            break;
    }
    return -1;
}

void CHbServer::Accept() {
    sockaddr_storage address{};
    socklen_t size = sizeof address;
    int fd = -1;
    int error = 0;
    {
        const std::lock_guard lock(_listenLock);
        const int listener = GetHandle();
        if (listener < 0) {
            return;
        }
        fd = ::accept4(listener, reinterpret_cast<sockaddr*>(&address), &size, SOCK_NONBLOCK | SOCK_CLOEXEC);
        error = errno;
        if (fd < 0 && IsOutOfDescriptors(error)) {
            DropPending(listener);
            return;
        }
    }
    if (fd < 0) {
        if (!IsPassing(error)) {
            RTK_LOGE("%s accept failed, %s close.", _words.eventPrefix, _words.link);
            Close();
        }
        return;
    }
    // Not logged: anyone may connect. The client's one line comes at its
    // end, or its login names the peer.
    const std::string peer = PeerName(address);
    if (FromItsOwnAddress(fd)) {
        RTK_LOGE("%s connection from the receiver's own address %s closed.", _words.tag, peer.c_str());
        ::close(fd);
        return;
    }
    ClientCreateCallback callback;
    {
        const std::lock_guard lock(_stateLock);
        callback = _onClient;
    }
    if (callback) {
        callback(khb::HbClientInitData{fd, GetConnId(), GetIoType(), peer});
    } else {
        ::close(fd);
    }
}

void CHbServer::DropPending(int listener) {
    RTK_LOGE("%s out of descriptors, connection dropped", _words.tag);
    CloseIfOpen(_spareFd);
    if (const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC); fd >= 0) {
        ::close(fd);
    }
    _spareFd = OpenSpare();
}
