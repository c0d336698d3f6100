#pragma once

#include <optional>
#include <string>

#include "net/ntrip_link.h"

// The base's NTRIP 1.0 server: logs in to a caster's mount point with a
// SOURCE request and pushes the base's correction frames to it; with the
// NTRIP flag off a raw TCP (or UDP placeholder) uplink. Nothing is read from
// the caster: its answer is not awaited, and a refused login shows when the
// caster closes and a write fails.
//
// The controller drives it like the NTRIP client (SetNtripCaster, Prepare or
// DnsResolve, Connect, StartStream at once or on NET_CMD_CONNECTED) and hands
// it every correction frame through UpdateData from its data worker, while
// its command thread and supervision step may Reset, Close or Disconnect:
// the link mutex serialises them, so a write never meets a descriptor closed
// on another thread. The SOURCE request goes out without the mutex (see
// NtripLink): a caster slow to take it keeps no write or close waiting, and
// a second start meanwhile returns -1 at once.
//
// The mount point and the password (sent raw) must be bytes 0x21 to 0x7E; a
// refused one closes the link (state 0) with an error line naming the field,
// and nothing goes on the wire.
class CNtripServer {
public:
    explicit CNtripServer(const NtripTimeouts& timeouts = {});
    virtual ~CNtripServer() = default;
    CNtripServer(const CNtripServer&) = delete;
    CNtripServer& operator=(const CNtripServer&) = delete;

    // Closes and deletes the channel installed before; takes ownership.
    void SetDataIo(CBaseIo* io);
    // Interface (or dotted address) and port the channel binds to before
    // connecting; an empty interface binds nothing.
    void SetLocalIface(const std::string& iface, unsigned short port);
    // Stores the caster, forgets a resolved address; state 1.
    void SetNtripCaster(const std::string& addr, unsigned short port, const std::string& mount,
                        const std::string& password, bool ntrip);
    // 0 and state 2 for a dotted or empty caster address; -1 for a host
    // name (state 1 until DnsResolve).
    int Prepare();
    // The resolved dotted address; state 2; 0.
    int DnsResolve(std::string& addr);
    // The configured (not the resolved) caster address and the port; 0.
    int GetPeerAddr(std::string& addr, unsigned short& port);

    // Opens the channel, binds it when an interface is set (a failed bind
    // does not stop the connect) and starts a non-blocking connect: 0
    // connected at once (state 4), -1 pending (state 3) or failed (state 0).
    int Connect();
    // With the channel open, sends the SOURCE request (or starts the raw
    // stream): 0 with state 5; otherwise -1 with the channel closed, state 0.
    int StartStream();
    // Writes correction bytes while streaming: the write result, or -1 when
    // nothing was written. A failed write closes the link.
    int UpdateData(const char* data, int len);

    int GetStat() const { return _link.State(); }
    // Whether a connection event with this origin is of the link's current
    // connection (NtripLink::OnConnection): one of a socket the link has
    // closed or replaced since must not act on it.
    bool OnConnection(uint64_t origin);
    // Closes the channel when open; state 0 (nothing without a channel). 0.
    int Close();
    // Closes a channel that is open, connects again and starts the stream
    // when the connect completed at once; 0 without a channel, else the
    // result of the last step.
    int Reset();
    // Closes the channel when open; state 0; 0.
    int Disconnect();

private:
    int ConnectLocked();
    // The steps of StartStream: under the link mutex, its result when it
    // ends there, else nothing and the request to send; the settling under
    // the mutex again, once the request went out or failed.
    std::optional<int> PrepareStartLocked(std::string& request);
    int SettleStartLocked(bool sent);
    int CloseLocked();

    const NtripTimeouts _timeouts;
    NtripLink _link;
    bool _ntrip = false;
    std::string _localIface;
    unsigned short _localPort = 0;
    std::string _mount;
    std::string _password;
};
