/*
 * Runs one epoll loop that owns the listening socket and reads the connections accepted from it.
 * HandleTask installs the close callback, stays in StartEpollListen until running_ turns false,
 * then takes the callback out again. In the loop an event's 64-bit key leads either to Accept or,
 * through the transfer helper's lookup, to a connection that is read or ended. Received bytes go
 * to CheckReceiveData, and endings go through RemoveFdListen, which unregisters the descriptor
 * before telling the helper. The loop and the close callback share epollFd_, which is -1 while no
 * epoll instance is in use.
 */
#include "hb/task_wifi_listen.h"

#include <arpa/inet.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/vc_common.h"
#include "common/vc_log.h"

namespace vc {

namespace {

// Limits one wait, not the number of connections: with level-triggered events, what does not fit
// is reported by the next wait.
constexpr int kMaxEvents = 1024;
constexpr int kBacklog = 20;
// The listening socket's event key; connection serials start at 1.
constexpr uint64_t kListenKey = 0;

}  // namespace

CTaskWifiListen::CTaskWifiListen(CVcTaskInterface* tasks, const std::shared_ptr<CCameraModel>& model, VcLinkTimes times)
    : transfer_(std::make_shared<CHbTransferHelper>(tasks, model, times)) {}

// Virtual calls made here resolve to this class's own versions, and transfer_ is still alive
// because members are destroyed after the body.
CTaskWifiListen::~CTaskWifiListen() {
    Stop();
    StopTask();
}

// The 0 says nothing about the socket: it is opened later, in HandleTask, and BoundPort() stays 0
// until that has succeeded once.
int CTaskWifiListen::Start() {
    CCameraTaskBase::Start("EpollListen");
    transfer_->Start();
    return 0;
}

void CTaskWifiListen::Stop() {
    transfer_->Stop();
    CCameraTaskBase::Stop();
}

void CTaskWifiListen::StopTask() {
    transfer_->StopTask();
    CCameraTaskBase::StopTask();
}

void CTaskWifiListen::HandleTask() {
    RunTask("EpollListen");
    transfer_->SetHbClientCloseCallbackFunc([this](const CHbConnection& connection) { DelFdListen(connection); });
    StartEpollListen();
    // The lambda holds `this`, while the helper is shared through GetHbTransferPtr and can outlive
    // the task, so the callback must not stay behind.
    transfer_->SetHbClientCloseCallbackFunc(nullptr);
    QuitTask();
}

sockaddr_in CTaskWifiListen::ListenAddress() {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    address.sin_port = htons(kDefaultPort);
    const char* text = std::getenv("VC_LINK_LISTEN");
    if (text == nullptr) {
        return address;
    }
    const std::string value(text);
    const size_t colon = value.rfind(':');
    const std::optional<int> port = colon == std::string::npos ? std::nullopt : CVcCommon::ParseInt(text + colon + 1);
    in_addr host{};
    // Port 0 passes and leaves the choice to the kernel. A missing host, as in ":9000", is refused
    // because inet_pton does not accept empty text.
    if (!port || *port < 0 || *port > 65535 || inet_pton(AF_INET, value.substr(0, colon).c_str(), &host) != 1) {
        VC_LOGW("VC_LINK_LISTEN \"%s\" is not addr:port, listening on 0.0.0.0:%d", text, kDefaultPort);
        return address;
    }
    address.sin_addr = host;
    address.sin_port = htons(static_cast<uint16_t>(*port));
    return address;
}

// SO_REUSEADDR lets a restarted process bind while old connections are still in TIME_WAIT;
// SO_REUSEPORT lets sockets that all set it share the port. The second call is made only if the
// first succeeded.
bool CTaskWifiListen::SetSocketOpt(int fd) {
    const int on = 1;
    return setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) == 0 &&
           setsockopt(fd, SOL_SOCKET, SO_REUSEPORT, &on, sizeof on) == 0;
}

int CTaskWifiListen::OpenListenSocket() {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        VC_LOGE("socket error: %s", std::strerror(errno));
        return -1;
    }
    if (!SetSocketOpt(fd)) {
        VC_LOGE("setsockopt error: %s", std::strerror(errno));
        close(fd);
        return -1;
    }
    sockaddr_in address = ListenAddress();
    char host[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &address.sin_addr, host, sizeof host);
    const int bound = bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    VC_LOGI("Bind to %s:%d %d \n", host, ntohs(address.sin_port), bound);
    if (bound != 0 || listen(fd, kBacklog) != 0) {
        VC_LOGE("listen error: %s", std::strerror(errno));
        close(fd);
        return -1;
    }
    // Reads the address back because a configured port of 0 is replaced by a real one during bind,
    // and BoundPort() has to report that one.
    socklen_t length = sizeof address;
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    boundPort_ = ntohs(address.sin_port);
    return fd;
}

void CTaskWifiListen::StartEpollListen() {
    const int listenFd = OpenListenSocket();
    if (listenFd < 0) {
        return;
    }
    const int epollFd = epoll_create1(EPOLL_CLOEXEC);
    if (epollFd < 0) {
        VC_LOGE("epoll_create fail.");
        close(listenFd);
        return;
    }
    epollFd_ = epollFd;
    epoll_event listenEvent{};
    listenEvent.events = EPOLLIN;
    listenEvent.data.u64 = kListenKey;
    if (epoll_ctl(epollFd, EPOLL_CTL_ADD, listenFd, &listenEvent) != 0) {
        VC_LOGE("epoll_ctl_add listenfd error.");
    }
    // Allocated once per run and reused by each read, since connections are read one after another
    // on this thread.
    readBuffer_.assign(kReadSize, 0);
    epoll_event events[kMaxEvents];
    // Bounds how long an idle loop takes to notice that running_ has changed and to reach
    // CheckFdStatus again.
    const int waitMs = static_cast<int>(transfer_->Times().epollWait.count());
    while (running_) {
        const int count = epoll_wait(epollFd, events, kMaxEvents, waitMs);
        // A signal that interrupts the wait is no error. In both cases count is -1, so the loop
        // over the events does nothing and the supervision below still runs.
        if (count < 0 && errno != EINTR) {
            VC_LOGE("epoll_wait error: %d_%s", errno, std::strerror(errno));
        }
        for (int i = 0; i < count; ++i) {
            if (events[i].data.u64 == kListenKey) {
                Accept(listenFd);
                continue;
            }
            const CHbTransferHelper::ConnectionPtr connection = transfer_->GetSockRecvSm(events[i].data.u64);
            if (!connection) {
                continue;  // removed since the wait
            }
            // epoll reports HUP and ERR although only EPOLLIN was asked for. One event leads to
            // one action, with HUP ahead of ERR and both ahead of reading.
            if ((events[i].events & EPOLLHUP) != 0) {
                OnEndEvent(connection, "hup");
            } else if ((events[i].events & EPOLLERR) != 0) {
                OnEndEvent(connection, "err");
            } else if ((events[i].events & EPOLLIN) != 0) {
                ReadConnection(connection);
            }
        }
        transfer_->CheckFdStatus();
        sched_yield();
    }
    // Reset before the descriptors are closed, as the close callback is still installed here: a
    // later DelFdListen then fails on -1 instead of acting on a number that may already belong to
    // something else.
    epollFd_ = -1;
    close(listenFd);
    close(epollFd);
    VC_LOGI("HbCommand network thread Quited.");
}

// A failed accept is anyone's doing: its line passes the link's budget.
void CTaskWifiListen::Accept(int listenFd) {
    sockaddr_in peer{};
    socklen_t length = sizeof peer;
    // One accept per event is enough: the listening socket is level-triggered, so connections
    // still queued make the next wait return at once.
    const int fd = accept4(listenFd, reinterpret_cast<sockaddr*>(&peer), &length, SOCK_CLOEXEC);
    if (fd < 0) {
        if (transfer_->OutsiderLines().Admit()) {
            VC_LOGE("accept error: %s", std::strerror(errno));
        }
        return;
    }
    char host[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &peer.sin_addr, host, sizeof host);
    AddFdListen(fd, host, ntohs(peer.sin_port));
}

void CTaskWifiListen::OnEndEvent(const CHbTransferHelper::ConnectionPtr& connection, const char* event) {
    if (connection->LinesLogged()) {
        VC_LOGE("receive %s event, client[%d] closed", event, connection->Fd());
    }
    // The reason reads "hup event" or "err event".
    RemoveFdListen(connection, std::string(event) + " event");
}

void CTaskWifiListen::ReadConnection(const CHbTransferHelper::ConnectionPtr& connection) {
    const int fd = connection->Fd();
    // Takes at most kReadSize bytes per event. Anything left in the socket raises EPOLLIN again,
    // so one busy connection cannot hold the loop in a read cycle.
    const ssize_t got = read(fd, readBuffer_.data(), readBuffer_.size());
    if (got < 0 && (errno == EAGAIN || errno == EINTR)) {
        return;
    }
    if (got < 0) {
        // Saved first, because the logging calls in between may change errno.
        const int error = errno;
        if (connection->LinesLogged()) {
            VC_LOGE("client[%d] read error: errno=%d_%s", fd, error, std::strerror(error));
        }
        RemoveFdListen(connection, "read error: errno=" + std::to_string(error));
        return;
    }
    // A read of 0 bytes is the orderly end of the stream, not an error.
    if (got == 0) {
        RemoveFdListen(connection, "by its peer");
        return;
    }
    if (connection->LinesLogged()) {
        VC_LOGI("client[%d] Recv %ld bytes", fd, static_cast<long>(got));
    }
    // The received data can make another connection the current one, which shows only by comparing
    // before and after. If client 12 was current and the data of client 15 makes 15 current,
    // client 12 is removed below. With no current connection before, there is nothing to replace.
    const CHbTransferHelper::ConnectionPtr before = transfer_->CurrentConnection();
    if (transfer_->CheckReceiveData(readBuffer_.data(), static_cast<size_t>(got), connection) == 2) {
        RemoveFdListen(connection, "frame length over the limit");
    }
    const CHbTransferHelper::ConnectionPtr after = transfer_->CurrentConnection();
    if (before && before != after) {
        VC_LOGI("client[%d] kikt by client[%d]", before->Fd(), after ? after->Fd() : -1);
        RemoveFdListen(before, "replaced");
    }
}

void CTaskWifiListen::AddFdListen(int fd, const std::string& host, uint16_t port) {
    const CHbTransferHelper::ConnectionPtr connection = transfer_->AddSockRecvSm(fd, host, port);
    if (!connection) {
        return;
    }
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.u64 = connection->Serial();
    // Goes straight to the helper rather than through RemoveFdListen: the descriptor was not
    // registered, so there is nothing to take out of epoll.
    if (epoll_ctl(epollFd_, EPOLL_CTL_ADD, fd, &event) != 0) {
        transfer_->TransferLinkErrorHandler(1, connection, std::string("epoll_ctl_add error: ") + std::strerror(errno));
    }
}

void CTaskWifiListen::DelFdListen(const CHbConnection& connection) {
    const int fd = connection.Fd();
    if (connection.LinesLogged()) {
        VC_LOGD("del fd listen: %d", fd);
    }
    // Works only while the descriptor is open and registered; otherwise the call fails, which is
    // at most logged.
    if (epoll_ctl(epollFd_, EPOLL_CTL_DEL, fd, nullptr) != 0 && connection.LinesLogged()) {
        VC_LOGE("socket[%d] epoll_ctl_del error: %s", fd, std::strerror(errno));
    }
}

void CTaskWifiListen::RemoveFdListen(const CHbTransferHelper::ConnectionPtr& connection, std::string_view why) {
    if (connection->LinesLogged()) {
        VC_LOGD("remove fd listen: %d", connection->Fd());
    }
    // Unregistering comes first: once a descriptor is closed, its number can be given to a new
    // connection, and a late delete would stop watching that one.
    DelFdListen(*connection);
    transfer_->TransferLinkErrorHandler(1, connection, why);
}

}  // namespace vc
