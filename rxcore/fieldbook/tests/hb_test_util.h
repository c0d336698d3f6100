#pragma once

// Helpers of the field-book link tests: waiting for conditions, connected
// socket pairs and loopback TCP pairs, and the CMD_BT events a router got.

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "fieldbook/hb_types.h"
#include "iobase/cmd_msg.h"
#include "iobase/rtk_types.h"
#include "testkit/fieldbook_client.h"
#include "testkit/peer_runner.h"
#include "testkit/recording_router.h"

namespace hb_test {

using namespace std::chrono_literals;

// Polls the condition until it holds or the time-out passes.
template <class Condition>
bool WaitUntil(Condition&& condition, std::chrono::milliseconds timeout = 10s) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(2ms);
    }
    return true;
}

// A connected local stream pair: `ours` for the code under test, `peer` for
// the test. Either end may be handed over (set to -1); the rest is closed.
struct SocketPair {
    SocketPair() {
        int ends[2];
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, ends) == 0) {
            ours = ends[0];
            peer = ends[1];
        }
    }
    ~SocketPair() {
        for (const int fd : {ours, peer}) {
            if (fd >= 0) {
                close(fd);
            }
        }
    }
    SocketPair(const SocketPair&) = delete;
    SocketPair& operator=(const SocketPair&) = delete;

    int TakeOurs() { return std::exchange(ours, -1); }
    int TakePeer() { return std::exchange(peer, -1); }

    int ours = -1;
    int peer = -1;
};

// A listener on 127.0.0.1 at a free port, accepting one connection at a time.
class Listener {
public:
    Listener() : port_(testkit::FreeTcpPort()) {
        fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(static_cast<uint16_t>(port_));
        bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        listen(fd_, 8);
    }
    ~Listener() { close(fd_); }
    Listener(const Listener&) = delete;
    Listener& operator=(const Listener&) = delete;

    int port() const { return port_; }
    // The accepted end, non-blocking, as a server hands it over.
    int Accept() const { return accept4(fd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC); }

private:
    int port_;
    int fd_ = -1;
};

inline void SetBuffers(int fd, int sendBytes, int receiveBytes) {
    setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &sendBytes, sizeof sendBytes);
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveBytes, sizeof receiveBytes);
}

// Reads what is waiting on a non-blocking descriptor.
inline std::string Drain(int fd) {
    std::string all;
    char buffer[65536];
    for (ssize_t n; (n = recv(fd, buffer, sizeof buffer, MSG_DONTWAIT)) > 0;) {
        all.append(buffer, static_cast<size_t>(n));
    }
    return all;
}

// One CMD_BT event as the router got it.
struct HbEvent {
    int subId = 0;
    int src = 0;
    std::optional<HbConnEvent_t> payload;  // none for the serial client's events
};

inline std::vector<HbEvent> HbEvents(const testkit::RecordingRouter& router) {
    std::vector<HbEvent> events;
    for (const auto& arrival : router.Messages()) {
        if (arrival.msg->MsgType() != MSG_TYPE_CMD) {
            continue;
        }
        auto& command = static_cast<CCmdMsg&>(*arrival.msg);
        if (command.CmdId() != CMD_BT) {
            continue;
        }
        HbEvent event{command.SubId(), command.MsgSrc(), std::nullopt};
        if (command.Size() == sizeof(HbConnEvent_t)) {
            HbConnEvent_t payload{};
            std::memcpy(&payload, command.GetCmd()->payload, sizeof payload);
            event.payload = payload;
        }
        events.push_back(event);
    }
    return events;
}

// Waits for the count of CMD_BT events; they, or what came by then.
inline std::vector<HbEvent> WaitHbEvents(const testkit::RecordingRouter& router, size_t count,
                                         std::chrono::milliseconds timeout = 10s) {
    WaitUntil([&] { return HbEvents(router).size() >= count; }, timeout);
    return HbEvents(router);
}

}  // namespace hb_test
