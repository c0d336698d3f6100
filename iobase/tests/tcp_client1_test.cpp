/*
 * Exercises CTcpClient1 against real sockets on the loopback address: blocking, timed and
 * non-blocking connects, transfers, binding and the log lines of failures. LoopbackServer supplies
 * a peer on a free port, either listening or bound only so that connects are refused, and
 * FullServer one that leaves connects unanswered. A client must be opened before it connects. For
 * non-blocking connects the test itself runs the CFdMonitor through RunUntilResult until
 * RecordingCallback holds a result. OutputCapture takes over standard output where log lines are
 * compared.
 */
#include "iobase/tcp_client1.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "taskkit/unique_fd.h"
#include "testkit/output_capture.h"

using aht::UniqueFd;
using testkit::OutputCapture;

namespace {

constexpr int kMaxEvents = 8;

sockaddr_in Loopback(uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

uint16_t PortOf(int fd) {
    sockaddr_in address{};
    socklen_t length = sizeof address;
    EXPECT_EQ(0, getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length));
    return ntohs(address.sin_port);
}

// A loopback socket on a port of its own; listening with the backlog given.
class LoopbackServer {
public:
    // Port 0 lets the kernel pick a free port, which PortOf then reads back, so tests do not
    // collide on a fixed number. Without listening the port stays taken but refuses connects. The
    // checks are EXPECT because the fatal ASSERT forms cannot be used in a constructor.
    explicit LoopbackServer(int backlog = 8, bool listening = true)
        : fd_(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        const sockaddr_in address = Loopback(0);
        EXPECT_EQ(0, bind(fd_.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address));
        if (listening) {
            EXPECT_EQ(0, listen(fd_.get(), backlog));
        }
        port_ = PortOf(fd_.get());
    }
    uint16_t port() const { return port_; }
    // Waits until a connection is there; the caller owns the descriptor returned.
    UniqueFd Accept() const { return UniqueFd(accept4(fd_.get(), nullptr, nullptr, SOCK_CLOEXEC)); }

private:
    UniqueFd fd_;
    uint16_t port_;
};

// A listener whose accept queue is full: further connects get no answer.
class FullServer : public LoopbackServer {
public:
    // Connects one socket after another until one gets no answer within 500 ms, which shows that
    // the queue is full. The number needed is up to the kernel, so it is found by trying, with 16
    // as the limit.
    FullServer() : LoopbackServer(0) {
        for (int i = 0; i < 16; ++i) {
            UniqueFd filler(socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
            const sockaddr_in address = Loopback(port());
            // The result is ignored: a non-blocking connect normally reports that it is in
            // progress, and the poll below tells whether it was answered.
            connect(filler.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address);
            pollfd entry{filler.get(), POLLOUT, 0};
            const bool answered = poll(&entry, 1, 500) > 0;
            // Kept before the answer is looked at, so that the unanswered socket stays open as
            // well.
            fillers_.push_back(std::move(filler));
            if (!answered) {
                return;
            }
        }
        ADD_FAILURE() << "the accept queue never filled";
    }

private:
    // Held open as long as the server lives, so that the queue stays full during the test.
    std::vector<UniqueFd> fillers_;
};

// Keeps results in order of arrival. It needs no lock because the test thread runs the monitor and
// looks at the results between passes.
class RecordingCallback : public ITcpConnectCallback {
public:
    void onConnectResult(TcpConnRet result) override { results.push_back(result); }
    std::vector<TcpConnRet> results;
};

// Returns a shared pointer since ConnectNB refuses a client that is not held by one.
std::shared_ptr<CTcpClient1> OpenClient() {
    auto client = CTcpClient1::create();
    client->setName("test");
    EXPECT_EQ(0, client->Open());
    return client;
}

// Runs the monitor until the callback has a result or 30 s pass.
void RunUntilResult(CFdMonitor& monitor, const RecordingCallback& callback) {
    epoll_event events[kMaxEvents];
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (callback.results.empty() && std::chrono::steady_clock::now() < deadline) {
        monitor.procMonitor(100, events, kMaxEvents);
    }
}

TEST(TcpClient1, OpenedButNotConnectedUntilConnect) {
    LoopbackServer server;
    CTcpClient1 client;
    client.setName("gnss");
    OutputCapture out(STDOUT_FILENO);
    // The server is listening, so this failure comes from the missing socket alone.
    EXPECT_EQ(TCP_CONN_FAILED, client.Connect("127.0.0.1", server.port()));
    EXPECT_EQ(0, client.Open());
    EXPECT_LE(0, client.getFd());
    // A socket exists from Open on, but IsOpen speaks of the connection and stays false until
    // Connect succeeds.
    EXPECT_FALSE(client.IsOpen());
    // The zero-padded form has to reach the same address, and the log repeats it as it was given.
    // The connect succeeds before any Accept because the kernel completes it from the backlog.
    EXPECT_EQ(TCP_CONN_SUCCESS, client.Connect("127.000.000.001", server.port()));
    EXPECT_TRUE(client.IsOpen());
    EXPECT_EQ(0, client.Close());
    EXPECT_FALSE(client.IsOpen());
    EXPECT_EQ(-1, client.getFd());
    const std::string log = out.Take();
    // The lines stop where a port or descriptor number follows, as these change from run to run.
    for (const std::string line : {"TcpClient[gnss] connection fd is 0.", "TcpClient[gnss] open success: ",
                                   "TcpClient[gnss] connect success: saddr=127.000.000.001, sprot=",
                                   "TcpClient[gnss] close success"}) {
        EXPECT_NE(std::string::npos, log.find(line)) << line << "\n" << log;
    }
}

TEST(TcpClient1, BlockingConnectExchangesData) {
    LoopbackServer server;
    auto client = OpenClient();
    ASSERT_EQ(TCP_CONN_SUCCESS, client->Connect("localhost", server.port()));
    const UniqueFd peer = server.Accept();
    ASSERT_TRUE(peer);

    EXPECT_EQ(5, client->Write("hello", 5));
    char buffer[16] = {};
    EXPECT_EQ(5, read(peer.get(), buffer, sizeof buffer));
    EXPECT_EQ("hello", std::string(buffer, 5));

    // With a zero time-out and nothing waiting the result is 0, distinct from the -1 of a client
    // without a socket.
    EXPECT_EQ(0, client->TimedRead(buffer, sizeof buffer, 0)) << "nothing to read yet";
    EXPECT_EQ(3, write(peer.get(), "abc", 3));
    // Returns the three bytes that came and does not wait to fill the buffer.
    EXPECT_EQ(3, client->TimedRead(buffer, sizeof buffer, 5000000));
    EXPECT_EQ("abc", std::string(buffer, 3));
    EXPECT_EQ(4, client->TimedWrite("wxyz", 4, 1000000));
    EXPECT_EQ(4, read(peer.get(), buffer, sizeof buffer));
    EXPECT_EQ(2, write(peer.get(), "ok", 2));
    EXPECT_EQ(2, client->Read(buffer, sizeof buffer));
}

TEST(TcpClient1, ChannelOperationsWithoutASocket) {
    CTcpClient1 client;
    char buffer[4];
    OutputCapture out(STDOUT_FILENO);
    EXPECT_EQ(-1, client.Read(buffer, sizeof buffer));
    EXPECT_EQ(-1, client.Write("x", 1));
    EXPECT_EQ(-1, client.TimedRead(buffer, sizeof buffer, 0));
    EXPECT_EQ(-1, client.TimedWrite("x", 1, 0));
    // Unlike the other calls this one returns 0 without a socket; only its log line tells that
    // nothing was done.
    EXPECT_EQ(0, client.TimedWR(buffer, 1, 1, 0, 0, 0));
    const std::string log = out.Take();
    EXPECT_NE(std::string::npos, log.find("TcpClient[] read error: fd:-1, len:4")) << log;
    EXPECT_NE(std::string::npos, log.find("Write failed.")) << log;
    EXPECT_NE(std::string::npos, log.find("method not implemented.")) << log;
}

TEST(TcpClient1, FailedConnects) {
    LoopbackServer closed(0, false);  // bound, not listening: refused
    auto client = OpenClient();
    OutputCapture out(STDOUT_FILENO);
    // The address here is two quote characters, which count as an empty address just as no text
    // would.
    EXPECT_EQ(TCP_CONN_FAILED, client->Connect("\"\"", closed.port()));
    EXPECT_EQ(TCP_CONN_FAILED, client->Connect("127.0.0.1", closed.port()));
    EXPECT_LE(0, client->getFd()) << "a failed blocking connect keeps the socket";
    // The third argument selects the timed connect. After it fails, the client must be opened
    // again before another try.
    EXPECT_EQ(TCP_CONN_FAILED, client->Connect("127.0.0.1", closed.port(), 5));
    EXPECT_EQ(-1, client->getFd()) << "a failed timed connect closes it";
    const std::string log = out.Take();
    EXPECT_NE(std::string::npos, log.find("TcpClient[test] connection saddr empty")) << log;
    EXPECT_NE(std::string::npos,
              log.find("TcpClient[test] connect error: saddr=127.0.0.1, sprot=" + std::to_string(closed.port()) +
                       ", errno=" + std::to_string(ECONNREFUSED)))
        << log;
}

TEST(TcpClient1, TimedConnect) {
    LoopbackServer server;
    auto client = OpenClient();
    EXPECT_EQ(TCP_CONN_SUCCESS, client->Connect("127.0.0.1", server.port(), 5));
    EXPECT_TRUE(client->IsOpen());
    const UniqueFd peer = server.Accept();
    EXPECT_EQ(1, write(peer.get(), "z", 1));
    char byte = 0;
    EXPECT_EQ(1, client->Read(&byte, 1)) << "blocking again after the connect";
}

TEST(TcpClient1, TimedConnectToAFullAcceptQueueTimesOut) {
    FullServer server;
    auto client = OpenClient();
    OutputCapture out(STDOUT_FILENO);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(TCP_CONN_FAILED, client->Connect("127.0.0.1", server.port(), 1));
    // The limit is one second; 900 ms leaves some tolerance and still tells a time-out from a
    // refusal, which would come at once.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(900));
    EXPECT_EQ(-1, client->getFd());
    EXPECT_FALSE(client->IsOpen());
    const std::string log = out.Take();
    EXPECT_NE(std::string::npos, log.find("TcpClient[test] connect timeout , close")) << log;
}

TEST(TcpClient1, NonBlockingConnectReportsThroughTheMonitor) {
    LoopbackServer server;
    CFdMonitor monitor("");
    ASSERT_TRUE(monitor.openMonitor());
    auto callback = std::make_shared<RecordingCallback>();
    auto client = OpenClient();
    client->setConnectCallback(callback);
    const TcpConnRet started = client->ConnectNB("127.0.0.1", server.port(), &monitor);
    // A loopback connect may finish at once or stay pending, and both are right. Only the pending
    // case goes through the monitor and the callback, so only there is a result awaited.
    ASSERT_TRUE(started == TCP_CONN_SUCCESS || started == TCP_CONN_PENDING) << started;
    if (started == TCP_CONN_PENDING) {
        EXPECT_TRUE(monitor.isListenerAdd(client->getFd()));
        RunUntilResult(monitor, *callback);
        ASSERT_FALSE(callback->results.empty());
        EXPECT_EQ(TCP_CONN_SUCCESS, callback->results.front());
        // The listener is taken off by the descriptor it was added under, while the client still
        // has it.
        monitor.deleteListener(client->getFd());
    }
    EXPECT_TRUE(client->IsOpen());
    const UniqueFd peer = server.Accept();
    EXPECT_EQ(2, client->Write("hi", 2));
}

TEST(TcpClient1, NonBlockingConnectRefusedReportsFailure) {
    LoopbackServer closed(0, false);
    CFdMonitor monitor("");
    ASSERT_TRUE(monitor.openMonitor());
    auto callback = std::make_shared<RecordingCallback>();
    auto client = OpenClient();
    client->setConnectCallback(callback);
    const TcpConnRet started = client->ConnectNB("127.0.0.1", closed.port(), &monitor);
    // The refusal may show up in the call itself or later through the callback; in both cases the
    // client ends up closed, without a descriptor.
    if (started == TCP_CONN_PENDING) {
        RunUntilResult(monitor, *callback);
        ASSERT_FALSE(callback->results.empty());
        EXPECT_EQ(TCP_CONN_FAILED, callback->results.front());
    } else {
        EXPECT_EQ(TCP_CONN_FAILED, started);
    }
    EXPECT_FALSE(client->IsOpen());
    EXPECT_EQ(-1, client->getFd());
}

TEST(TcpClient1, NonBlockingConnectNeedsASharedClientAndAMonitor) {
    FullServer server;  // the connect stays pending
    // On the stack and owned by no shared pointer, so getPtr gives null and ConnectNB has nothing
    // it could hold on to.
    CTcpClient1 plain;
    plain.setName("plain");
    ASSERT_EQ(0, plain.Open());
    auto shared = OpenClient();
    OutputCapture out(STDOUT_FILENO);
    CFdMonitor monitor("");
    EXPECT_EQ(TCP_CONN_FAILED, plain.ConnectNB("127.0.0.1", server.port(), &monitor));
    EXPECT_EQ(TCP_CONN_FAILED, shared->ConnectNB("127.0.0.1", server.port(), nullptr));
    const std::string log = out.Take();
    EXPECT_NE(std::string::npos, log.find("TcpClient[plain] connect error: must be a shared ptr")) << log;
    EXPECT_NE(std::string::npos, log.find("TcpClient[test] connect error: monitor is null")) << log;
    EXPECT_EQ(nullptr, plain.getPtr());
    EXPECT_EQ(shared, shared->getPtr());
}

TEST(TcpClient1, BindToTheAddressOfAnInterface) {
    auto client = OpenClient();
    EXPECT_EQ(-1, client->Bind("rxnosuch0", 0)) << "no such interface, so no address";
    EXPECT_EQ(-1, client->Bind("127.0.0.1", 0)) << "an address is not an interface name";
    EXPECT_EQ(-1, client->Bind("", 0));
    // Bind takes an interface name and uses that interface's address, which for "lo" is the
    // loopback address read back below. Port 0 leaves the port to the kernel.
    EXPECT_EQ(0, client->Bind("lo", 0));
    sockaddr_in local{};
    socklen_t length = sizeof local;
    ASSERT_EQ(0, getsockname(client->getFd(), reinterpret_cast<sockaddr*>(&local), &length));
    EXPECT_EQ(htonl(INADDR_LOOPBACK), local.sin_addr.s_addr);

    LoopbackServer server;
    EXPECT_EQ(TCP_CONN_SUCCESS, client->Connect("127.0.0.1", server.port()));
    // Never opened, so there is no socket to bind even though the interface exists.
    CTcpClient1 closed;
    EXPECT_EQ(-1, closed.Bind("lo", 0));
}

}  // namespace
