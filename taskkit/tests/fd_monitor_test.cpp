/*
 * Runs CFdMonitor over real socket pairs and checks which listener callbacks a poll triggers. A
 * test registers a RecordingListener for the local end, acts on the peer end, polls once and
 * compares the recorded calls and the poll's result. The fixture opens a fresh monitor for each
 * test. Results seen here are the number of descriptors handled, 0 on timeout, -1 when a signal
 * interrupts the wait and -2 once the monitor is closed.
 */
#include "taskkit/fd_monitor.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <atomic>
#include <thread>

namespace {

constexpr int kMaxEvents = 8;

struct SocketPair {
    SocketPair() { EXPECT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds)); }
    ~SocketPair() {
        for (int fd : fds) {
            if (fd >= 0) {
                close(fd);
            }
        }
    }
    int local() const { return fds[0]; }
    void PeerWrites() const { EXPECT_EQ(3, write(fds[1], "abc", 3)); }
    void ClosePeer() {
        close(fds[1]);
        // Keeps the destructor from closing the same number again, which by then could belong to
        // another open descriptor.
        fds[1] = -1;
    }

    int fds[2] = {-1, -1};
};

// Records which callbacks ran, in order.
class RecordingListener : public CFdListener {
public:
    explicit RecordingListener(int fd) : fd_(fd) {}

    void procListenRead() override {
        calls.push_back("read");
        char buffer[64];
        // Takes the waiting bytes off the socket. End of stream returns 0 and passes; only a
        // failed read does not.
        EXPECT_LE(0, read(fd_, buffer, sizeof buffer));
    }
    void procListenWrite() override { calls.push_back("write"); }
    void procListenError() override {
        calls.push_back("error");
        if (onError) {
            onError();
        }
    }
    int getFd() const override { return fd_; }

    std::vector<std::string> calls;
    // Optional hook that runs inside the error callback, so a test can call the monitor while it
    // is still dispatching.
    std::function<void()> onError;

private:
    int fd_;
};

class FdMonitorTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(monitor.openMonitor()); }

    int Poll(int timeoutMs = 1000) { return monitor.procMonitor(timeoutMs, events, kMaxEvents); }

    CFdMonitor monitor{"MONITOR_TEST"};
    // Must stay declared before the listener, whose initializer asks it for the local descriptor.
    SocketPair sockets;
    std::shared_ptr<RecordingListener> listener = std::make_shared<RecordingListener>(sockets.local());
    epoll_event events[kMaxEvents] = {};
};

TEST_F(FdMonitorTest, DispatchesReadableAndWritableDescriptors) {
    struct Case {
        unsigned events;
        bool peerWrites;
        // Counts descriptors, not callbacks: one that is both readable and writable gives 1 but
        // two calls, read first.
        int result;
        std::vector<std::string> calls;
    };
    const Case cases[] = {
        {EPOLLIN, true, 1, {"read"}},
        {EPOLLOUT, false, 1, {"write"}},
        {EPOLLIN | EPOLLOUT, true, 1, {"read", "write"}},
        {EPOLLIN, false, 0, {}},
    };
    for (const Case& c : cases) {
        SocketPair pair;
        auto recording = std::make_shared<RecordingListener>(pair.local());
        ASSERT_TRUE(monitor.addListener(recording, c.events));
        if (c.peerWrites) {
            pair.PeerWrites();
        }
        // The quiet case waits out its whole timeout, so it gets a short one.
        EXPECT_EQ(c.result, Poll(c.result == 0 ? 20 : 1000)) << c.events;
        EXPECT_EQ(c.calls, recording->calls) << c.events;
        // Deregisters before the pair closes at the end of the pass, since the next pair may
        // receive the same descriptor number.
        EXPECT_TRUE(monitor.deleteListener(recording));
    }
}

TEST_F(FdMonitorTest, HangUpRemovesTheListenerBeforeItsErrorCall) {
    ASSERT_TRUE(monitor.addListener(listener, 0));  // error and hang-up are always reported
    listener->onError = [&] {
        EXPECT_FALSE(monitor.isListenerAdd(sockets.local()));
        // Adding itself again from within the callback must work, and the lookup after the poll
        // shows that the dispatch did not remove this new registration.
        EXPECT_TRUE(monitor.addListener(listener, EPOLLIN));
    };
    sockets.ClosePeer();
    EXPECT_EQ(1, Poll());
    EXPECT_EQ(std::vector<std::string>{"error"}, listener->calls);
    EXPECT_EQ(listener, monitor.findListener(sockets.local()));
}

TEST_F(FdMonitorTest, SecondListenerOnADescriptorReplacesTheFirstAndKeepsItsMask) {
    auto second = std::make_shared<RecordingListener>(sockets.local());
    ASSERT_TRUE(monitor.addListener(listener, EPOLLOUT));
    ASSERT_TRUE(monitor.addListener(second, EPOLLIN));
    EXPECT_EQ(second, monitor.findListener(sockets.local()));
    EXPECT_EQ(1u, monitor.getListenerCount());
    // The peer has written nothing, so a mask of EPOLLIN would time out with 0. A result of 1 with
    // a write call shows that EPOLLOUT from the first registration still holds.
    EXPECT_EQ(1, Poll());
    EXPECT_TRUE(listener->calls.empty());
    EXPECT_EQ(std::vector<std::string>{"write"}, second->calls);
}

TEST_F(FdMonitorTest, RefusesListenersWithoutDescriptorAndForgetsAllOnClose) {
    EXPECT_FALSE(monitor.addListener(nullptr, EPOLLIN));
    EXPECT_FALSE(monitor.addListener(std::make_shared<RecordingListener>(-1), EPOLLIN));
    EXPECT_TRUE(monitor.deleteListener(-1));
    // A typed empty pointer selects the overload taking a listener, which reports false, while the
    // descriptor overload accepts -1 and reports true.
    EXPECT_FALSE(monitor.deleteListener(std::shared_ptr<CFdListener>()));
    ASSERT_TRUE(monitor.addListener(listener, EPOLLIN));
    EXPECT_FALSE(monitor.openMonitor());

    EXPECT_TRUE(monitor.closeMonitor());
    EXPECT_FALSE(monitor.isOpenMonitor());
    EXPECT_EQ(0u, monitor.getListenerCount());
    EXPECT_EQ(-2, Poll());
    EXPECT_FALSE(monitor.addListener(listener, EPOLLIN));
}

TEST_F(FdMonitorTest, WaitInterruptedBySignalReturnsMinusOne) {
    struct sigaction action {};
    action.sa_handler = [](int) {};
    // Without a handler, SIGUSR1 would end the whole test process instead of interrupting the
    // wait.
    ASSERT_EQ(0, sigaction(SIGUSR1, &action, nullptr));
    ASSERT_TRUE(monitor.addListener(listener, EPOLLIN));

    // A marker no poll of a single listener returns, so any other value means that the wait is
    // over.
    constexpr int kWaiting = 100;
    std::atomic<int> result = kWaiting;
    std::thread waiter([&] { result = Poll(60000); });
    // A signal that comes before the wait has started is lost; keep sending.
    while (result == kWaiting) {
        // The thread is joined only after this loop, so its handle stays valid even if the poll
        // has just returned.
        pthread_kill(waiter.native_handle(), SIGUSR1);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    waiter.join();
    EXPECT_EQ(-1, result);
}

}  // namespace
