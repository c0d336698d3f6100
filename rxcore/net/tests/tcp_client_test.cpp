/*
 * Exercises the TCP client channel over real loopback sockets, and checks that the UDP client is
 * inert. The TCP tests open a channel with a recording router attached, connect it to a local
 * listener, act as the peer through the accepted descriptor, and compare return values, channel
 * state and the network events the router collected. A non-blocking connect may finish at once or
 * stay pending, so the tests accept both outcomes and wait on conditions instead of assuming a
 * timing. One test uses a router that blocks inside the DISCONNECTED post to force an interleaving
 * between the monitor thread and the owner.
 */
#include "net/tcp_client.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>

#include "iobase/base_io_monitor.h"
#include "net/udp_client.h"
#include "net_test_util.h"
#include "taskkit/unique_fd.h"
#include "testkit/peer_runner.h"
#include "testkit/tcp_peers.h"

namespace net_test {
namespace {

using aht::UniqueFd;
using testkit::LoopbackListener;

// The channel is given the router's address, so callers declare the router first and it is
// destroyed after the channel. A failed Open is only an EXPECT because ASSERT macros cannot be
// used in a function that returns a value.
std::unique_ptr<CTcpClient> OpenChannel(RecordingRouter& router) {
    auto channel = std::make_unique<CTcpClient>(CONNID_NTRIP_CLIENT);
    channel->SetDevt(DEVT_NET);
    channel->MsgRouter(&router);
    EXPECT_EQ(0, channel->Open());
    return channel;
}

// Connects without blocking and waits for a pending connect to complete.
void ConnectTo(CTcpClient& channel, const RecordingRouter& router, int port) {
    // 0 means connected already, with no event to wait for; -1 means pending. An ASSERT that fails
    // here leaves this helper only, and the calling test carries on.
    const int result = channel.ConnectNB("127.0.0.1", static_cast<unsigned>(port));
    ASSERT_TRUE(result == 0 || result == -1) << result;
    if (result == -1) {
        ASSERT_TRUE(WaitForNetEvent(router, NET_CMD_CONNECTED));
    }
    ASSERT_TRUE(channel.IsConnect());
}

TEST(TcpClient, NonBlockingConnectCompletesOnTheMonitorThread) {
    LoopbackListener listener;
    RecordingRouter router;
    auto channel = OpenChannel(router);
    const int result = channel->ConnectNB("127.0.0.1", static_cast<unsigned>(listener.port()));
    if (result == 0) {
        EXPECT_TRUE(NetEvents(router).empty()) << "connected at once: no event";
    } else {
        ASSERT_EQ(-1, result);
        ASSERT_TRUE(WaitForNetEvent(router, NET_CMD_CONNECTED));
        // Comparing the whole list also proves that the event came exactly once.
        EXPECT_EQ(std::vector<NetEvent>({{NET_CMD_CONNECTED, CONNID_NTRIP_CLIENT, DEVT_NET, "BaseIoMonitor"}}),
                  NetEvents(router));
    }
    EXPECT_TRUE(channel->IsConnect());
    // The kernel completes the handshake from the listener's backlog, so the channel can be
    // connected before Accept is called.
    const UniqueFd peer(listener.Accept());
    ASSERT_TRUE(peer);
    EXPECT_EQ(5, channel->Write("hello", 5));
    char buffer[8] = {};
    EXPECT_EQ(5, read(peer.get(), buffer, sizeof buffer));
}

TEST(TcpClient, FailedConnectReportsDisconnectedThenCloses) {
    RecordingRouter router;
    auto channel = OpenChannel(router);
    const int result = channel->ConnectNB("127.0.0.1", static_cast<unsigned>(testkit::FreeTcpPort()));
    if (result == -1) {
        // Waits for the close and not for the event: the event is posted first, so a closed
        // channel means it is already recorded.
        ASSERT_TRUE(WaitUntil([&] { return !channel->IsOpen(); }));
        EXPECT_EQ(std::vector<NetEvent>({{NET_CMD_DISCONNECTED, CONNID_NTRIP_CLIENT, DEVT_NET, "BaseIoMonitor"}}),
                  NetEvents(router));
    } else {
        EXPECT_EQ(-2, result) << "refused at once: the socket is closed";
        EXPECT_FALSE(channel->IsOpen());
    }
    EXPECT_FALSE(channel->IsConnect());
}

// Received bytes go to the router as a raw data message from the link; a
// peer that leaves gives exactly one DISCONNECTED, posted before the close.
TEST(TcpClient, ReadsUntilThePeerLeaves) {
    LoopbackListener listener;
    RecordingRouter router;
    auto channel = OpenChannel(router);
    ConnectTo(*channel, router, listener.port());
    UniqueFd peer(listener.Accept());
    // Asynchronous reading is switched on only once connected. The TimedRead test leaves it off
    // and fetches the bytes itself.
    channel->SetAsync(IO_WAIT_READ, true);

    ASSERT_EQ(3, write(peer.get(), "abc", 3));
    ASSERT_TRUE(router.WaitForMessages(1));
    const Received raw = DataMessages(router, DATA_TYPE_RAW);
    EXPECT_EQ(std::vector<std::string>{"abc"}, raw.frames);
    EXPECT_EQ(std::vector<int>{CONNID_NTRIP_CLIENT}, raw.sources);

    peer.Close();
    ASSERT_TRUE(WaitUntil([&] { return !channel->IsOpen(); }));
    std::vector<NetEvent> events = NetEvents(router);
    // CONNECTED is present only when the connect was pending; dropping it gives one expected list
    // for both cases.
    std::erase_if(events, [](const NetEvent& event) { return event.subId == NET_CMD_CONNECTED; });
    EXPECT_EQ(std::vector<NetEvent>({{NET_CMD_DISCONNECTED, CONNID_NTRIP_CLIENT, DEVT_NET, "BaseIoMonitor"}}), events);
    EXPECT_FALSE(channel->IsConnect());
}

// Holds the monitor thread in a channel's DISCONNECTED post until the test
// lets it go, so that the owner acts meanwhile.
class HoldingRouter : public RecordingRouter {
public:
    using RecordingRouter::SendCmdNB;
    int SendCmdNB(std::shared_ptr<CCmdMsg> cmd) override {
        // Read before the move below, which leaves cmd empty.
        const bool disconnected = cmd->SubId() == NET_CMD_DISCONNECTED;
        // Recorded before blocking, so the event is visible while the thread is held.
        RecordingRouter::SendCmdNB(std::move(cmd));
        if (disconnected) {
            std::unique_lock lock(mutex_);
            held_ = true;
            changed_.notify_all();
            // The wait gives up mutex_, so WaitHeld and Release can take it. After Release the
            // predicate stays true, and later DISCONNECTED posts pass straight through.
            changed_.wait(lock, [&] { return released_; });
        }
        return 0;
    }
    bool WaitHeld() {
        std::unique_lock lock(mutex_);
        // The limit turns a missing DISCONNECTED into a failed assertion instead of a hang.
        return changed_.wait_for(lock, std::chrono::seconds(10), [&] { return held_; });
    }
    void Release() {
        const std::lock_guard lock(mutex_);
        released_ = true;
        changed_.notify_all();
    }
    ~HoldingRouter() override { Release(); }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    // Both flags are guarded by mutex_ and go only from false to true, so a notification sent
    // before the wait starts is not lost.
    bool held_ = false;
    bool released_ = false;
};

// The end of a socket is the channel's to close only while that socket is
// still its own: a link that reconnected meanwhile keeps its new socket,
// which is not the one that ended.
TEST(TcpClient, TheEndOfASocketTheOwnerHasReplacedLeavesTheNewOneOpen) {
    LoopbackListener listener;
    HoldingRouter router;
    auto channel = OpenChannel(router);
    ConnectTo(*channel, router, listener.port());
    UniqueFd first(listener.Accept());
    channel->SetAsync(IO_WAIT_READ, true);
    first.Close();
    ASSERT_TRUE(router.WaitHeld());
    // The owner reconnects, as a link's reset does, while the end of the
    // first socket is being reported.
    channel->Close();
    ASSERT_EQ(0, channel->Open());
    const int result = channel->ConnectNB("127.0.0.1", static_cast<unsigned>(listener.port()));
    ASSERT_TRUE(result == 0 || result == -1) << result;
    // The kernel hands out the lowest free descriptor, so this may be the same number the first
    // socket had. The handle check alone is therefore weak, and the write at the end proves that
    // the connection works.
    const int second = channel->GetHandle();
    router.Release();
    // Must follow Release, since the monitor thread is stuck in the router until then. The checks
    // below mean something only after it has finished with the first socket's end.
    CBaseIoMonitor::instance()->awaitServiceEnd(channel.get());
    EXPECT_TRUE(channel->IsOpen());
    EXPECT_EQ(second, channel->GetHandle());
    // Polls the state because the router may still hold the first connection's CONNECTED, which
    // would satisfy a wait for that event too early.
    ASSERT_TRUE(WaitUntil([&] { return channel->IsConnect(); }));
    const UniqueFd peer(listener.Accept());
    EXPECT_EQ(3, channel->Write("new", 3));
}

// A peer that stops reading: the write returns what went out within the
// time-out and the channel stays open; a peer that resets the connection
// makes the write fail, which closes the channel without an event.
TEST(TcpClient, TimedWriteStopsAtTheTimeOutAndClosesOnError) {
    LoopbackListener listener;  // never reads
    RecordingRouter router;
    auto channel = OpenChannel(router);
    ConnectTo(*channel, router, listener.port());
    // 16 << 20 is 16777216 bytes, meant to exceed what the socket buffers on both sides take, so
    // the first write ends partway.
    const std::string block(16 << 20, 'x');
    const int first = channel->TimedWrite(block.data(), static_cast<int>(block.size()), 100000);
    EXPECT_GT(first, 0);
    EXPECT_LT(first, static_cast<int>(block.size()));
    EXPECT_EQ(0, channel->TimedWrite(block.data(), static_cast<int>(block.size()), 100000)) << "no room left";
    EXPECT_TRUE(channel->IsOpen());

    // Closing with unread bytes resets the connection.
    UniqueFd(listener.Accept()).Close();
    // The reset may take a moment to arrive, so the write is repeated. A result of 0 alone could
    // just mean a full buffer; only the closed channel shows the error.
    ASSERT_TRUE(WaitUntil([&] { return channel->TimedWrite("y", 1, 100000) < 1 && !channel->IsOpen(); }));
    std::vector<NetEvent> events = NetEvents(router);
    std::erase_if(events, [](const NetEvent& event) { return event.subId == NET_CMD_CONNECTED; });
    EXPECT_TRUE(events.empty());
}

TEST(TcpClient, TimedReadWaitsForDataOrTheEnd) {
    LoopbackListener listener;
    RecordingRouter router;
    auto channel = OpenChannel(router);
    char buffer[16] = {};
    EXPECT_EQ(-1, CTcpClient(1).TimedRead(buffer, sizeof buffer, 0)) << "no socket";
    ConnectTo(*channel, router, listener.port());
    UniqueFd peer(listener.Accept());
    EXPECT_EQ(-1, channel->TimedRead(nullptr, sizeof buffer, 0));
    EXPECT_EQ(-1, channel->TimedRead(buffer, 0, 0));
    EXPECT_EQ(0, channel->TimedRead(buffer, sizeof buffer, 1000)) << "silence";
    ASSERT_EQ(4, write(peer.get(), "ping", 4));
    EXPECT_EQ(4, channel->TimedRead(buffer, sizeof buffer, 5000000));
    EXPECT_EQ("ping", std::string(buffer, 4));
    peer.Close();
    // Silence gives 0 as well, so the return value alone does not tell a time-out from a closed
    // peer.
    EXPECT_EQ(0, channel->TimedRead(buffer, sizeof buffer, 5000000)) << "the peer closed";
}

// "localhost" resolves through the hosts file; any other name would ask an
// outside resolver.
TEST(TcpClient, ConnectsToDottedAndNamedAddresses) {
    LoopbackListener listener;
    RecordingRouter router;
    const unsigned port = static_cast<unsigned>(listener.port());
    {
        // Never opened: both connects answer -2 here, whereas TimedRead and Bind answer -1 without
        // a socket.
        CTcpClient closed(CONNID_TCP_PUSH);
        EXPECT_EQ(-2, closed.Connect("127.0.0.1", port)) << "no socket";
        EXPECT_EQ(-2, closed.ConnectNB("127.0.0.1", port)) << "no socket";
    }
    // The spellings cover a name lookup, zero-padded octets, and an address wrapped in blanks and
    // quotes.
    for (const std::string server : {"localhost", "127.000.000.001", " \"127.0.0.1\" "}) {
        auto channel = OpenChannel(router);
        EXPECT_EQ(-2, channel->Connect("", port));
        EXPECT_EQ(-2, channel->ConnectNB("", port));
        EXPECT_TRUE(channel->IsOpen()) << "an empty address leaves the socket open";
        EXPECT_EQ(0, channel->Connect(server, port)) << server;
        EXPECT_TRUE(channel->IsConnect()) << server;
        // Takes this round's connection off the queue, so the next round accepts its own.
        EXPECT_LE(0, UniqueFd(listener.Accept()).get());
    }
}

TEST(TcpClient, BindsToAnAddressOrAnInterface) {
    RecordingRouter router;
    EXPECT_EQ(-1, CTcpClient(1).Bind("lo", 0)) << "no socket";
    auto channel = OpenChannel(router);
    EXPECT_EQ(-1, channel->Bind("", 0));
    EXPECT_EQ(-1, channel->Bind("nosuchif0", 0)) << "no such interface";
    // Uses a separate channel, so the first one is still unbound for the address bind below, which
    // also shows that the refused binds left it usable.
    EXPECT_EQ(0, OpenChannel(router)->Bind("lo", 0));

    LoopbackListener listener;
    const int local = testkit::FreeTcpPort();
    ASSERT_EQ(0, channel->Bind("127.0.0.1", static_cast<unsigned short>(local)));
    ConnectTo(*channel, router, listener.port());
    const UniqueFd peer(listener.Accept());
    // The port the peer sees as the source must be the one bound before connecting.
    EXPECT_EQ(local, PeerPortOf(peer.get()));
}

TEST(UdpClient, DoesNothing) {
    CUdpClient channel;
    char buffer[4] = {};
    EXPECT_EQ(IO_TYPE_UDP, channel.GetIoType());
    EXPECT_EQ(0, channel.GetConnId());
    EXPECT_EQ(0, channel.Open());
    // Open returned 0 and yet nothing is open: for this class 0 is no sign of success.
    EXPECT_FALSE(channel.IsOpen());
    EXPECT_EQ(0, channel.Bind("lo", 1));
    EXPECT_EQ(0, channel.Connect("127.0.0.1", 1));
    EXPECT_EQ(0, channel.ConnectNB("127.0.0.1", 1));
    EXPECT_EQ(0, channel.Write("x", 1));
    EXPECT_EQ(0, channel.Read(buffer, sizeof buffer));
    EXPECT_EQ(0, channel.TimedWrite("x", 1, 1000));
    EXPECT_EQ(0, channel.TimedRead(buffer, sizeof buffer, 1000));
    EXPECT_EQ(0, channel.EventCB(IO_EVENT_READ));
    EXPECT_EQ(0, channel.Close());
    EXPECT_FALSE(channel.IsOpen());
}

}  // namespace
}  // namespace net_test
