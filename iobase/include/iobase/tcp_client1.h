#pragma once

#include <netinet/in.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "iobase/base_io1.h"
#include "taskkit/fd_monitor.h"

// Result of a connect operation.
enum TcpConnRet {
    TCP_CONN_SUCCESS = 1,
    TCP_CONN_FAILED = 2,  // the reason is logged
    TCP_CONN_PENDING = 3, // non-blocking connect under way; the callback tells
};

// Receives the result of a non-blocking connect, on the thread that runs
// the monitor.
class ITcpConnectCallback {
public:
    virtual void onConnectResult(TcpConnRet result) = 0;
    virtual ~ITcpConnectCallback() = default;
};

// IPv4 TCP client: Open, optionally Bind, then connect blocking, blocking
// with a time-out, or without blocking with the completion reported through
// a CFdMonitor and the connect callback. Logs on "RTK_LOG" as
// "TcpClient[<name>] ...". The descriptor and the connected flag may be read
// from any thread; name, addresses and callback are set before the client
// is shared.
class CTcpClient1 : public CBaseIo1, public CFdListener, public std::enable_shared_from_this<CTcpClient1> {
public:
    // The way to make a client that can use ConnectNB.
    static std::shared_ptr<CTcpClient1> create();
    CTcpClient1() = default;
    ~CTcpClient1() override;

    // The owning pointer; empty when the client is not owned by one.
    std::shared_ptr<CTcpClient1> getPtr();

    // True only once connected.
    bool IsOpen() const override { return connected_; }
    // A new socket (an open one is closed first). 0 or -1.
    int Open() override;
    int Close() override;
    // One read: the count, 0 when the peer closed, -1 on error or without a
    // socket.
    int Read(char* buffer, int length) override;
    // One write: its result, -1 without a socket or data.
    int Write(const char* buffer, int length) override;
    // Waits up to the time-out for readability, then reads once: the count,
    // 0 on time-out, -1 on error.
    int TimedRead(char* buffer, int length, unsigned long timeoutUs) override;
    // Writes everything, each wait for writability up to the time-out: the
    // count written when a wait runs out, -1 on a write error.
    int TimedWrite(const char* buffer, int length, unsigned long timeoutUs) override;

    // Binds the socket to the IPv4 address of the named interface and the
    // port. An IPv4 text is not taken as an interface: the address stays what
    // an earlier Bind found. 0, or -1 without socket, name or address, or
    // when bind fails.
    int Bind(const std::string& iface, unsigned short port);

    // The server is a dotted IPv4 address or a host name (first IPv4
    // address). Blocking; on failure the socket stays open for another try.
    TcpConnRet Connect(const std::string& server, unsigned int port);
    // Blocking up to `seconds`; on failure or time-out the socket is closed.
    TcpConnRet Connect(const std::string& server, unsigned int port, long seconds);
    // Returns at once: success, failure, or pending with the client
    // registered on the monitor for writability (level-triggered). The
    // callback then gets the result on every monitor pass in which the
    // socket is writable, until the owner removes the listener. Needs a
    // client made by create().
    TcpConnRet ConnectNB(const std::string& server, unsigned int port, CFdMonitor* monitor);
    void setConnectCallback(const std::shared_ptr<ITcpConnectCallback>& callback) { callback_ = callback; }

    // CFdListener: the monitor's calls while a connect is pending.
    void procListenWrite() override;
    void procListenError() override;
    int getFd() const override { return fd_; }

private:
    // Resolves the server into peer (false, logged, when it cannot).
    bool PreparePeer(const std::string& server, unsigned int port, sockaddr_in& peer);
    // Connects without blocking: success (blocking again), pending, or
    // failure (logged; the socket is closed when connect itself failed).
    TcpConnRet StartConnect(const std::string& server, unsigned int port);
    bool SetNonBlocking(bool on);
    // After writability: whether the pending connect succeeded; closes the
    // socket when it did not.
    bool CompleteConnect();
    void LogConnected(const std::string& server) const;
    void LogConnectError(const std::string& server, int error) const;
    void Notify(TcpConnRet result);

    std::atomic<int> fd_{-1};
    std::atomic<bool> connected_{false};
    uint16_t localPort_ = 0;
    uint16_t serverPort_ = 0;
    std::string localAddr_;
    std::string serverAddr_;
    std::weak_ptr<ITcpConnectCallback> callback_;
};
