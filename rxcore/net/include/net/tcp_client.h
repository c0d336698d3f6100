#pragma once

#include <netinet/in.h>

#include <atomic>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "iobase/base_io.h"

// The channel of the receiver's outgoing TCP links (NTRIP client and server,
// TCP push, source-table fetch, HTTP client): an IPv4 stream socket watched
// by the event monitor. Received bytes go through the channel's parser to its
// router; a completed, failed or lost connection is posted to the router as
// CMD_NET with NET_CMD_CONNECTED or NET_CMD_DISCONNECTED, the connection
// id as source and the socket's connection as origin (each Open takes a new
// one: CBaseIo::Origin), always before the channel closes itself: an event
// acts only on the connection it came from, never on a later socket of the
// channel or on another channel of the same connection id. Its owner also uses
// the timed reads and writes for request/answer exchanges, with read watching
// off so that the monitor does not take the answer away.
//
// Threads: EventCB runs on "BaseIoMonitor", everything else on the owner's
// thread. A descriptor that Close takes while a transfer on another thread
// still uses it is shut down at once, which ends the transfer's wait, and
// closed when that transfer ends, so no transfer ever lands on a descriptor
// number the process has reused meanwhile. Likewise an
// event acts on the socket it came from alone: when the owner has closed or
// replaced that socket meanwhile (a reconnect), the new one is neither read,
// completed, reported nor closed for it.
class CTcpClient : public CBaseIo {
public:
    // No socket, not connected; registers with the event monitor.
    explicit CTcpClient(int connId);
    ~CTcpClient() override;

    // A fresh socket (an open one is closed first), a connection of its own
    // with a new origin: 0, or -1 when none can be created.
    int Open() override;
    // Closes the socket if there is one; always 0.
    int Close() override;
    // One read: the count, 0 when the peer closed, -1 without a socket.
    int Read(char* buffer, int length) override;
    // One send (never raising SIGPIPE): its result, -1 without a socket.
    int Write(const char* data, int length) override;
    // Waits up to the time-out for data, then reads once: the count, 0 on
    // time-out or when the peer closed, -1 without a socket, for no buffer or
    // on error.
    int TimedRead(char* buffer, int length, unsigned long timeoutUs) override;
    // Writes the whole buffer, each wait for room up to the time-out: the
    // bytes written when the buffer is out or a wait ran out; a failed write
    // closes the channel (no event) and ends with what was written before.
    // -1 without a socket or data.
    int TimedWrite(const char* data, int length, unsigned long timeoutUs) override;
    int EventCB(IoEvent event) override;

    // True once a connect completed; false after Open, Close and a failed
    // or pending connect.
    bool IsConnect() const { return _connected; }
    // Blocking connect to a dotted address or host name (first IPv4
    // address): 0, -1 when connect fails, -2 without a socket or address.
    int Connect(const std::string& server, unsigned int port);
    // Non-blocking connect: 0 connected at once (no event follows), -1
    // pending (the completion comes as an event), -2 without a socket or
    // address, or when connect failed (the socket is then closed).
    int ConnectNB(const std::string& server, unsigned int port);
    // Binds the socket before a connect to a dotted address, or to the IPv4
    // address of the named interface: bind's result, or -1 without a socket,
    // name or address.
    int Bind(const std::string& iface, unsigned short port);

    // Whether a resolved target (dotted address, port) is one the program
    // may not connect to.
    using TargetRule = bool (*)(const std::string& dotted, unsigned port);
    // Sets the rule every later connect of every channel holds its target
    // to (null: none); a refused target is logged and fails as one without
    // an address.
    static void RefuseTargets(TargetRule refused);

private:
    // A transfer's hold on the descriptor; see the class comment.
    class FdUse;

    // The descriptor for a transfer (-1 when closed), counted as in use;
    // with `servedEvent`, within EventCB, the one whose event is served (-1
    // when the owner has closed or replaced it since).
    int BeginUse(bool servedEvent);
    void EndUse();
    // Closes the descriptor now, or shuts it down now and closes it when the
    // last transfer using it ends.
    void Retire(int fd);
    int CloseLocked();
    // The peer address for a connect; false (logged) without one or when
    // the rule set by RefuseTargets refuses it.
    bool PreparePeer(const std::string& server, unsigned int port, sockaddr_in& peer);
    // The served socket `fd`, kept open by the caller: its connect completed.
    void CompleteConnect(int fd);
    // The origin of the connection on `fd`, kept open by the caller, while
    // it is still the channel's socket (its number is not given to another
    // while it is kept open); none once the owner closed or replaced it.
    std::optional<uint64_t> OriginOf(int fd);
    // The served socket `fd` ended: reported and closed while it is still
    // the channel's socket; one the owner has replaced is left alone.
    void End(int fd);
    void PostNetEvent(int subId, uint64_t origin);

    std::mutex _fdMutex;  // Open, Close and the use count
    int _users = 0;
    std::vector<int> _retired;
    std::atomic<bool> _connected{false};
    std::vector<char> _receive;  // one read per readable event

    static std::atomic<TargetRule> _refused;
};
