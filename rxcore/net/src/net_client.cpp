/*
 * Serves one TCP connection of a server. A read event makes EventCB receive a block, and Dispatch
 * passes it to the router as parsed messages, raw data or text requests. _handlerMutex covers the
 * handling of an event and the link to the server, _ioMutex each use of the socket and its
 * closing. Where both are needed, _handlerMutex comes first. Write takes only _ioMutex, so an
 * answer can be sent while an event is still being handled. Until SetAuth(true) the connection
 * reads at a shared pace and keeps its own log lines off.
 */
#include "net/net_client.h"

#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <string>
#include <thread>

#include "config/disk_manager.h"
#include "iobase/cmd_msg.h"
#include "iobase/cutil.h"
#include "iobase/data_msg.h"
#include "iobase/parser.h"
#include "iobase/router.h"
#include "iobase/rtk_types.h"
#include "iobase/text_msg.h"
#include "logging/logger_helper.h"
#include "net/net_server.h"

namespace {

constexpr size_t kReadBufferSize = 65536;
// A full socket: at most five pauses of 5 ms (six attempts) per write.
constexpr int kFullSocketPauses = 5;
constexpr auto kFullSocketPause = std::chrono::milliseconds(5);
constexpr int kDumpDirMode = 0776;

bool NothingWaiting(int error) { return error == EAGAIN || error == EWOULDBLOCK; }

}  // namespace

// Takes over the descriptor, which the destructor closes. A null ip is kept as an empty text.
CNetClient::CNetClient(CNetServer* server, const char* ip, unsigned short port, int fd, int id)
    : CBaseIo(IO_TYPE_TCP, id, true), _server(server), _ip(ip != nullptr ? ip : ""), _peerPort(port) {
    SetOwnLinesLogged(false);  // until it logs in
    PaceReading(CReadPool::NotLoggedIn());
    SetHandle(fd);
}

CNetClient::~CNetClient() { Close(); }

int CNetClient::Close() {
    const std::lock_guard lock(_ioMutex);
    return CloseLocked();
}

// The caller holds _ioMutex. Without it the descriptor could be closed, and its number given to
// another connection, while a send or recv still uses it.
int CNetClient::CloseLocked() {
    _authed = false;
    if (const int fd = TakeHandle(); fd >= 0) {
        if (OwnLinesLogged()) {
            RTK_LOGI("close fd: %d", fd);
        }
        ::close(fd);
    }
    return 0;
}

// Fails like recv itself, with -1 and errno set, also for bad arguments and a closed connection,
// so callers can judge each failure by errno. 0 means that the peer closed.
int CNetClient::Receive(char* buffer, int length) {
    if (buffer == nullptr || length < 1) {
        errno = EINVAL;
        return -1;
    }
    const std::lock_guard lock(_ioMutex);
    const int fd = GetHandle();
    if (fd < 0) {
        errno = EBADF;
        return -1;
    }
    ssize_t count = 0;
    do {
        count = ::recv(fd, buffer, static_cast<size_t>(length), 0);
    } while (count < 0 && errno == EINTR);
    return static_cast<int>(count);
}

// An empty socket gives -1 and keeps the connection; any other receive error drops it. A return of
// 0 is left to the caller.
int CNetClient::Read(char* buffer, int length) {
    if (buffer == nullptr || length < 1 || GetHandle() < 0) {
        return -1;
    }
    const int count = Receive(buffer, length);
    if (count < 0 && !NothingWaiting(errno)) {
        // Saved at once, since logging and locking may change errno.
        const int error = errno;
        if (OwnLinesLogged()) {
            RTK_LOGE("network Read failed with errno: %d, close.", error);
        }
        // Receive has released _ioMutex by now, which keeps the order of the two locks the same as
        // in EventCB.
        const std::lock_guard lock(_handlerMutex);
        DropThroughServer("read failed: " + std::to_string(error));
    }
    return count;
}

// Sends everything or returns -1; no partial count reaches the caller.
int CNetClient::Write(const char* data, int length) {
    if (data == nullptr || length < 1) {
        return -1;
    }
    const std::lock_guard lock(_ioMutex);
    const int fd = GetHandle();
    if (fd < 0) {
        return -1;
    }
    int written = 0;
    int pauses = 0;
    while (written < length) {
        // MSG_NOSIGNAL turns a connection closed by the peer into an EPIPE error instead of a
        // SIGPIPE, which would end the process by default.
        const ssize_t count = ::send(fd, data + written, static_cast<size_t>(length - written), MSG_NOSIGNAL);
        if (count > 0) {
            written += static_cast<int>(count);
        } else if (count < 0 && errno == EINTR) {
            continue;
        } else if (count < 0 && NothingWaiting(errno) && pauses < kFullSocketPauses) {
            // Counted over the whole call and not reset by progress, so a slow peer can hold the
            // caller for about 25 ms of pauses in total.
            ++pauses;
            std::this_thread::sleep_for(kFullSocketPause);
        } else {
            const int error = count < 0 ? errno : EPIPE;
            if (OwnLinesLogged()) {
                RTK_LOGE("network Write failed with errno %d, close", error);
            }
            // Part of the data may be out already, so a later write would continue in the middle
            // of a message. _ioMutex is held here, hence CloseLocked and not Close.
            CloseLocked();
            // Restores the cause of the failure, which logging and closing may have overwritten.
            errno = error;
            return -1;
        }
    }
    return written;
}

int CNetClient::EventCB(IoEvent event) {
    const std::lock_guard lock(_handlerMutex);
    const int id = GetConnId();
    switch (event) {
        case IO_EVENT_READ: {
            if (GetHandle() < 0) {
                return -1;
            }
            // One buffer on the monitor thread serves every client.
            thread_local std::array<char, kReadBufferSize> buffer;
            // Before it logs in, no more than its pace allows: nothing, when
            // the connections paced with it spent the pool since the monitor
            // took it.
            const size_t room = PacedRoom(buffer.size());
            // The data stays in the socket and can be read on a later event, so the connection is
            // kept.
            if (room == 0) {
                return 0;
            }
            const int count = Receive(buffer.data(), static_cast<int>(room));
            if (count < 0 && NothingWaiting(errno)) {
                return -1;  // a stale readiness: the descriptor was reused
            }
            if (count < 1) {
                // The text is built before anything is logged, while errno still belongs to the
                // receive.
                const std::string why =
                    count == 0 ? std::string("closed by its peer") : "read failed: " + std::to_string(errno);
                if (OwnLinesLogged()) {
                    RTK_LOGI("network[%d] close.", id);
                }
                DropThroughServer(why);
                return count;
            }
            CountRead(static_cast<size_t>(count));
            Dispatch(buffer.data(), count);
            if (IsDump()) {
                DumpData(buffer.data(), count);
            }
            return count;
        }
        case IO_EVENT_CLOSE:
        case IO_EVENT_EXCEPT:
            if (OwnLinesLogged()) {
                RTK_LOGE("netclient[%d] recieve bad event %d, close.", id, event);
            }
            DropThroughServer("bad event " + std::to_string(event));
            return -1;
        case IO_EVENT_WRITE:
            return -1;
        default:
            if (OwnLinesLogged()) {
                RTK_LOGE("netclient[%d] recieve unknown event, %d.", id, event);
            }
            return -1;
    }
}

// Callers hold _handlerMutex, which Detach takes too, so _server can't turn null between the test
// and the call. Once detached, the client closes its own socket.
void CNetClient::DropThroughServer(std::string_view why) {
    if (_server != nullptr) {
        _server->Disconnect(GetConnId(), why);
    } else {
        Close();
    }
}

// Takes one of three ways: a parser cuts the stream into messages, a client of the
// CONNID_NTRIP_CAST server has its bytes collected into text requests, and otherwise the block
// goes out as one raw data message.
int CNetClient::Dispatch(const char* data, int length) {
    if (data == nullptr || length < 1) {
        return -1;
    }
    CRouter* router = MsgRouter();
    const int id = GetConnId();
    if (CParser* parser = MsgParser(); parser != nullptr) {
        parser->PutData(data, length);
        // One block may complete several messages or none, so the parser is drained until it has
        // no more. An unfinished message waits there for the next block.
        while (router != nullptr) {
            std::shared_ptr<CMsg> msg = parser->GetMsg();
            if (!msg) {
                break;
            }
            msg->SetSrc(id);
            if (msg->MsgType() == MSG_TYPE_CMD) {
                router->SendCmdNB(std::static_pointer_cast<CCmdMsg>(std::move(msg)));
            } else {
                router->SendMsg(std::move(msg));
            }
        }
        return 0;
    }
    if (router == nullptr) {
        return 0;
    }
    if (_server == nullptr || _server->GetConnId() != CONNID_NTRIP_CAST) {
        auto msg = std::make_shared<CDataMsg>(data, length, DATA_TYPE_RAW, DEVT_NET, id);
        msg->SetDataLines(DataLines());
        router->SendMsg(std::move(msg));
        return 0;
    }
    // The router (the server) answers each request before the next is
    // taken; once one authenticated the client, the rest is stream (a
    // rover's GGA lines among it) and dropped.
    if (IsAuthed()) {
        return 0;
    }
    // A request may arrive in pieces, so bytes are collected across calls until Next can give a
    // whole one.
    _request.Add(std::string_view(data, static_cast<size_t>(length)));
    while (!IsAuthed() && GetHandle() >= 0) {
        const auto request = _request.Next();
        if (!request) {
            return 0;
        }
        auto msg = std::make_shared<CTextMsg>(request->data(), static_cast<int>(request->size()), DEVT_NET, id);
        msg->SetDataLines(DataLines());
        router->SendMsg(std::move(msg));
    }
    // Reached when an answer authenticated or closed the client: whatever followed that request is
    // discarded.
    _request.Clear();
    return 0;
}

// -1 without a socket, 1 while connected, 2 once authenticated.
int CNetClient::GetStat() {
    if (GetHandle() < 0) {
        return -1;
    }
    return _authed ? 2 : 1;
}

// Logging in lifts the shared reading pace and turns the client's own log lines on. Taking it back
// restores the pace but leaves the lines on.
void CNetClient::SetAuth(bool on) {
    _authed = on;
    PaceReading(on ? nullptr : CReadPool::NotLoggedIn());
    if (on) {
        SetOwnLinesLogged(true);
        // Its first line: where it came from.
        RTK_LOGI("network[%d] %s:%u authenticated.", GetConnId(), _ip.c_str(), _peerPort);
    }
}

// The file name passed in is not used. Without a _mac, connection 7 writes to a name that begins
// with "NWDATA_7_"; the time tag tells its dumps apart.
void CNetClient::LogDump(bool on, std::string /*fileName*/) {
    if (!on) {
        CBaseIo::LogDump(false, {});
        return;
    }
    const std::string dir = CDiskManager::GetNetDumpPath();
    CUtil::CreateDir(dir.c_str(), true, kDumpDirMode);
    const std::string owner = _mac.empty() ? std::to_string(GetConnId()) : _mac;
    CBaseIo::LogDump(true, dir + "/NWDATA_" + owner + "_" + CUtil::GetTimeTag(true, true, "-") + ".bin");
}

// Waits for a running event handler to finish. After it returns, no handler here uses the old
// server or starts with the old router.
void CNetClient::Detach() {
    const std::lock_guard lock(_handlerMutex);
    _server = nullptr;
    MsgRouter(nullptr);
}
