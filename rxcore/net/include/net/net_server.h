#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "iobase/base_io.h"
#include "iobase/login_slots.h"
#include "iobase/peer_timeout.h"
#include "iobase/router.h"
#include "logging/line_budget.h"
#include "taskkit/unique_fd.h"
#include "web/web_records.h"

class CNetClient;

// A listening TCP server on the IPv4 address of one network interface, in
// one of three kinds (NetServerKindT), which is also its connection id and
// the base of its clients' ids:
// - TCP cast (0x2000): data fanned out to every client; clients are only
//   written to, never read; an optional greeting goes to each new client.
// - NTRIP caster (0x3000): rovers send an NTRIP 1.0 request; those with the
//   configured mount point and credentials get "ICY 200 OK" and then the
//   corrections, others the source table or a 401 answer.
// - command port (0x4000): one client at a time logs in with a code derived
//   from the interface's hardware address.
//
// A raw channel watched from construction; accepts, client reads and logins
// run on the event-monitor thread, writes on the caller's. The server owns
// its clients. Its list lock guards the listening socket and the client list
// and is held across a whole fan-out, so every client gets writes in the
// same order; the slots' login lock is taken before it.
//
// Slots: at most maxClients connections. A caster or command-port newcomer
// that finds them all taken gets the slot of the oldest connection that has
// not logged in (CLoginSlots); a TCP cast, whose clients never log in,
// refuses it. A client that has not logged in leaves one line in the log,
// at its end, within the server's own budget for such lines; a logged-in
// client's lines are logged whole.
class CNetServer : public CBaseIo, public CRouter {
public:
    // WriteClient targets besides a client id.
    static constexpr int kAllClients = 0;
    // Caster: every authenticated rover; other kinds: the first
    // authenticated client in accept order.
    static constexpr int kAuthedClients = 0xFFFF;
    static constexpr int kDefaultMaxClients = 10;
    // Client ids are kind + 1 + 0..999.
    static constexpr int kClientIdRange = 1000;
    // A caster or command-port client that has not logged in by then after
    // its accept, whatever it sent, holds a slot for nothing.
    static constexpr std::chrono::seconds kLoginDeadline{10};
    // A caster client that has had that many answers without being
    // accepted is closed: a rover asks once or twice (a source table, then
    // its mount point; a 401, then with its login).
    static constexpr int kMaxAnswers = 4;

    // No socket yet. An empty or null interface means "wlan0"; the client
    // limit is kept within 1..kClientIdRange.
    CNetServer(const char* iface, unsigned short port, int kind, int maxClients = kDefaultMaxClients);
    ~CNetServer() override;

    // 0 when listening (already or now); -1 when the interface has no IPv4
    // address or the socket cannot be set up.
    int Open() override;
    // Closes and deletes every client and the listening socket; 0.
    int Close() override;
    int Read(char* /*buffer*/, int /*length*/) override { return 0; }
    // To every authenticated client; -1 for no bytes or no clients.
    int Write(const char* data, int length) override;
    int EventCB(IoEvent event) override;
    void LogDump(bool on, std::string fileName) override;
    // A client's text: login handling by kind; -1 for an empty message.
    int SendMsg(std::shared_ptr<CMsg> msg) override;

    // To kAllClients, kAuthedClients or one client id. A client whose write
    // fails is dropped. The result of the last write, 0 when no client
    // matched, -1 for no bytes or no clients.
    int WriteClient(const char* data, int length, int id);
    // One read from that client: the count (0 when nothing is waiting or
    // there is no such client); -1 for bad arguments or no clients. A failed
    // read drops the client.
    int ReadClient(char* buffer, int length, int id);
    // Closes and drops that client, logs why and reports
    // NET_CMD_DISCONNECTED; 0, or -1 when there are no clients.
    int Disconnect(int id, std::string_view why = "disconnected");
    // Disconnects every caster and command-port client that is not logged
    // in kLoginDeadline or more after its accept; called with the time now
    // (steady clock). The count disconnected.
    int DropLateLogins(std::chrono::steady_clock::time_point now);

    // 2 with clients, 0 listening, -1 closed.
    int GetStat();
    int NumClients();
    int NumAuth();
    // The clients' connection ids in accept order.
    std::vector<int> ClientIds();
    bool IsAuthed(int id);
    void setAuth(int id, bool on);
    int newClientId();
    unsigned short SrvPort() const { return _port; }
    // Looked up first while still empty.
    std::string MacAddr();
    std::string IPAddr();
    // The greeting of TCP cast clients, as hex digit pairs (at most 128
    // bytes).
    void SetOnData(const std::string& hex);
    // Clients accepted from now on are given up when their peer stays silent
    // that long (SetPeerTimeout); kDefaultPeerTimeout until called.
    void SetClientPeerTimeout(std::chrono::seconds timeout);

    // ---- Command port ----

    // The prefix of the prefixed login code (from the receiver's settings);
    // without one only the plain code counts.
    void SetLoginPrefix(const std::string& prefix);
    // True when the client is (now) logged in. Refused while another client
    // is logged in, for a code that is not 1-10 decimal digits up to
    // 4294967295, and when the interface has no hardware address.
    bool CheckAuthCmd(int id, const char* text, int length);

    // ---- NTRIP caster ----

    // The mount point, user and password. Until called, every request for
    // the mount point is refused (with one warning in the log); with an
    // empty user or password any request for it is accepted.
    void SetNtripCast(const std::string& mount, const std::string& user, const std::string& password);
    void GetNtripCastCfg(ntripcastcfg_tag& cfg);
    // Answers one request; true when the client is (now) authenticated.
    bool CheckAuthNtrip(int id, const char* text, int length);
    // Writes the one-row source table to that client.
    void SendSrcTbl(int id);

private:
    using ClientPtr = std::shared_ptr<CNetClient>;
    struct CasterSettings {
        std::string mount = "KORVANRTK";
        std::string user;
        std::string password;
        bool given = false;
    };

    void Accept();
    void ShedPendingConnection(int listenFd);
    // Whether a new connection finds a slot: one is free, or (caster and
    // command port) the oldest client not logged in was closed into
    // `displaced` and taken out of the list.
    bool MakeRoomLocked(const std::unique_lock<std::mutex>& logins, std::vector<ClientPtr>& displaced);
    // Takes the accepted socket in; the client to register with the monitor
    // (none for TCP cast clients, which are only written to). Throws
    // std::bad_alloc when memory runs out; the socket is closed then.
    ClientPtr AddClientLocked(aht::UniqueFd socket, const char* ip, unsigned short port);
    // A new client owning the socket, counted alive from its construction
    // until its last reference goes.
    ClientPtr MakeClient(aht::UniqueFd socket, const char* ip, unsigned short port, int id);
    void AwaitClientsDestroyed();
    // An id no client holds; nothing when all are held.
    std::optional<int> DrawClientIdLocked();
    ClientPtr FindLocked(int id) const;
    bool AnyOtherAuthedLocked(int id, int* count) const;
    // Writes to the clients `pick` selects (only the first with
    // `firstOnly`), dropping those that fail; `written` runs for each client
    // that took the bytes, still under the list lock.
    template <class Pick, class Written>
    int WriteEach(const char* data, int length, Pick pick, bool firstOnly, Written written);
    template <class Pick>
    int WriteEach(const char* data, int length, Pick pick, bool firstOnly) {
        return WriteEach(data, length, pick, firstOnly, [](CNetClient&) {});
    }
    // Runs `act(client, why)` on the client with that id under the list
    // lock; when act sets why, the client is closed, taken out and reported
    // with it. -1 without clients, 0 for an id not in the list, else act's
    // result.
    template <class Act>
    int OnClient(int id, Act act);
    // The one line a dropped client leaves: whole for one that logged in,
    // else within the budget.
    void LogDropped(CNetClient& client, std::string_view why);
    // Takes the clients out of the list; the caller closes and reports them.
    void RemoveLocked(const std::vector<ClientPtr>& gone);
    void ReportDisconnected(const std::vector<ClientPtr>& gone);
    // Writes the answer; with `authenticate` the client is marked
    // authenticated in the same step, so nothing fanned out precedes it.
    // The client is closed once it has had kMaxAnswers and is not
    // authenticated.
    void Answer(int id, const std::string& answer, bool authenticate);
    bool CredentialsAccepted(const std::string& credentials);
    CasterSettings Settings();

    const int _kind;
    const unsigned short _port;
    CLoginSlots _slots;
    // What peers that have not logged in cause to be logged, this server's
    // alone: a flood at another port leaves its lines alone.
    CLineBudget _outsiderLines;
    std::string _iface;
    std::string _mac;
    std::string _ip;
    std::string _greeting;
    std::string _loginPrefix;
    CasterSettings _caster;
    std::mutex _settingsMutex;  // interface texts, greeting, prefix, caster settings
    std::atomic<bool> _warnedNoSettings{false};
    std::atomic<std::chrono::seconds> _peerTimeout{kDefaultPeerTimeout};

    mutable std::mutex _listMutex;  // listening socket, client list, id generator
    std::vector<ClientPtr> _clients;
    // Every client still alive, in the list or not: one dropped inside its
    // own handler may still be using the server, so Close detaches it.
    std::vector<std::weak_ptr<CNetClient>> _created;
    // How many clients are not yet destroyed. The last reference to a client
    // may go on the event-monitor thread after its handler, so Close waits
    // until none is left: nothing of a client outlives its server.
    int _liveClients = 0;
    std::mutex _liveMutex;
    std::condition_variable _clientDestroyed;
    std::minstd_rand _random;
    aht::UniqueFd _spareFd;  // given up to shed a connection when descriptors run out
};
