/*
 * Listens on one interface's address and serves the clients of one kind: TCP cast, NTRIP caster or
 * command port. A read event on the listener accepts one connection, which joins _clients; on the
 * two kinds with a login, the client's messages come back through SendMsg to the login check until
 * it is authenticated. Locks are taken in the order login lock, _listMutex, _settingsMutex.
 * Outside Close, clients to be dropped are collected and removed under the list lock and reported
 * to the router after its release. Close waits until the client objects are destroyed, as their
 * deleters use the server.
 */
#include "net/net_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <ctime>
#include <iterator>
#include <new>
#include <string>
#include <thread>

#include "iobase/cmd_msg.h"
#include "iobase/cutil.h"
#include "iobase/free_id.h"
#include "iobase/data_msg.h"
#include "iobase/rtk_types.h"
#include "iobase/text_msg.h"
#include "logging/logger_helper.h"
#include "net/net_client.h"

namespace {

constexpr const char* kDefaultIface = "wlan0";
constexpr int kListenBacklog = 5;
constexpr size_t kGreetingMax = 128;
// Descriptors ran out and none could be freed to refuse the connection.
constexpr auto kAcceptBackoff = std::chrono::milliseconds(10);

// Accept failures that leave the listening socket usable.
bool KeepsServer(int error) {
    return error == EINTR || error == EAGAIN || error == EWOULDBLOCK || error == ECONNABORTED || error == EMFILE ||
           error == ENFILE;
}

bool OutOfDescriptors(int error) { return error == EMFILE || error == ENFILE; }

aht::UniqueFd OpenSpareFd() { return aht::UniqueFd(::open("/dev/null", O_RDONLY | O_CLOEXEC)); }

// The words of a server kind's lines.
struct KindWords {
    int kind;
    const char* opened;     // once listening; none for the command port
    const char* outsiders;  // the family of lines its peers not logged in cause
};

// The command port stays last: WordsOf falls back to the last entry for a kind not listed.
constexpr KindWords kKindWords[] = {
    {CONNID_TCP_CAST, "TCP Cast Open succeed.", "Lines about TCP cast clients"},
    {CONNID_NTRIP_CAST, "Ntrip Cast Open succeed.", "Lines about caster clients not accepted"},
    {CONNID_CMD_PORT, nullptr, "Lines about command-port clients not logged in"},
};

const KindWords& WordsOf(int kind) {
    const auto found = std::find_if(std::begin(kKindWords), std::end(kKindWords),
                                    [kind](const KindWords& w) { return w.kind == kind; });
    return found != std::end(kKindWords) ? *found : kKindWords[std::size(kKindWords) - 1];
}

// The listening socket on the address and port, or -1 (logged).
int Listen(const std::string& ip, unsigned short port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        RTK_LOGE("network socket open failed.");
        return -1;
    }
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEPORT, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = inet_addr(ip.c_str());
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        RTK_LOGE("network socket bind failed, errno: %d. close fd: %d", errno, fd);
        ::close(fd);
        return -1;
    }
    if (::listen(fd, kListenBacklog) != 0) {
        RTK_LOGE("network socket listen failed, errno: %d. close fd: %d", errno, fd);
        ::close(fd);
        return -1;
    }
    return fd;
}

}  // namespace

// The slots are kept between 1 and kClientIdRange, so there are never more clients than ids to
// draw: a maxClients of 0 becomes 1. A null or empty interface name falls back to kDefaultIface.
CNetServer::CNetServer(const char* iface, unsigned short port, int kind, int maxClients)
    : CBaseIo(IO_TYPE_TCP, kind, false),
      _kind(kind),
      _port(port),
      _slots(static_cast<size_t>(std::clamp(maxClients, 1, kClientIdRange))),
      _outsiderLines(WordsOf(kind).outsiders, CLineBudget::kOutsiderLimits),
      _iface(iface != nullptr && iface[0] != '\0' ? iface : kDefaultIface),
      _random(static_cast<std::minstd_rand::result_type>(std::time(nullptr))) {}

CNetServer::~CNetServer() {
    RemoveFromIoList();
    Close();
}

// Returns 0 when listening, also if it already was, and -1 when the interface has no address or
// the listener cannot be made; a failed call leaves no socket behind and can be repeated.
int CNetServer::Open() {
    if (IsOpen()) {
        return 0;
    }
    const std::string mac = CUtil::GetIfaceMAC(_iface.c_str(), nullptr);
    const std::string ip = CUtil::GetIfaceAddress(_iface.c_str());
    {
        const std::lock_guard lock(_settingsMutex);
        _mac = mac;
        _ip = ip;
    }
    RTK_LOGI("[%s] Mac Address: %s, IP Address: %s", _iface.c_str(), mac.c_str(), ip.c_str());
    if (ip.empty()) {
        return -1;
    }
    const int fd = Listen(ip, _port);
    if (fd < 0) {
        return -1;
    }
    {
        const std::lock_guard lock(_listMutex);
        _spareFd = OpenSpareFd();
        SetHandle(fd);
    }
    SetAsync(IO_WAIT_READ, true);
    if (const char* text = WordsOf(_kind).opened) {
        RTK_LOGI("%s", text);
    }
    return 0;
}

// Empties the shared lists under the lock, then works on its own copies, so a second call finds no
// handle and nothing to close. The calling thread must not hold a ClientPtr of this server, or the
// wait at the end never finishes.
int CNetServer::Close() {
    std::vector<ClientPtr> clients;
    std::vector<std::weak_ptr<CNetClient>> created;
    {
        const std::lock_guard lock(_listMutex);
        if (const int fd = TakeHandle(); fd >= 0) {
            RTK_LOGI("close fd: %d", fd);
            // Until the event monitor's select returns, a closed listener
            // lives on in the port it shares (SO_REUSEPORT) with a server
            // opened again meanwhile; shut down, it stops listening at once.
            ::shutdown(fd, SHUT_RDWR);
            ::close(fd);
        }
        _spareFd.Close();
        clients.swap(_clients);
        created.swap(_created);
    }
    for (const ClientPtr& client : clients) {
        client->Close();
    }
    // Outside the list lock: Detach waits for a client handler in progress
    // (also of a client already dropped), which may be waiting for that lock.
    for (const std::weak_ptr<CNetClient>& entry : created) {
        if (const ClientPtr client = entry.lock()) {
            client->Detach();
        }
    }
    // Drops the references held here; with them still in place the count of live clients could not
    // reach 0.
    clients.clear();
    AwaitClientsDestroyed();
    return 0;
}

CNetServer::ClientPtr CNetServer::MakeClient(aht::UniqueFd socket, const char* ip, unsigned short port, int id) {
    // Counted once it exists: a constructor or allocation that throws leaves
    // no count for Close to wait on (and the socket closes with its owner).
    auto* client = new CNetClient(this, ip, port, socket.get(), id);
    // From here the client owns the descriptor; releasing it earlier would leak it if the
    // constructor threw.
    socket.release();
    {
        const std::lock_guard lock(_liveMutex);
        ++_liveClients;
    }
    // Should the shared owner fail to be made, it still runs the deleter.
    return ClientPtr(client, [this](CNetClient* gone) {
        // Deleted before it is counted out, so a count of 0 means the destructors have finished
        // too.
        delete gone;
        // Notified under the lock: once Close sees none left, the server
        // may go, its condition variable with it.
        const std::lock_guard lock(_liveMutex);
        --_liveClients;
        _clientDestroyed.notify_all();
    });
}

void CNetServer::AwaitClientsDestroyed() {
    std::unique_lock lock(_liveMutex);
    _clientDestroyed.wait(lock, [this] { return _liveClients == 0; });
}

int CNetServer::EventCB(IoEvent event) {
    switch (event) {
        case IO_EVENT_READ:
            Accept();
            break;
        case IO_EVENT_WRITE:
            break;
        case IO_EVENT_CLOSE:
        case IO_EVENT_EXCEPT:
            RTK_LOGE("Netsrv recieve bad event %d, close.", event);
            Close();
            break;
        default:
            RTK_LOGE("Netsrv recieve unknown event %d.", event);
            break;
    }
    return -1;
}

// Accepts at most one connection per call. Work to be done with the locks released, such as
// reporting, closing the server and AddToIoList, is left to the end and driven by what the locked
// block recorded.
void CNetServer::Accept() {
    ClientPtr watched;
    std::vector<ClientPtr> displaced;
    bool failed = false;
    {
        // Login lock first, then the list lock, as in setAuth and Answer; the opposite order could
        // deadlock with them. Holding it also keeps a client from being authenticated while it is
        // picked to give way.
        const auto logins = _slots.LockLogins();
        const std::lock_guard lock(_listMutex);
        const int listenFd = GetHandle();
        if (listenFd < 0) {
            return;
        }
        sockaddr_in peer{};
        socklen_t length = sizeof peer;
        aht::UniqueFd socket(
            ::accept4(listenFd, reinterpret_cast<sockaddr*>(&peer), &length, SOCK_NONBLOCK | SOCK_CLOEXEC));
        if (!socket) {
            const int error = errno;
            if (OutOfDescriptors(error)) {
                ShedPendingConnection(listenFd);
            }
            failed = !KeepsServer(error);
        } else if (MakeRoomLocked(logins, displaced)) {  // else full: the socket closes
            char ip[INET_ADDRSTRLEN] = {};
            inet_ntop(AF_INET, &peer.sin_addr, ip, sizeof ip);
            try {
                watched = AddClientLocked(std::move(socket), ip, ntohs(peer.sin_port));
            } catch (const std::bad_alloc&) {
                RTK_LOGE("Netsrv[%d] out of memory, connection refused.", _kind);
            }
        }
    }
    ReportDisconnected(displaced);
    // A failed accept made no client and displaced none, so this thread holds no reference that
    // would keep Close waiting.
    if (failed) {
        RTK_LOGE("accept failed, network close.");
        Close();
    } else if (watched) {
        watched->AddToIoList();
    }
}

// Tells whether a new client fits, after closing clients not logged in if need be. The logins
// argument stands for the lock the caller must already hold.
bool CNetServer::MakeRoomLocked(const std::unique_lock<std::mutex>& logins, std::vector<ClientPtr>& displaced) {
    if (_kind == CONNID_TCP_CAST) {
        return _clients.size() < _slots.Count();  // its clients never log in: none gives way
    }
    // The callback only closes and collects; _clients itself is in use by MakeRoom, so removal
    // waits until it returns.
    const bool room = _slots.MakeRoom(logins, _clients, [&](const ClientPtr& oldest) {
        LogDropped(*oldest, "not logged in, closed to make room for a new connection");
        oldest->Close();
        displaced.push_back(oldest);
    });
    RemoveLocked(displaced);
    return room;
}

// Out of descriptors: the pending connection stays queued and the socket
// readable, so refuse it with the spare descriptor's slot rather than let
// the monitor spin on it.
void CNetServer::ShedPendingConnection(int listenFd) {
    // Frees one descriptor for the accept below. Another thread may take it first; then nothing
    // leaves the queue, and the pause at the end keeps the retries slow.
    _spareFd.Close();
    const int fd = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd >= 0) {
        ::close(fd);
    }
    _spareFd = OpenSpareFd();
    RTK_LOGW("Netsrv[%d] out of descriptors, connection refused.", _kind);
    if (fd < 0 || !_spareFd) {
        std::this_thread::sleep_for(kAcceptBackoff);
    }
}

// Gives back the client the caller must put under watch, or null. Null also comes after a TCP cast
// client was added successfully, since such a client is only written to.
CNetServer::ClientPtr CNetServer::AddClientLocked(aht::UniqueFd socket, const char* ip, unsigned short port) {
    const int on = 1;
    // Corrections are small frames that must leave at once.
    ::setsockopt(socket.get(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    SetPeerTimeout(socket.get(), _peerTimeout);
    // Not logged: the client's one line comes at its end, or its login says
    // where it came from.
    const std::optional<int> id = DrawClientIdLocked();
    if (!id) {
        if (_outsiderLines.Admit()) {
            RTK_LOGE("Netsrv[%d] client ids all in use, %s:%u refused.", _kind, ip, port);
        }
        return nullptr;
    }
    ClientPtr client = MakeClient(std::move(socket), ip, port, *id);
    // Pruned at each new client, so the list follows the clients still alive rather than growing
    // with every connection.
    std::erase_if(_created, [](const std::weak_ptr<CNetClient>& entry) { return entry.expired(); });
    _created.push_back(client);
    client->SetDevt(DEVT_NET);
    client->SetName("NET");
    if (_kind != CONNID_TCP_CAST) {
        client->MsgRouter(this);
        client->SetAsync(IO_WAIT_READ, true);
        _clients.push_back(client);
        return client;
    }
    // The greeting goes out before the client is in the list, so no data
    // written meanwhile can come first.
    const std::string greeting = [&] {
        const std::lock_guard lock(_settingsMutex);
        return _greeting;
    }();
    // A client whose greeting fails is not listed; its last strong reference ends with this
    // function and the deleter counts it out.
    if (greeting.empty() || client->Write(greeting.data(), static_cast<int>(greeting.size())) >= 0) {
        _clients.push_back(client);
    }
    return nullptr;
}

// The search starts at a random offset, so ids do not simply follow the order of connection. Only
// the ids of clients in _clients count as taken.
std::optional<int> CNetServer::DrawClientIdLocked() {
    const int start = std::uniform_int_distribution<int>(0, kClientIdRange - 1)(_random);
    return DrawFreeId(_kind + 1, kClientIdRange, start, [this](int id) { return FindLocked(id) != nullptr; });
}

// The id is not reserved: it stays free for others until a client with it is listed. -1 means none
// is free.
int CNetServer::newClientId() {
    const std::lock_guard lock(_listMutex);
    return DrawClientIdLocked().value_or(-1);
}

CNetServer::ClientPtr CNetServer::FindLocked(int id) const {
    const auto found =
        std::find_if(_clients.begin(), _clients.end(), [id](const ClientPtr& c) { return c->GetConnId() == id; });
    return found == _clients.end() ? nullptr : *found;
}

// Writes to the clients that pick selects, or just the first of them with firstOnly. The result is
// that of the last write: if the first client fails with -1 and the second takes 20 bytes, it is
// 20. No match gives 0; an empty list or no data gives -1. Both callbacks run under the list lock
// and must not call methods that take it.
template <class Pick, class Written>
int CNetServer::WriteEach(const char* data, int length, Pick pick, bool firstOnly, Written written) {
    if (data == nullptr || length < 1) {
        return -1;
    }
    std::vector<ClientPtr> failed;
    int result = 0;
    {
        const std::lock_guard lock(_listMutex);
        if (_clients.empty()) {
            return -1;
        }
        for (const ClientPtr& client : _clients) {
            if (!pick(*client)) {
                continue;
            }
            result = client->Write(data, length);
            if (result < 0) {
                LogDropped(*client, "write failed: " + std::to_string(errno));
                failed.push_back(client);
            } else {
                written(*client);
            }
            if (firstOnly) {
                break;
            }
        }
        // After the loop, because erasing from _clients would invalidate its iterators.
        RemoveLocked(failed);
    }
    ReportDisconnected(failed);
    return result;
}

int CNetServer::WriteClient(const char* data, int length, int id) {
    if (id == kAllClients) {
        return WriteEach(
            data, length, [](const CNetClient&) { return true; }, false);
    }
    if (id == kAuthedClients) {
        // On the caster all logged-in clients get the data; on other kinds only the first
        // logged-in one does.
        return WriteEach(
            data, length, [](const CNetClient& c) { return c.IsAuthed(); }, _kind != CONNID_NTRIP_CAST);
    }
    return WriteEach(
        data, length, [id](CNetClient& c) { return c.GetConnId() == id; }, true);
}

// Sends a reply to one client and, with authenticate, marks it logged in, but only once the write
// has succeeded. A client that is still not logged in is disconnected when its answers reach
// kMaxAnswers.
void CNetServer::Answer(int id, const std::string& answer, bool authenticate) {
    // A login: the client is not being closed to make room meanwhile.
    std::unique_lock<std::mutex> login;
    if (authenticate) {
        login = _slots.LockLogins();
    }
    bool spent = false;
    WriteEach(
        answer.data(), static_cast<int>(answer.size()), [id](CNetClient& c) { return c.GetConnId() == id; }, true,
        [authenticate, &spent](CNetClient& c) {
            spent = c.Answered() >= kMaxAnswers && !authenticate;
            if (authenticate) {
                c.SetAuth(true);
            }
        });
    // Not done in the callback above, which runs under the list lock that Disconnect takes itself.
    if (spent) {
        Disconnect(id, "not logged in after " + std::to_string(kMaxAnswers) + " answers");
    }
}

int CNetServer::Write(const char* data, int length) {
    return WriteEach(
        data, length, [](const CNetClient& c) { return c.IsAuthed(); }, false);
}

// Runs act on the client with this id under the list lock. If act fills in why, the client is
// closed and dropped. Gives -1 with no clients at all, 0 for an unknown id, otherwise act's
// result.
template <class Act>
int CNetServer::OnClient(int id, Act act) {
    std::vector<ClientPtr> dropped;
    int result = 0;
    {
        const std::lock_guard lock(_listMutex);
        if (_clients.empty()) {
            return -1;
        }
        const ClientPtr client = FindLocked(id);
        if (!client) {
            return 0;
        }
        std::string why;
        result = act(*client, why);
        if (!why.empty()) {
            LogDropped(*client, why);
            client->Close();
            dropped.push_back(client);
            RemoveLocked(dropped);
        }
    }
    ReportDisconnected(dropped);
    return result;
}

// 0 can mean that there is nothing to read at the moment or that the id is unknown; a real read
// error drops the client and is still returned as a negative count.
int CNetServer::ReadClient(char* buffer, int length, int id) {
    if (buffer == nullptr || length < 1) {
        return -1;
    }
    return OnClient(id, [&](CNetClient& client, std::string& why) {
        const int count = client.Receive(buffer, length);
        if (count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            return 0;
        }
        if (count < 0) {
            why = "read failed: " + std::to_string(errno);
        }
        return count;
    });
}

// An empty why would leave the client connected, as OnClient takes it for no reason to drop.
int CNetServer::Disconnect(int id, std::string_view why) {
    return OnClient(id, [why](CNetClient&, std::string& dropped) {
        dropped = why;
        return 0;
    });
}

// Gives the number of clients dropped. All are judged against the caller's one instant, and a
// client exactly at the deadline is already late.
int CNetServer::DropLateLogins(std::chrono::steady_clock::time_point now) {
    if (_kind == CONNID_TCP_CAST) {
        return 0;  // its clients are only written to: nothing to log in with
    }
    std::vector<ClientPtr> late;
    {
        const std::lock_guard lock(_listMutex);
        for (const ClientPtr& client : _clients) {
            if (!client->IsAuthed() && now - client->AcceptedAt() >= kLoginDeadline) {
                LogDropped(*client, "not logged in within " + std::to_string(kLoginDeadline.count()) + " s");
                client->Close();
                late.push_back(client);
            }
        }
        RemoveLocked(late);
    }
    ReportDisconnected(late);
    return static_cast<int>(late.size());
}

// Only logs; closing and removing are up to the caller. A client whose own lines are logged skips
// Admit, so it uses up none of the outsiders' budget.
void CNetServer::LogDropped(CNetClient& client, std::string_view why) {
    if (client.OwnLinesLogged() || _outsiderLines.Admit()) {
        RTK_LOGW("Net[%d] %s:%u %.*s, close.", client.GetConnId(), client.IPAddr().c_str(), client.PeerPort(),
                 static_cast<int>(why.size()), why.data());
    }
}

// Compares the pointers, not the ids. The caller's vector still holds the clients, so none is
// destroyed here under the list lock.
void CNetServer::RemoveLocked(const std::vector<ClientPtr>& gone) {
    std::erase_if(_clients, [&](const ClientPtr& c) { return std::find(gone.begin(), gone.end(), c) != gone.end(); });
}

// Called with the list lock released, so a receiver of the message can call the server back
// without blocking on it.
void CNetServer::ReportDisconnected(const std::vector<ClientPtr>& gone) {
    CRouter* router = MsgRouter();
    if (router == nullptr) {
        return;
    }
    for (const ClientPtr& client : gone) {
        router->SendMsg(
            std::make_shared<CCmdMsg>(CMD_NET, NET_CMD_DISCONNECTED, nullptr, 0, DEVT_NET, client->GetConnId()));
    }
}

// Gives 2 with at least one client, 0 when listening without clients and -1 when closed.
int CNetServer::GetStat() {
    const std::lock_guard lock(_listMutex);
    if (!_clients.empty()) {
        return 2;
    }
    return IsOpen() ? 0 : -1;
}

int CNetServer::NumClients() {
    const std::lock_guard lock(_listMutex);
    return static_cast<int>(_clients.size());
}

int CNetServer::NumAuth() {
    const std::lock_guard lock(_listMutex);
    return static_cast<int>(
        std::count_if(_clients.begin(), _clients.end(), [](const ClientPtr& c) { return c->IsAuthed(); }));
}

std::vector<int> CNetServer::ClientIds() {
    const std::lock_guard lock(_listMutex);
    std::vector<int> ids;
    for (const ClientPtr& client : _clients) {
        ids.push_back(client->GetConnId());
    }
    return ids;
}

bool CNetServer::IsAuthed(int id) {
    const std::lock_guard lock(_listMutex);
    const ClientPtr client = FindLocked(id);
    return client && client->IsAuthed();
}

void CNetServer::setAuth(int id, bool on) {
    const auto login = _slots.LockLogins();
    const std::lock_guard lock(_listMutex);
    if (const ClientPtr client = FindLocked(id)) {
        client->SetAuth(on);
    }
}

// Looks the address up again only while none is known, so an interface that comes up late is still
// found.
std::string CNetServer::MacAddr() {
    const std::lock_guard lock(_settingsMutex);
    if (_mac.empty()) {
        _mac = CUtil::GetIfaceMAC(_iface.c_str(), nullptr);
    }
    return _mac;
}

std::string CNetServer::IPAddr() {
    const std::lock_guard lock(_settingsMutex);
    if (_ip.empty()) {
        _ip = CUtil::GetIfaceAddress(_iface.c_str());
    }
    return _ip;
}

// Decodes outside the lock into at most 128 bytes. A negative count from the decoder clears the
// greeting; clients already connected are not sent the new one.
void CNetServer::SetOnData(const std::string& hex) {
    char bytes[kGreetingMax];
    const int count = CUtil::HexStrToData(hex, bytes, sizeof bytes);
    const std::lock_guard lock(_settingsMutex);
    _greeting.assign(bytes, static_cast<size_t>(std::max(count, 0)));
}

void CNetServer::SetClientPeerTimeout(std::chrono::seconds timeout) { _peerTimeout = timeout; }

void CNetServer::LogDump(bool on, std::string fileName) {
    const std::lock_guard lock(_listMutex);
    for (const ClientPtr& client : _clients) {
        client->LogDump(on, fileName);
    }
}

// Takes the messages of the clients that AddClientLocked routes here. Returns -1 for a message
// without usable text and 0 otherwise, whatever the login check decides.
int CNetServer::SendMsg(std::shared_ptr<CMsg> msg) {
    if (!msg) {
        return -1;
    }
    const char* text = nullptr;
    int length = 0;
    if (msg->MsgType() == MSG_TYPE_TEXT) {
        const auto& line = static_cast<const CTextMsg&>(*msg);
        text = line.GetText();
        length = line.Length();
    } else if (msg->MsgType() == MSG_TYPE_DATA) {
        const auto& bytes = static_cast<const CDataMsg&>(*msg);
        text = bytes.GetBuff();
        length = bytes.Size();
    }
    if (text == nullptr || length < 1) {
        return -1;
    }
    const int id = msg->MsgSrc();
    if (IsAuthed(id)) {
        return 0;  // an authenticated client's text is not looked at
    }
    if (_kind == CONNID_NTRIP_CAST) {
        CheckAuthNtrip(id, text, length);
    } else if (_kind == CONNID_CMD_PORT) {
        CheckAuthCmd(id, text, length);
    }
    return 0;
}
