#pragma once

#include <sys/socket.h>

#include <functional>
#include <mutex>
#include <string>

#include "fieldbook/hb_types.h"
#include "iobase/base_io.h"

// Base of the two field-book listening servers: a shared channel watched by
// the event monitor while it listens. On the monitor thread each readable
// event accepts one connection, non-blocking, and hands it to the
// client-create callback; the server itself never reads or writes.
//
// The listener is non-blocking. A failed accept that says nothing about the
// listener (would block, interrupted, connection aborted, protocol error)
// is passed over; when the process or system is out of descriptors the
// pending connection is accepted into a spare descriptor and dropped, so the
// listener does not stay readable. Any other accept failure, and a closed or
// exception event, close the server; Close reports itself through the
// server-close callback, and Open can listen again on the same object.
class CHbServer : public CBaseIo {
public:
    using ClientCreateCallback = std::function<void(const khb::HbClientInitData&)>;
    using ServerCloseCallback = std::function<void()>;

    // The words of a server's log lines.
    struct LogWords {
        const char* eventPrefix;  // "HbServer-wifi"
        const char* tag;          // "HbServer-wifi"
        const char* link;         // "network"
    };

    ~CHbServer() override;

    void SetHbClientCreateCallbackFunc(ClientCreateCallback callback);
    void SetHbServerCloseCallbackFunc(ServerCloseCallback callback);
    void SetSsid(const std::string& ssid);

    // Stops listening (when listening) and calls the server-close callback; 0.
    int Close() override;
    int Read(char* /*buffer*/, int /*length*/) override { return 0; }
    int Write(const char* /*data*/, int /*length*/) override { return 0; }
    // Accepts on a readable event; always -1.
    int EventCB(IoEvent event) override;

    // The text the login codes of this server's clients are computed from.
    virtual std::string GetAuthBaseStr() = 0;

protected:
    CHbServer(int ioType, int connId, const LogWords& words);

    // Takes a bound, listening socket and starts watching it.
    void StartListening(int fd);
    // The peer's name from the address accept returned.
    virtual std::string PeerName(const sockaddr_storage& address) const = 0;
    std::string Ssid() const;

private:
    void Accept();
    // Accepts the pending connection into the spare descriptor and closes it.
    void DropPending(int listener);

    const LogWords& _words;
    std::mutex _listenLock;  // the listening descriptor and the spare
    int _spareFd = -1;
    mutable std::mutex _stateLock;  // callbacks and SSID
    ClientCreateCallback _onClient;
    ServerCloseCallback _onClose;
    std::string _ssid;
};
