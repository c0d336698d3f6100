#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fieldbook/hb_blue_server.h"
#include "fieldbook/hb_client_adapter.h"
#include "fieldbook/hb_types.h"
#include "iobase/login_slots.h"
#include "logging/line_budget.h"

class CRouter;
class CHbServer;
namespace hb_detail {
class CallbackGate;
}

// The one registry of field-book links: the Bluetooth and Wi-Fi servers, the
// clients they accept (at most three at once) and the serial client, each
// under its connection id. Everything the receiver sends to a field book
// leaves through WriteClient; the controller learns of connections and
// disconnections through CMD_BT messages posted to the router, and asks here
// whether a client has logged in. Received bytes go from each client's
// channel straight to the router.
//
// Threads: accepts, client reads and the closes they cause run on the event
// monitor thread; writes, logins and configuration on the controller's
// threads. The registry lock guards only the map: every operation copies
// the clients it needs and works on the copies with no lock held, so a
// close callback may run inside any channel operation.
//
// Lines: a network client that has not logged in (as field book or
// auxiliary device) may be anyone's. It logs none of its own lines and
// leaves one at its end; that line, and every other line it causes, passes
// the budget of its server (Bluetooth or Wi-Fi), so that a flood at one
// leaves the lines of the other alone. The serial client and the logged-in
// field book are logged whole; the auxiliary device, once logged in, logs
// its own lines, while what it sends passes the budget (its code is
// public).
class CHbManager {
public:
    using ClientPtr = std::shared_ptr<CHbClientAdapter>;
    using ClientVec = std::vector<ClientPtr>;

    // How long a connection that has sent nothing yet is taken for one whose
    // login is on its way (SlotHolding): an app writes its login as it
    // connects, and on a busy device it may come that late.
    static constexpr std::chrono::milliseconds kFirstReadGrace{500};
    // How many such connections hold no slot while they are within their
    // grace: past that, the one accepted first of them gives way to a
    // newcomer. Fast senders that reconnect the moment they are closed are
    // silent for a while too, and must not close an app on its way.
    static constexpr size_t kSilentMost = 16;

    // Draws a number from 0 to count - 1 for a new connection id.
    using IdDraw = std::function<int(int count)>;

    // The traffic dumps of the network clients go into dumpDir. Connection
    // ids are drawn at random unless another draw is given.
    explicit CHbManager(const std::string& dumpDir, IdDraw draw = {});
    // Closes every client and both servers without posting an event.
    virtual ~CHbManager();
    CHbManager(const CHbManager&) = delete;
    CHbManager& operator=(const CHbManager&) = delete;

    // The router also learns of each connection's end at once, on the
    // thread that ended it (CRouter::ConnectionEnded), before the end is
    // reported.
    void SetMsgRouter(CRouter* router);
    // Where the Bluetooth server reads the local address (the adapter when
    // not set); takes effect at Create.
    void SetBtAddressReader(CHbBlueServer::AddressReader reader);
    // Creates both servers, keeps the login prefix and the peer timeout of
    // Wi-Fi clients, opens the servers; a server that cannot listen stays
    // closed until Open.
    void Create(const HbInitData& init);
    // Reopens each closed server and a closed serial port.
    void Open();
    void CheckStat() { Open(); }
    // 2 while any client is registered (a closed serial client too), or
    // while the thread serves a line (ServedLine); else 0 while a server
    // listens; else -1.
    int GetStat();

    // Writes the whole buffer to the clients selected by connId: one id,
    // HB_CONNID_ALL (every client but the auxiliary device; the serial one
    // only while forwarding) or HB_CONNID_AUTHED (every logged-in client
    // still there: its peer has not gone, and no login took its place).
    // Time-out 250 ms when flag is non-zero (an important write, whose
    // time-outs are counted), else 50 ms. A failed write ends only the
    // writing: a network client whose write failed for good (its peer has
    // gone) is read to the end of what its peer sent before, those lines
    // running as it, and then closes; one whose important writes keep
    // timing out (alive but stalled) closes now (CHbClientAdapter::
    // EndAfterWriteFailure). The reason is what its peer did when a read or
    // write met it (CHbClient::WriteFailureReason), else a local close. The
    // serial client instead stops forwarding and its session ends, the port
    // open: what the cable sends next is a new session's, not logged in.
    // While the thread serves a line of a connection whose peer has gone
    // (closed or not), or whose place a login took, what it writes to the
    // logged-in clients (the line's answers) goes nowhere; what it writes to
    // the line's id reaches that connection alone, while it is open.
    // -1 for no data; else the last write result, 0 when nothing was written.
    int WriteClient(const char* data, int len, int connId, int flag);
    // Timed write (50 ms) to the auxiliary device whose peer has not gone;
    // -1 when there is none.
    int WriteAux(const char* data, int len);
    // Untimed write to every logged-in client; 0, or -1 for no data.
    int Write(const char* data, int len);

    int GetBtClientCount();
    // Closes the server's clients (a Wi-Fi restart, a server that failed),
    // but those whose peer has gone: they are read to their end.
    void CloseClientsInServer(khb::HB_SERVER_ID kind);
    // Closes every client and both servers.
    void Close();
    // The dump flag of the first logged-in client still there; false when
    // none.
    bool IsDump();
    // Switches the dump of every logged-in client still there; the path is
    // not used.
    void LogDump(bool on, std::string path);
    // Signal readings of the selected Bluetooth clients into the two buffers,
    // at most max entries: the count stored.
    int ReadRSSI(char* rssi, char* quality, int max, int connId);

    // ---- Login ----
    bool IsAuthed(int connId);
    // How a login line was judged as rxcore read it: whether another field
    // book held the login then (LoginRefusedBeside).
    enum class LoginAsRead : uint8_t {
        kNotNoted,  // no judgement came with the line
        kLetIn,
        kRefused,
    };
    // Whether a login of the client would be refused now for another field
    // book: one logged in whose peer still sends (it has not gone nor ended
    // its sending), other than a session of the client's own peer. Asked as
    // the login's line is read: a login is judged as when it came. A login
    // let in as it was read that waits to run holds it off only when they
    // run (EarlierLogin).
    bool LoginRefusedBeside(const ClientPtr& client);
    // Logs the client in when the code is right for its server's base text
    // and no other client is logged in; the serial client needs any
    // non-empty code and starts forwarding. A login is judged as when it
    // came: one whose line was read while another field book held the login
    // (the line's LoginAsRead, which the thread serving it carries) is
    // refused, whether its peer is still there or not, and so is a live
    // one's that another's login now holds off; of two let in as they were
    // read, the later is refused while the earlier's peer still sends,
    // logged in by then or its login waiting (EarlierLogin). A client whose
    // peer sends no more (CHbClientAdapter::SendsNoMore: gone, or its
    // sending ended) counts for none: a newcomer's login is judged as if it
    // were gone, and its own late login, which only lets its own lines run,
    // by what was noted as its line was read (by who is logged in now, when
    // nothing was). The client logs in as the field book of its code
    // (CHbClientAdapter::FieldBook). A field book that comes
    // back through the same server from the same peer while its old session
    // is still logged in replaces that session once its code is right: the
    // old client is closed then (reason khb::HB_CLOSE_REPLACED), never on the
    // new connection alone, nor by a connection whose peer sends no more. A
    // login, live, takes the place of the sessions whose peer sent its last:
    // they are read on, hear nothing meant for the logged-in clients, and
    // their ends tell no lost link (CHbClientAdapter::SetReplaced). True
    // when logged in.
    bool CheckAuth(int connId, const char* code, int len);
    // The field book a code logs a client of the server kind in as, as
    // CheckAuth judges it, whatever stands in its way there: the code's (a
    // right code over Bluetooth or Wi-Fi), the cable's (any code over the
    // cable), or khb::FieldBook::kNone for a code that logs no one in. Logs
    // nothing.
    khb::FieldBook FieldBookOf(int kind, std::string_view code);
    // Marks a network client as the auxiliary device when the code is right
    // and there is no auxiliary device whose peer has not gone.
    bool CheckAuxAuth(int connId, const char* code, int len);
    // The logged-in clients whose peer has not gone, and whose place no
    // login took.
    int NumAuth();
    // Whether a field book whose peer has not gone is logged in, or its
    // login with a right code waits to run: the link is there.
    bool FieldBookOnTheLink();
    // Whether the id names a connection that is open and whose peer has not
    // gone: a network client's, or the serial port's present opening.
    bool IsConnected(int connId);

    // While a thread serves a command line, the line's connection id names
    // the connection that sent it, on that thread: registered or not, closed
    // or not, so that the line runs with that connection's login and what
    // it writes reaches that connection alone (nothing once it has closed),
    // whatever became of the id meanwhile.
    class ServedLine {
    public:
        // `login`: how a login in the line was judged as it was read.
        ServedLine(const CHbManager& manager, ClientPtr connection, LoginAsRead login = LoginAsRead::kNotNoted);
        ~ServedLine();
        ServedLine(const ServedLine&) = delete;
        ServedLine& operator=(const ServedLine&) = delete;

        const CHbManager* Manager() const { return _manager; }
        const ClientPtr& Connection() const { return _connection; }
        LoginAsRead Login() const { return _login; }

    private:
        const CHbManager* const _manager;
        const ClientPtr _connection;
        const LoginAsRead _login;
        const ServedLine* const _outer;  // the line served before on this thread
    };

    // ---- Lines about clients ----
    // Whether a line about the client may be logged: always for the
    // receiver's broadcasts (HB_CONNID_ALL, HB_CONNID_AUTHED), the serial
    // client and the logged-in field book; for others (the auxiliary device
    // among them) while their server's budget lasts.
    bool LogsLineAbout(int connId);
    // The text as a line about the client shows it: whole, or clipped while
    // its server's budget lasts; nothing when left out.
    std::optional<std::string> ShownForClient(int connId, std::string_view text);

    // ---- Serial client (connection id 9999) ----
    void CreateSerialClient(const std::string& device, unsigned int baud);
    void DestroySerialClient();
    // Whether broadcasts to HB_CONNID_ALL reach the serial client; off also
    // logs it out. Nothing without a serial client.
    void SetSerialTransform(bool on);

    // ---- Registry ----
    // Turns an accepted connection into a registered client (monitor thread).
    // The three network slots follow CLoginSlots (MakeRoom): when they are
    // taken, what the network connections sent is read (one whose peer has
    // closed leaves its slot), then one that does not keep its slot
    // (SlotHolders, SlotHolding) is closed to make room (reason
    // khb::HB_CLOSE_NO_LOGIN); with none such the new connection is closed.
    // Connections that have sent nothing yet hold no slot within their
    // grace, up to kSilentMost of them.
    // Up to three that have logged in, or whose login waits, and whose peer
    // has sent its last hold no slot while they are read on.
    void CreateClient(const khb::HbClientInitData& data, khb::HB_SERVER_ID kind);
    // Registers the client under its id; a client registered there before
    // is removed (a serial port's session that ended).
    bool AddClient(const ClientPtr& client);
    void RemoveClient(int connId);
    // The client the id names: on a thread serving a line, the line's
    // connection for its id (ServedLine); else the one registered.
    ClientPtr FindClient(int connId);
    // The client registered under the id while it is the connection of that
    // origin (CHbClientAdapter::Origin), or none: what a message names by
    // its source and origin (CMsg) is found here, never a newer connection
    // that drew the same id. While the caller holds the client its id is not
    // drawn again, registered or not.
    ClientPtr FindConnection(int connId, uint64_t origin);
    // The same, or the connection removed since that someone still holds
    // (its command lines, which wait or run as it).
    ClientPtr FindConnectionInUse(int connId, uint64_t origin);
    // Whether what the connection sends besides command lines may go on:
    // only once it has logged in as field book. Its first refusal is told,
    // within its server's budget.
    bool TakesDataFrom(int connId, uint64_t origin);
    ClientPtr FindClient(const std::string& peer, khb::HB_SERVER_ID kind);
    // Clients of an id, of HB_CONNID_ALL or of HB_CONNID_AUTHED, of one kind
    // (any kind when negative), in connection-id order.
    void GetClientVec(int connId, ClientVec& out, int kind);
    void GetClientsInServer(khb::HB_SERVER_ID kind, ClientVec& out);
    // An id from base + 1 to base + 1000 that no connection holds: none
    // registered under it, and none removed from it that is still in use
    // (FindConnection), so that nothing of an earlier connection is taken for
    // the new one's. Nothing when every id is held: the newcomer is refused.
    std::optional<int> GenClientConnId(int baseId);
    static const char* GenClientName(int kind);
    int GetClientCount(bool withSerial);
    int GetClientCountInServer(khb::HB_SERVER_ID kind);
    bool IsClientExist(int connId);
    bool HasAuxiliay();
    ClientPtr GetAuxClient();
    static bool CheckServerId(int kind, const ClientPtr& client);
    // Called with the server kind before each accepted connection becomes a
    // client.
    void SetHbManageCreateClientCallbackFunc(std::function<void(khb::HB_SERVER_ID)> hook);

private:
    using ClientFilter = std::function<bool(int connId, const CHbClientAdapter& client)>;

    std::shared_ptr<CHbServer> Server(int kind);
    std::chrono::seconds PeerTimeout();
    std::string AuthBase(int kind);
    // The field book the code logs the client in as; kNone for a wrong one.
    khb::FieldBook CodeMatches(const ClientPtr& client, const char* code, int len);
    // A network client as CLoginSlots sees it against a newcomer: whether it
    // keeps its slot, and whether it has sent nothing yet within
    // kFirstReadGrace of its accept (its login may be on its way). Those
    // silent ones hold no slot, up to kSilentMost; the others hold one, and
    // of those that do not keep it, the one accepted first gives way.
    struct SlotHolding {
        ClientPtr client;
        bool keeps = false;   // it keeps its slot (SlotHolders)
        bool silent = false;  // it has sent nothing yet, within its grace
        const SlotHolding* operator->() const { return this; }
        bool LoggedIn() const { return keeps; }
        bool FirstReadSpent() const { return true; }
        std::chrono::steady_clock::time_point AcceptedAt() const { return client->AcceptedAt(); }
    };
    using SlotHoldings = std::vector<SlotHolding>;
    // Whether a new network client from `peer` finds room (GivesWay): the
    // one that gives way is read right before it is closed (its login may
    // have come since), and every close and refusal for room is named in
    // the log, within a budget of its own.
    bool MakeRoom(const std::string& peer);
    // The network clients that hold a slot: all but those logged in, or
    // whose login with a right code waits, whose peer has sent its last, up
    // to as many as there are slots. Of them, those that keep it: logged
    // in, as field book or auxiliary device, and the first, in the order the
    // logins came, of those whose login with one code waits to run (one
    // login of a field book can win).
    SlotHoldings SlotHolders();
    // The connection that gives way to a newcomer: of those holding a slot
    // when the slots are taken, else the silent one accepted first when
    // there are kSilentMost of them; none when there is room, nothing when
    // the newcomer is refused.
    std::optional<ClientPtr> GivesWay(const std::unique_lock<std::mutex>& logins, const SlotHoldings& holders) const;
    // Why a newcomer found no slot among the holders, for the log.
    static std::string WhyNoRoom(const SlotHoldings& holders);
    // The budget of lines about the clients of the connection id's server.
    CLineBudget& OutsiderLines(int connId);
    bool LoggedWhole(int connId);
    // The logged-in clients other than this one: those whose peer still
    // sends, and those whose peer sends no more (CHbClientAdapter::
    // SendsNoMore: gone, or its sending ended).
    struct OthersLoggedIn {
        ClientVec live;
        ClientVec departed;
    };
    OthersLoggedIn OtherLoggedIn(int connId);
    // A live login has taken the place of these sessions, whose peer sent
    // its last or which it closes: they hear nothing meant for the logged-in
    // clients, writing to one whose peer may still read ends (it closes once
    // what it sent is read and has run), and their ends tell no lost link
    // (CHbClientAdapter::SetReplaced).
    static void TakeThePlaceOf(const ClientVec& sessions);
    // Whether the two are sessions of one peer through one server.
    static bool SamePeer(const CHbClientAdapter& a, const CHbClientAdapter& b);
    // Whether the field books logged in hold a login of the client off: one
    // of them is not a session of its peer.
    static bool HeldOffBy(const ClientVec& loggedIn, const CHbClientAdapter& client);
    // The connection of another field book, not a session of the client's
    // peer, whose peer still sends and whose login with a right code came
    // before the client's, logged in since or waiting to run: it goes first,
    // and holds the client's login off. None when the client's login has no
    // place in the order (the cable's).
    ClientPtr EarlierLogin(const CHbClientAdapter& client);
    void SetupServer(const std::shared_ptr<CHbServer>& server, khb::HB_SERVER_ID kind);
    // Removes the entry only while it still holds this adapter; the removed
    // adapter, or none.
    ClientPtr RemoveClientOf(int connId, const CHbClientAdapter* client);
    // With the registry lock held: the id's removed client goes on holding
    // the id while anyone uses it.
    void Retire(int connId, const ClientPtr& client);
    bool IdInUse(int connId);
    void OnClientClosed(const CHbClientAdapter* client, int connId, khb::eCloseRet reason);
    // A session of the serial port (hb_manager_serial.cpp): an adapter
    // registered under 9999, which ends when the port closes or its writes
    // fail, giving way to the next.
    void AddSerialSession(const ClientPtr& session);
    void EndSerialSession(const ClientPtr& session);
    void OnSerialClosed(int connId);
    // The end of a connection, told to the router (CRouter::ConnectionEnded).
    void TellEnded(CHbClientAdapter& client);
    // The client registered under the id, whatever line the thread serves.
    ClientPtr Registered(int connId);
    // The connection whose line the thread serves, when it serves one of
    // this manager's lines; that connection when the id is its own.
    ClientPtr Served() const;
    ClientPtr ServedAs(int connId) const;
    // Whether the thread serves a line of a connection whose peer has gone,
    // or whose place a login took.
    bool ServedAndGone() const;
    // How the login in the line the thread serves for the id was judged as
    // it was read.
    LoginAsRead ServedLogin(int connId) const;
    // The clients still there: their peer has not gone, and no login took
    // their place; asked outside the registry lock.
    static ClientVec StillThere(ClientVec clients);
    void StopSerialForwarding(const ClientPtr& serial);
    void PostEvent(int subId, const HbConnEvent_t* payload, int src);
    // The registered clients the filter takes, in connection-id order.
    ClientVec Collect(const ClientFilter& filter);

    // Callbacks from servers and channels, which may outlive the manager,
    // pass through the gate; the destructor shuts it.
    const std::shared_ptr<hb_detail::CallbackGate> _gate;
    std::atomic<CRouter*> _router{nullptr};
    std::atomic<bool> _serialForwarding{false};
    std::string _dumpDir;

    std::mutex _serverLock;  // servers, address reader, login prefix and peer timeout
    std::array<std::shared_ptr<CHbServer>, 2> _servers;
    CHbBlueServer::AddressReader _btAddressReader;
    std::string _loginPrefix;
    std::chrono::seconds _peerTimeout = HbInitData{}.peerTimeout;

    // The network clients' slots; every login holds their lock, taken
    // before the other locks.
    CLoginSlots _slots;
    // By server kind: HB_SERVER_BT, HB_SERVER_WIFI.
    // Closes and refusals of connections for room, whatever the outsiders'
    // lines took of their servers' budgets.
    CLineBudget _roomLines{"Lines naming field-book connections closed or refused for room",
                           CLineBudget::kOutsiderLimits};
    std::array<CLineBudget, 2> _outsiderLines{
        {{"Lines about Bluetooth field-book clients not logged in", CLineBudget::kOutsiderLimits},
         {"Lines about Wi-Fi field-book clients not logged in", CLineBudget::kOutsiderLimits}}};

    // A client removed from the registry, held by someone still (lines of
    // its own that wait or run).
    struct RetiredClient {
        uint64_t origin;
        std::weak_ptr<CHbClientAdapter> client;
    };

    std::mutex _clientLock;  // the registry, the retired clients, the id draw and the hook
    std::map<int, ClientPtr> _clients;
    std::multimap<int, RetiredClient> _retired;  // by id, those that went out of use pruned
    IdDraw _drawId;
    std::function<void(khb::HB_SERVER_ID)> _createHook;
};
