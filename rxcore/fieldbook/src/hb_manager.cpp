/*
 * Keeps the registry of connected clients by connection id, runs the Bluetooth and Wi-Fi servers
 * that bring them in, and sends data to the clients a caller selects. A new descriptor passes from
 * a server's callback to CreateClient, which builds the channel and its adapter, registers them
 * and reports the connection to the router. A closing channel calls OnClientClosed, which removes
 * the client and reports that. Clients are copied out under _clientLock and used after it is
 * released, because closing one comes back here and takes the lock again. _serverLock guards the
 * servers and their settings.
 */
#include "fieldbook/hb_manager.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <random>
#include <utility>

#include "callback_gate.h"
#include "fieldbook/hb_client.h"
#include "fieldbook/hb_wifi_server.h"
#include "iobase/cmd_msg.h"
#include "iobase/free_id.h"
#include "iobase/kvns_parser.h"
#include "iobase/router.h"
#include "iobase/rtk_types.h"
#include "logging/logger_helper.h"

namespace {

constexpr int kMaxNetworkClients = 3;
// GenClientConnId draws from the first id after the base, so base + 1 to base + 1000. That stays
// within the 0xFFF ids above a base that KindOfId recognises.
constexpr int kIdRange = 1000;
constexpr unsigned long kWriteTimeoutUs = 50000;
constexpr unsigned long kImportantWriteTimeoutUs = 250000;
constexpr unsigned long kAuxWriteTimeoutUs = 50000;

// Indexed by server kind in GenClientName, so the order has to follow the kinds' numbers.
constexpr const char* kClientNames[] = {"HbBtClient", "HbWifiClient", "HbSerialClient"};

// The kind a disconnected event names for a connection id.
int KindOfId(int connId) {
    // The base itself is no client's id: CONNID_HB_WIFI + 1 is the first that counts as Wi-Fi.
    if (connId > CONNID_HB_WIFI && connId <= CONNID_HB_WIFI + 0xFFF) {
        return khb::HB_SERVER_WIFI;
    }
    if (connId > CONNID_HB_BT && connId <= CONNID_HB_BT + 0xFFF) {
        return khb::HB_SERVER_BT;
    }
    return -1;
}

// The line this thread serves, when it serves one (CHbManager::ServedLine).
thread_local const CHbManager::ServedLine* t_served = nullptr;

// Each draw gives 0 to count - 1. The engine lives in the returned function and changes with each
// call, so calls must not overlap; GenClientConnId makes them under _clientLock.
CHbManager::IdDraw RandomDraw() {
    return
        [engine = std::minstd_rand(static_cast<unsigned>(std::chrono::steady_clock::now().time_since_epoch().count()))](
            int count) mutable { return std::uniform_int_distribution<int>(0, count - 1)(engine); };
}

}  // namespace

// Whatever is not a Bluetooth id, also one KindOfId does not know, is charged to the Wi-Fi budget,
// so the index is valid for any id.
CLineBudget& CHbManager::OutsiderLines(int connId) {
    const bool bt = KindOfId(connId) == khb::HB_SERVER_BT;
    return _outsiderLines[bt ? khb::HB_SERVER_BT : khb::HB_SERVER_WIFI];
}

CHbManager::CHbManager(const std::string& dumpDir, IdDraw draw)
    : _gate(std::make_shared<hb_detail::CallbackGate>()),
      _dumpDir(dumpDir),
      _slots(kMaxNetworkClients),
      _drawId(draw ? std::move(draw) : RandomDraw()) {}

CHbManager::~CHbManager() {
    // Cleared first, so the closes below post no events.
    _router = nullptr;
    // With the gate shut, callbacks from servers and channels no longer enter this object.
    // OnClientClosed therefore does not run for the closes below, and the registry is emptied by
    // hand.
    _gate->Shut();
    for (const ClientPtr& client : Collect({})) {
        client->Close();
    }
    std::map<int, ClientPtr> clients;  // released outside the lock, as in RemoveClient
    std::array<std::shared_ptr<CHbServer>, 2> servers;
    {
        const std::lock_guard lock(_clientLock);
        clients.swap(_clients);
        _createHook = nullptr;
    }
    {
        const std::lock_guard lock(_serverLock);
        servers.swap(_servers);
    }
    for (const auto& server : servers) {
        if (server) {
            server->Close();
        }
    }
}

void CHbManager::SetMsgRouter(CRouter* router) { _router = router; }

void CHbManager::SetBtAddressReader(CHbBlueServer::AddressReader reader) {
    const std::lock_guard lock(_serverLock);
    _btAddressReader = std::move(reader);
}

void CHbManager::Create(const HbInitData& init) {
    std::shared_ptr<CHbServer> bt;
    {
        const std::lock_guard lock(_serverLock);
        bt = CHbBlueServer::create(init.btAdapter.c_str(), _btAddressReader);
    }
    std::shared_ptr<CHbServer> wifi = CHbWifiServer::create(init.wifiIface.c_str(), init.wifiPort);
    bt->SetSsid(init.ssid);
    wifi->SetSsid(init.ssid);
    {
        const std::lock_guard lock(_serverLock);
        // Stored before SetupServer opens them: a client may connect at once, and CreateClient
        // then asks for the peer timeout.
        _servers = {bt, wifi};
        _loginPrefix = init.loginPrefix;
        _peerTimeout = init.peerTimeout;
    }
    SetupServer(bt, khb::HB_SERVER_BT);
    SetupServer(wifi, khb::HB_SERVER_WIFI);
}

void CHbManager::SetupServer(const std::shared_ptr<CHbServer>& server, khb::HB_SERVER_ID kind) {
    // The callback holds the gate by its own shared pointer, so the gate can still be asked after
    // the manager is gone. `this` is used only inside Run.
    server->SetHbClientCreateCallbackFunc([gate = _gate, this, kind](const khb::HbClientInitData& data) {
        const bool taken = gate->Run([&] {
            std::function<void(khb::HB_SERVER_ID)> hook;
            {
                const std::lock_guard lock(_clientLock);
                // Copied so the hook runs without _clientLock and may call the manager. It runs
                // before CreateClient, so also for a connection that is then refused.
                hook = _createHook;
            }
            if (hook) {
                hook(kind);
            }
            CreateClient(data, kind);
        });
        // The gate was shut, so no client took the descriptor over and it must be closed here.
        if (!taken) {
            ::close(data.fd);
        }
    });
    server->SetHbServerCloseCallbackFunc([gate = _gate, this, kind] {
        gate->Run([&] {
            RTK_LOGI("receive server Close callback: %d", kind);
            CloseClientsInServer(kind);
        });
    });
    // Opened last, when both callbacks are in place, so no early connection is missed.
    server->Open();
}

std::chrono::seconds CHbManager::PeerTimeout() {
    const std::lock_guard lock(_serverLock);
    return _peerTimeout;
}

std::shared_ptr<CHbServer> CHbManager::Server(int kind) {
    // Keeps the index inside the two-element array. The serial port has no server and gets null.
    if (kind != khb::HB_SERVER_BT && kind != khb::HB_SERVER_WIFI) {
        return nullptr;
    }
    const std::lock_guard lock(_serverLock);
    return _servers[static_cast<size_t>(kind)];
}

void CHbManager::Open() {
    for (const int kind : {khb::HB_SERVER_BT, khb::HB_SERVER_WIFI}) {
        if (const auto server = Server(kind); server && !server->IsOpen()) {
            server->Open();
        }
    }
    // The serial port is an ordinary registry entry under a fixed id, so it is reopened through
    // its adapter.
    if (const ClientPtr serial = Registered(CONNID_HB_SERIAL); serial && !serial->IsOpen()) {
        serial->Open();
    }
}

// Gives 2 with a client registered, logged in or not, or while this thread serves a connection's
// line; 0 when just a server is open; and -1 otherwise.
int CHbManager::GetStat() {
    if (GetClientCount(true) > 0 || Served()) {
        return 2;
    }
    for (const int kind : {khb::HB_SERVER_BT, khb::HB_SERVER_WIFI}) {
        if (const auto server = Server(kind); server && server->IsOpen()) {
            return 0;
        }
    }
    return -1;
}

// The servers are closed but kept, so Open can start them again.
void CHbManager::Close() {
    for (const ClientPtr& client : Collect({})) {
        client->Close();
    }
    for (const int kind : {khb::HB_SERVER_BT, khb::HB_SERVER_WIFI}) {
        if (const auto server = Server(kind)) {
            server->Close();
        }
    }
}

// ---- Clients coming and going ----

void CHbManager::CreateClient(const khb::HbClientInitData& data, khb::HB_SERVER_ID kind) {
    if (kind != khb::HB_SERVER_BT && kind != khb::HB_SERVER_WIFI) {
        RTK_LOGE("server id is invalid: %d", kind);
        return;
    }
    if (data.fd < 0) {
        RTK_LOGE("Hb client fd is invalid");
        return;
    }
    // From here on a refusal has to close the descriptor itself, until CHbClient::create takes it
    // over.
    if (!MakeRoom(data.peer)) {
        ::close(data.fd);
        return;
    }
    // A failure is only logged: the client is kept and runs without the timeout.
    if (kind == khb::HB_SERVER_WIFI && SetPeerTimeout(data.fd, PeerTimeout()) != 0) {
        RTK_LOGW("Hb client peer timeout not set, errno: %d", errno);
    }
    const std::optional<int> drawn = GenClientConnId(data.connId);
    if (!drawn) {
        // The line is charged to the budget, so a run of refused connections does not fill the
        // log.
        if (_outsiderLines[static_cast<size_t>(kind)].Admit()) {
            RTK_LOGE("Hb client ids all in use, %s refused", data.peer.c_str());
        }
        ::close(data.fd);
        return;
    }
    const int connId = *drawn;
    const std::shared_ptr<CHbClient> channel = CHbClient::create(data.fd, data.ioType, connId);
    channel->SetOwnLinesLogged(false);  // until it logs in
    channel->SetDevt(DEVT_BLUE);
    channel->SetName(GenClientName(kind));
    channel->MsgParser(new CKvnsParser(DEVT_BLUE));
    channel->MsgRouter(_router);
    const auto client = std::make_shared<CHbClientAdapter>(channel, data.peer, kind);
    client->SetDumpPath(_dumpDir);
    // A raw pointer, because the adapter owns the channel that holds this callback and a shared
    // one would keep both alive for good. OnClientClosed just compares it and does not follow it,
    // so it may point to a client that no longer exists.
    client->SetCloseCallbackFunc([gate = _gate, this, raw = client.get()](int id, khb::eCloseRet reason) {
        gate->Run([&] { OnClientClosed(raw, id, reason); });
    });
    // Read from the start, set before the client can be found: a switch of
    // its reading made once it is (the flow of its lines) is never undone.
    channel->SetAsync(IO_WAIT_READ, true);
    // Registered before the event is posted, so whoever receives the event can already find the
    // client by its id.
    AddClient(client);
    const HbConnEvent_t event{kind, connId, 0};
    // The source is the base id the server passed in; the new client's own id travels in the
    // event.
    PostEvent(BT_CMD_CONNECTED, &event, data.connId);
    // Watching starts once the client is registered with its close
    // callback, so a peer that leaves at once is still removed and reported.
    channel->AddToIoList();
}

// Turns a channel's close into one disconnect event. The reason passed in survives only for a
// logged-in session that was not replaced: if its peer closed, HB_CLOSE_BY_PEER is reported, while
// a client that never logged in reports HB_CLOSE_NO_LOGIN whatever ended it.
void CHbManager::OnClientClosed(const CHbClientAdapter* client, int connId, khb::eCloseRet reason) {
    if (const ClientPtr registered = Registered(connId); registered.get() == client) {
        registered->End();
        TellEnded(*registered);
    }
    // Finding and removing happen under one lock, so of several close reports for a client just
    // one gets past this point and the event is posted once.
    const ClientPtr removed = RemoveClientOf(connId, client);
    if (!removed) {
        return;  // closed before, or the id belongs to a newer client
    }
    if (removed->LinesLogged()) {
        RTK_LOGI("receive client Close callback: %d", connId);
        RTK_LOGI("hb client remove from list: connId=%d", connId);
    }
    // Asked while the channel is still there; after ReleaseChannel the count would read 0.
    if (const size_t unread = removed->UnreadAtClose();
        unread > 0 && (removed->LinesLogged() || OutsiderLines(connId).Admit())) {
        RTK_LOGW("HbClient[%d] closed with %zu bytes it sent unread: they are lost", connId, unread);
    }
    // What its lines still need of it is its login: its channel, with the
    // stream parser's buffers, goes now, though its lines wait.
    removed->ReleaseChannel();
    // Only the logged-in field book's session has a link to lose: the close
    // of a connection that never logged in, or of the auxiliary device (its
    // code is public), however it ended, must not arm or clear the
    // link-loss handling; nor the end of a session whose peer had gone when
    // a field book logged in after it, which has the link now.
    if (removed->IsAuthed() && removed->Replaced()) {
        reason = khb::HB_CLOSE_REPLACED;
    }
    if (!removed->IsAuthed()) {
        // The one line a client that never logged in leaves.
        if (removed->LinesLogged() || OutsiderLines(connId).Admit()) {
            RTK_LOGI("HbClient[%d] closed before it logged in, reason: %d, peer: %s", connId, reason,
                     removed->GetDevInfo().c_str());
        }
        reason = khb::HB_CLOSE_NO_LOGIN;
    }
    const HbConnEvent_t event{KindOfId(connId), connId, reason};
    PostEvent(BT_CMD_DISCONNECTED, &event, connId);
}

// Before the connection leaves the registry: once it has, what it left
// waiting has gone, or is held by the connection's lines that run on.
void CHbManager::TellEnded(CHbClientAdapter& client) {
    if (CRouter* router = _router) {
        router->ConnectionEnded(client.ChanId(), client.Origin());
    }
}

void CHbManager::PostEvent(int subId, const HbConnEvent_t* payload, int src) {
    // Read once, so the pointer tested is the pointer used even if the destructor clears _router
    // in between. TellEnded does the same.
    CRouter* router = _router;
    if (router == nullptr) {
        return;
    }
    const auto* bytes = reinterpret_cast<const char*>(payload);
    const int size = payload != nullptr ? static_cast<int>(sizeof *payload) : 0;
    router->SendMsg(std::make_shared<CCmdMsg>(CMD_BT, subId, bytes, size, DEVT_BLUE, src));
}

void CHbManager::CloseClientsInServer(khb::HB_SERVER_ID kind) {
    RTK_LOGI("close all client in server[%d]", kind);
    ClientVec clients;
    // A copy, because closing a client takes it out of the registry while this loop runs.
    GetClientsInServer(kind, clients);
    for (const ClientPtr& client : clients) {
        // One whose peer has gone has no link to lose: it is read to its
        // end, its lines running as it, and closes then; so is what a peer
        // that has ended its sending sent, as a page closed at once.
        if (client->PeerGone()) {
            continue;
        }
        if (client->LinesLogged()) {
            RTK_LOGI("close client: %d", client->ChanId());
        }
        client->CloseAfterWhatItSent(khb::HB_CLOSE_LOCAL);
    }
}

// ---- Writing ----

int CHbManager::WriteClient(const char* data, int len, int connId, int flag) {
    // connId is one client's id, HB_CONNID_ALL or HB_CONNID_AUTHED. With several clients the
    // result is that of the last one written to, and it is 0 when there was none.
    if (data == nullptr || len < 1) {
        return -1;
    }
    // What a line of a connection whose peer has gone writes to the
    // logged-in clients (its answers) is no one else's.
    if (connId == HB_CONNID_AUTHED && ServedAndGone()) {
        return 0;
    }
    ClientVec clients;
    GetClientVec(connId, clients, -1);
    // An important write waits up to 250 ms instead of 50, and its timeouts count towards closing
    // the client. Others may time out again and again without ending it.
    const bool important = flag != 0;
    const unsigned long timeout = important ? kImportantWriteTimeoutUs : kWriteTimeoutUs;
    int result = 0;
    for (const ClientPtr& client : clients) {
        const bool serial = client->GetServerId() == khb::HB_SERVER_SERIAL;
        // Applies to a broadcast alone: an auxiliary device, or a serial port that is not being
        // forwarded to, still gets what is addressed to its own id.
        if (connId == HB_CONNID_ALL && ((serial && !_serialForwarding) || client->IsAuxiliary())) {
            continue;
        }
        if (!client->IsOpen()) {
            continue;
        }
        result = client->TimedWrite(data, len, timeout);
        if (!client->CheckWriteFailClose(result, important)) {
            continue;
        }
        // A failing serial port loses its forwarding; the ending by reason below is for network
        // clients.
        if (serial) {
            RTK_LOGE("HbClient[%d] stop transform", client->ChanId());
            StopSerialForwarding(client);
        } else {
            if (client->LinesLogged()) {
                RTK_LOGE("HbClient[%d] %s", client->ChanId(),
                         khb::IsHardWriteFailure(result) ? "write failed: its rest is read, then it closes" : "close");
            }
            client->EndAfterWriteFailure(result);
        }
    }
    return result;
}

// The result goes to the caller alone: a timeout here adds nothing to the client's failure count.
int CHbManager::WriteAux(const char* data, int len) {
    const ClientPtr aux = GetAuxClient();
    return aux ? aux->TimedWrite(data, len, kAuxWriteTimeoutUs) : -1;
}

int CHbManager::Write(const char* data, int len) {
    if (data == nullptr || len < 1) {
        return -1;
    }
    ClientVec clients;
    GetClientVec(HB_CONNID_AUTHED, clients, -1);
    for (const ClientPtr& client : clients) {
        // The results are not gathered, since CHbClient::Write itself ends a connection that
        // fails.
        client->Write(data, len);
    }
    return 0;
}

// ---- Dumps and signal readings ----

bool CHbManager::IsDump() {
    ClientVec clients;
    GetClientVec(HB_CONNID_AUTHED, clients, -1);
    // Answers for one client, the logged-in one with the lowest id, as the registry is ordered by
    // id.
    return !clients.empty() && clients.front()->IsDump();
}

void CHbManager::LogDump(bool on, std::string path) {
    ClientVec clients;
    GetClientVec(HB_CONNID_AUTHED, clients, -1);
    for (const ClientPtr& client : clients) {
        client->LogDump(on, path);
    }
}

// Fills rssi and quality in step, at most max entries each, and returns how many. A client whose
// reading fails takes no place, so position i need not be the i-th client.
int CHbManager::ReadRSSI(char* rssi, char* quality, int max, int connId) {
    ClientVec clients;
    GetClientVec(connId, clients, khb::HB_SERVER_BT);
    const auto server = std::dynamic_pointer_cast<CHbBlueServer>(Server(khb::HB_SERVER_BT));
    if (!server) {
        return 0;
    }
    int stored = 0;
    for (const ClientPtr& client : clients) {
        char signal = 0;
        char linkQuality = 0;
        if (server->ReadRSSI(client->GetDevInfo(), &signal, &linkQuality) == 0 && rssi != nullptr &&
            quality != nullptr && stored < max) {
            rssi[stored] = signal;
            quality[stored] = linkQuality;
            ++stored;
        }
    }
    return stored;
}

// ---- Registry ----

bool CHbManager::AddClient(const ClientPtr& client) {
    if (client->LinesLogged()) {
        RTK_LOGI("hb client add to list: connId=%d, srvId=%d, deviceInfo=%s", client->ChanId(), client->GetServerId(),
                 client->GetDevInfo().c_str());
    }
    ClientPtr replaced;  // released outside the lock, as in RemoveClient
    const std::lock_guard lock(_clientLock);
    // A new id creates an empty entry, and the exchange then yields null. If the id was taken, the
    // older client is retired like a removed one.
    ClientPtr& entry = _clients[client->ChanId()];
    replaced = std::exchange(entry, client);
    if (replaced) {
        Retire(client->ChanId(), replaced);
    }
    return true;
}

void CHbManager::RemoveClient(int connId) {
    RTK_LOGI("hb client remove from list: connId=%d", connId);
    ClientPtr removed;  // released outside the lock: a port's destructor waits for the monitor
    const std::lock_guard lock(_clientLock);
    if (const auto entry = _clients.find(connId); entry != _clients.end()) {
        removed = std::move(entry->second);
        _clients.erase(entry);
        Retire(connId, removed);
    }
}

CHbManager::ClientPtr CHbManager::RemoveClientOf(int connId, const CHbClientAdapter* client) {
    const std::lock_guard lock(_clientLock);
    const auto entry = _clients.find(connId);
    // Compares the object as well as the id, so the late close of an old client cannot remove the
    // newer one that now has its id.
    if (entry == _clients.end() || entry->second.get() != client) {
        return nullptr;
    }
    ClientPtr removed = std::move(entry->second);  // the caller releases it, outside the lock
    _clients.erase(entry);
    Retire(connId, removed);
    return removed;
}

// Needs _clientLock held. Keeps a weak reference, which does not prolong the client's life but
// keeps its id from being drawn while someone still holds it.
void CHbManager::Retire(int connId, const ClientPtr& client) {
    IdInUse(connId);  // prunes the id's retired clients no one uses
    _retired.emplace(connId, RetiredClient{client->Origin(), client});
}

// Needs _clientLock held, and changes _retired as it looks. The loop does not stop at the first
// hit, so that expired entries are cleared too: of two retired clients on an id, one expired, that
// one is erased and the other keeps the id in use.
bool CHbManager::IdInUse(int connId) {
    bool inUse = _clients.contains(connId);
    const auto [first, last] = _retired.equal_range(connId);
    for (auto retired = first; retired != last;) {
        const bool used = !retired->second.client.expired();
        inUse = inUse || used;
        retired = used ? std::next(retired) : _retired.erase(retired);
    }
    return inUse;
}

CHbManager::ClientPtr CHbManager::Registered(int connId) {
    const std::lock_guard lock(_clientLock);
    const auto entry = _clients.find(connId);
    return entry == _clients.end() ? nullptr : entry->second;
}

CHbManager::ClientPtr CHbManager::FindClient(int connId) {
    // A line being served finds its own connection first, even when that has left the registry or
    // the id now belongs to another.
    if (ClientPtr served = ServedAs(connId)) {
        return served;
    }
    return Registered(connId);
}

// The id alone is not enough, as it can be drawn again or start a new session. The origin then
// differs and the answer is null.
CHbManager::ClientPtr CHbManager::FindConnection(int connId, uint64_t origin) {
    ClientPtr client = Registered(connId);
    return client && client->Origin() == origin ? client : nullptr;
}

// Looks in the registry first and among the retired second. A client removed between the two steps
// is not missed, because RemoveClientOf retires it under the same lock hold.
CHbManager::ClientPtr CHbManager::FindConnectionInUse(int connId, uint64_t origin) {
    if (ClientPtr client = FindConnection(connId, origin)) {
        return client;
    }
    const std::lock_guard lock(_clientLock);
    const auto [first, last] = _retired.equal_range(connId);
    const auto retired = std::find_if(first, last, [&](const auto& entry) { return entry.second.origin == origin; });
    return retired == last ? nullptr : retired->second.client.lock();
}

// ---- Lines served ----

CHbManager::ServedLine::ServedLine(const CHbManager& manager, ClientPtr connection, LoginAsRead login)
    : _manager(&manager), _connection(std::move(connection)), _login(login), _outer(t_served) {
    t_served = this;
}

CHbManager::ServedLine::~ServedLine() { t_served = _outer; }

CHbManager::ClientPtr CHbManager::Served() const {
    const ServedLine* served = t_served;
    // A line served for another manager on this thread does not count as this one's.
    return served != nullptr && served->Manager() == this ? served->Connection() : nullptr;
}

CHbManager::ClientPtr CHbManager::ServedAs(int connId) const {
    ClientPtr served = Served();
    return served && served->ChanId() == connId ? served : nullptr;
}

bool CHbManager::ServedAndGone() const {
    const ClientPtr served = Served();
    return served && (served->Replaced() || served->PeerGone());
}

CHbManager::LoginAsRead CHbManager::ServedLogin(int connId) const {
    const ServedLine* served = t_served;
    // A result from ServedAs implies that t_served is set, so the pointer can be followed here.
    return ServedAs(connId) ? served->Login() : LoginAsRead::kNotNoted;
}

CHbManager::ClientPtr CHbManager::FindClient(const std::string& peer, khb::HB_SERVER_ID kind) {
    // If several clients match, the one with the lowest id is returned.
    const ClientVec found = Collect([&](int, const CHbClientAdapter& client) {
        return client.GetServerId() == kind && client.GetDevInfo() == peer;
    });
    return found.empty() ? nullptr : found.front();
}

// Outside the registry lock: each client asks its socket.
CHbManager::ClientVec CHbManager::StillThere(ClientVec clients) {
    std::erase_if(clients, [](const ClientPtr& client) { return client->Replaced() || client->PeerGone(); });
    return clients;
}

// The filter runs under _clientLock, so it must not call methods that take it. An empty filter
// selects all clients. The result shares ownership, so its clients stay valid after they leave the
// registry.
CHbManager::ClientVec CHbManager::Collect(const ClientFilter& filter) {
    const std::lock_guard lock(_clientLock);
    ClientVec out;
    for (const auto& [connId, client] : _clients) {
        if (!filter || filter(connId, *client)) {
            out.push_back(client);
        }
    }
    return out;
}

// A negative kind admits any server. Only the logged-in selection drops clients whose peer has
// gone, and it does so after Collect has released the lock; a single id may also name the
// connection this thread serves.
void CHbManager::GetClientVec(int connId, ClientVec& out, int kind) {
    out.clear();
    const auto ofKind = [kind](const CHbClientAdapter& client) { return kind < 0 || client.GetServerId() == kind; };
    if (connId == HB_CONNID_ALL) {
        out = Collect([&](int, const CHbClientAdapter& client) { return ofKind(client); });
    } else if (connId == HB_CONNID_AUTHED) {
        out = StillThere(
            Collect([&](int, const CHbClientAdapter& client) { return client.IsAuthed() && ofKind(client); }));
    } else if (const ClientPtr client = FindClient(connId); client && ofKind(*client)) {
        out.push_back(client);
    }
}

void CHbManager::GetClientsInServer(khb::HB_SERVER_ID kind, ClientVec& out) {
    out = Collect([kind](int, const CHbClientAdapter& client) { return client.GetServerId() == kind; });
}

std::optional<int> CHbManager::GenClientConnId(int baseId) {
    const std::lock_guard lock(_clientLock);
    // Retired clients count as in use, so an id is not given out again while lines of its former
    // connection still run.
    return DrawFreeId(baseId + 1, kIdRange, _drawId(kIdRange), [this](int id) { return IdInUse(id); });
}

const char* CHbManager::GenClientName(int kind) {
    return kind >= 0 && kind < static_cast<int>(std::size(kClientNames)) ? kClientNames[kind] : "HbUnknown";
}

int CHbManager::GetClientCount(bool withSerial) {
    const std::lock_guard lock(_clientLock);
    const int count = static_cast<int>(_clients.size());
    // With the serial port among three registered clients, withSerial = false gives 2.
    return !withSerial && _clients.count(CONNID_HB_SERIAL) != 0 ? count - 1 : count;
}

int CHbManager::GetClientCountInServer(khb::HB_SERVER_ID kind) {
    ClientVec clients;
    GetClientsInServer(kind, clients);
    return static_cast<int>(clients.size());
}

int CHbManager::GetBtClientCount() { return GetClientCountInServer(khb::HB_SERVER_BT); }

bool CHbManager::IsClientExist(int connId) { return FindClient(connId) != nullptr; }

bool CHbManager::HasAuxiliay() { return GetAuxClient() != nullptr; }

// Null also when an auxiliary device is registered but its peer has gone, so HasAuxiliay then says
// there is none.
CHbManager::ClientPtr CHbManager::GetAuxClient() {
    const ClientVec aux =
        StillThere(Collect([](int, const CHbClientAdapter& client) { return client.IsAuxiliary(); }));
    return aux.empty() ? nullptr : aux.front();
}

bool CHbManager::CheckServerId(int kind, const ClientPtr& client) {
    return kind < 0 || (client && kind == client->GetServerId());
}

void CHbManager::SetHbManageCreateClientCallbackFunc(std::function<void(khb::HB_SERVER_ID)> hook) {
    // SetupServer copies the hook under the same lock, so a connection being accepted may still
    // run the former one.
    const std::lock_guard lock(_clientLock);
    _createHook = std::move(hook);
}
