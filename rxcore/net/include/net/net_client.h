#pragma once

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <string_view>

#include "iobase/base_io.h"
#include "net/caster_request.h"

class CNetServer;

// One accepted connection of a network server (io type 2, device type
// DEVT_NET, name "NET"; connection id = the client id the server drew).
//
// A shared channel: the server owns it through a std::shared_ptr and
// registers it with the event monitor once set up, so a client dropped
// inside its own read handler lives until that handler has returned.
//
// Locks: the client's I/O mutex guards the socket during Close, Read and
// Write and is never held while the server's list lock is taken; the handler
// mutex is held for a whole event handler and by Detach, so a server that
// goes away first waits for a handler that still uses it.
class CNetClient : public CBaseIo {
public:
    // Takes the accepted (non-blocking) socket; not authenticated.
    CNetClient(CNetServer* server, const char* ip, unsigned short port, int fd, int id);
    ~CNetClient() override;

    // The socket is the accepted one: nothing to do, 0.
    int Open() override { return 0; }
    // Clears the authenticated flag and closes the socket; 0.
    int Close() override;
    // One read. A failure other than "nothing there yet" (EAGAIN) closes the
    // client through its server (or itself without one); -1 for bad
    // arguments or no socket.
    int Read(char* buffer, int length) override;
    // Writes every byte. A full socket is waited for 5 ms at a time, at most
    // five times in all; when the bytes still do not fit, or on any other
    // failure, the client is closed and -1 returned, so a peer never sees
    // part of a write followed by a later one.
    int Write(const char* data, int length) override;
    int EventCB(IoEvent event) override;
    // Starts or stops the traffic dump into the network dump directory
    // ("NWDATA_<id>_<date-time>.bin"); the name argument is not used.
    void LogDump(bool on, std::string fileName) override;
    // Caster clients: each request, once it has come in whole, as a
    // CTextMsg to the router, until the client is authenticated: from then
    // on the connection carries the stream and what it sends is dropped.
    // Others: the bytes as a raw CDataMsg.
    int Dispatch(const char* data, int length) override;

    // One read without side effects: the count, 0 at end of stream, -1 with
    // errno set (EAGAIN when nothing is waiting).
    int Receive(char* buffer, int length);

    // -1 without socket, 1 connected, 2 authenticated.
    int GetStat();
    int ChanId() { return GetConnId(); }
    bool IsAuthed() const { return _authed; }
    bool LoggedIn() const { return IsAuthed(); }
    // Logging in also has the client log its own lines (from construction
    // on it logs none: its peer may be anyone).
    void SetAuth(bool on);
    // Empty: the client has no hardware address of its own.
    const std::string& MacAddr() const { return _mac; }
    const std::string& IPAddr() const { return _ip; }
    unsigned short PeerPort() const { return _peerPort; }
    std::chrono::steady_clock::time_point AcceptedAt() const { return _acceptedAt; }
    // Counts an answer written to the client; the count so far. Called
    // under the server's list lock.
    int Answered() { return ++_answers; }

    // The server is going: waits for a handler in progress, then forgets
    // the server and the router.
    void Detach();

private:
    // Called with the handler mutex held; why says what ended the client.
    void DropThroughServer(std::string_view why);
    int CloseLocked();

    CNetServer* _server;  // guarded by _handlerMutex
    const std::string _ip;
    const std::string _mac;
    const unsigned short _peerPort;
    const std::chrono::steady_clock::time_point _acceptedAt = std::chrono::steady_clock::now();
    int _answers = 0;  // guarded by the server's list lock
    std::atomic<bool> _authed{false};
    std::mutex _ioMutex;
    std::mutex _handlerMutex;
    rx::net::NtripRequestCollector _request;  // monitor thread only
};
