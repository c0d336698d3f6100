#include "iobase/base_io_monitor.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <ctime>
#include <future>
#include <iostream>
#include <memory>
#include <mutex>
#include <numeric>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "channel_test_util.h"
#include "testkit/clock_shift.h"
#include "testkit/output_capture.h"
#include "testkit/thread_cpu.h"

using iobase_test::CountOf;
using iobase_test::ServiceLog;
using iobase_test::SocketChannel;
using iobase_test::WaitUntil;
using testkit::OutputCapture;

namespace {

using namespace std::chrono_literals;

// Holds the monitor inside one channel's service until released, so that
// several channels can be made ready for the same pass.
class MonitorHold {
public:
    MonitorHold() : channel_("hold", false) {
        channel_.onService = [this] {
            entered_.set_value();
            release_.get_future().wait();
        };
        channel_.Watch();
        channel_.Feed();
        entered_.get_future().wait();
    }
    ~MonitorHold() { Release(); }
    // The channel it holds the monitor in, served last when released.
    const CBaseIo* Channel() const { return &channel_; }
    void Release() {
        if (!released_) {
            released_ = true;
            release_.set_value();
        }
    }

private:
    std::promise<void> entered_;
    std::promise<void> release_;
    bool released_ = false;
    SocketChannel channel_;
};

// The microseconds of every cost line about the channel ("[name]devt iotype").
std::vector<long> CostsOf(const std::string& console, const std::string& channel) {
    const std::string line = "BaseIo cost: " + channel + " cost ";
    std::vector<long> costs;
    for (size_t at = console.find(line); at != std::string::npos; at = console.find(line, at + 1)) {
        costs.push_back(std::stol(console.substr(at + line.size())));
    }
    return costs;
}

// Waits until the monitor served the channel once more.
void ServeOnce(SocketChannel& channel) {
    const int before = channel.services;
    channel.Feed();
    ASSERT_TRUE(WaitUntil([&] { return channel.services > before; }));
}

// Ready channels are served one per pass, taking turns: those never served
// before the one served last, in the monitor's order among them (raw by
// address, then shared by registration).
TEST(CBaseIoMonitor, ServesOneChannelPerPassInTurnsRawByAddressThenSharedByRegistration) {
    ServiceLog log;
    auto rawA = std::make_unique<SocketChannel>("rawA", false, &log);
    auto rawB = std::make_unique<SocketChannel>("rawB", false, &log);
    auto shared1 = std::make_shared<SocketChannel>("shared1", true, &log);
    auto shared2 = std::make_shared<SocketChannel>("shared2", true, &log);
    if (shared1.get() < shared2.get()) {
        std::swap(shared1, shared2);  // registration order, not address order, counts
    }
    std::vector<std::string> expected;
    MonitorHold hold;  // registered until the end, served last
    {
        for (SocketChannel* channel : {shared1.get(), shared2.get(), rawB.get(), rawA.get()}) {
            channel->Watch();
            channel->Feed();
        }
        shared1->AddToIoList();
        shared2->AddToIoList();

        // The raw ones by address, then the shared ones: the holding
        // channel, served last, has no turn before them.
        std::vector<const CBaseIo*> order = {rawA.get(), rawB.get()};
        std::sort(order.begin(), order.end());
        order.push_back(shared1.get());
        order.push_back(shared2.get());
        for (const CBaseIo* channel : order) {
            expected.emplace_back(channel->GetName());
        }
        hold.Release();
    }
    ASSERT_TRUE(WaitUntil([&] { return log.Size() >= 4; }));
    EXPECT_EQ(expected, log.Names());
}

// A channel that is always ready (a listening socket under a stream of
// connections) does not keep the channels after it from being served.
TEST(CBaseIoMonitor, AChannelAlwaysReadyLetsTheOthersTakeTheirTurn) {
    std::atomic<bool> flooding{true};
    SocketChannel flood("flood", false);
    flood.onService = [&] {
        if (flooding) {
            flood.Feed();
        }
    };
    flood.Watch();
    flood.Feed();
    ASSERT_TRUE(WaitUntil([&] { return flood.services > 10; }));

    auto late = std::make_shared<SocketChannel>("late", true);
    late->Watch();
    late->AddToIoList();
    ServeOnce(*late);
    flooding = false;
}

// A shared channel, registered and served once.
std::shared_ptr<SocketChannel> ServedSharedChannel(const char* name) {
    auto shared = std::make_shared<SocketChannel>(name, true);
    shared->Watch();
    shared->AddToIoList();
    ServeOnce(*shared);
    return shared;
}

TEST(CBaseIoMonitor, ClosedSharedChannelLeavesTheMonitorAndCanComeBack) {
    OutputCapture out(STDOUT_FILENO);
    SocketChannel ticker("ticker", false);
    ticker.Watch();
    auto shared = ServedSharedChannel("comeback");

    shared->Close();
    // The pass after the next one has collected without the closed channel.
    ServeOnce(ticker);
    ServeOnce(ticker);

    shared->Open();
    shared->AddToIoList();
    ServeOnce(*shared);
    const std::string console = out.Take();
    EXPECT_EQ(1u, CountOf(console, "BaseIoMonitor remove io[2-7-comeback] from monitor, closed.\n")) << console;
}

TEST(CBaseIoMonitor, SharedChannelWhoseOwnersLetGoIsDropped) {
    OutputCapture out(STDOUT_FILENO);
    SocketChannel ticker("ticker", false);
    ticker.Watch();
    auto shared = ServedSharedChannel("dropped");
    {
        // Let go while the monitor is elsewhere, so that its next pass starts
        // by collecting.
        MonitorHold hold;
        shared.reset();
    }
    ServeOnce(ticker);
    const std::string console = out.Take();
    EXPECT_EQ(1u, CountOf(console, "BaseIoMonitor remove expired io from monitor, destroyed.\n")) << console;
}

TEST(CBaseIoMonitor, StopReturnsAtOnceAndTheThreadEndsWithinAboutASecond) {
    OutputCapture out(STDOUT_FILENO);
    SocketChannel channel("idle", false);
    channel.Watch();
    ServeOnce(channel);  // the monitor now waits in select on it

    CBaseIoMonitor* monitor = CBaseIoMonitor::instance();
    const auto start = std::chrono::steady_clock::now();
    monitor->stopThread();
    const auto stopped = std::chrono::steady_clock::now();
    EXPECT_EQ(0, monitor->joinThread());
    const auto joined = std::chrono::steady_clock::now();
    EXPECT_EQ(0, monitor->joinThread()) << "nothing left to join";

    EXPECT_LT(stopped - start, 500ms);
    EXPECT_LT(joined - start, 3s) << "one select time-out and the pass in progress";
    EXPECT_EQ(1u, CountOf(out.Take(), "BaseIoMonitor Thread Exit.\n"));
}

TEST(CBaseIoMonitor, ServiceOverFiveMillisecondsIsLogged) {
    OutputCapture out(STDOUT_FILENO);
    SocketChannel slow("slow", false);
    slow.SetDevt(3);
    slow.onService = [] { std::this_thread::sleep_for(6ms); };
    slow.Watch();
    ServeOnce(slow);

    // The monitor logs the cost after the service has returned.
    ASSERT_TRUE(out.WaitFor("BaseIo cost: [slow]3 2"));
    const std::vector<long> costs = CostsOf(out.Take(), "[slow]3 2");
    ASSERT_EQ(1u, costs.size());
    EXPECT_GT(costs[0], 5000);
}

// A channel whose own lines are off (its peer has not logged in) leaves
// none, from its registration to its end, closed or let go, however slow
// its service.
TEST(CBaseIoMonitor, AChannelWhoseOwnLinesAreOffLeavesNone) {
    OutputCapture out(STDOUT_FILENO);
    SocketChannel ticker("ticker", false);
    ticker.Watch();
    for (const bool closed : {true, false}) {
        auto quiet = std::make_shared<SocketChannel>(closed ? "quiet" : "dropped", true);
        quiet->SetOwnLinesLogged(false);
        quiet->onService = [] { std::this_thread::sleep_for(6ms); };
        quiet->Watch();
        quiet->AddToIoList();
        ServeOnce(*quiet);
        if (closed) {
            quiet->Close();
            ServeOnce(ticker);
            ServeOnce(ticker);
        } else {
            MonitorHold hold;
            quiet.reset();
        }
        ServeOnce(ticker);
    }
    const std::string console = out.Take();
    for (const char* word : {"quiet", "dropped", "expired"}) {
        EXPECT_EQ(std::string::npos, console.find(word)) << word << " in\n" << console;
    }
    EXPECT_EQ(CountOf(console, "[2-hold] destroy finish"), CountOf(console, "close fd")) << "the hold's alone";
}

TEST(CBaseIoMonitor, StepOfTheSystemClockDuringAServiceCostsNothing) {
    OutputCapture out(STDOUT_FILENO);
    SocketChannel stepped("stepped", false);
    stepped.onService = [] { testkit::ShiftSystemClock(3600); };
    stepped.Watch();
    ServeOnce(stepped);
    const auto now = std::chrono::system_clock::now();
    testkit::ShiftSystemClock(0);
    ASSERT_GT(now - std::chrono::system_clock::now(), 59min) << "clock not interposed";
    // A loaded machine may still hold the service up a little.
    for (long cost : CostsOf(out.Take(), "[stepped]0 2")) {
        EXPECT_LT(cost, 1000000);
    }
}

TEST(CBaseIoMonitor, RemoverWaitsUntilTheMonitorHasLeftTheChannel) {
    std::promise<void> entered;
    std::promise<void> release;
    std::atomic<bool> serviceEnded = false;
    std::atomic<bool> serviceEndedBeforeRemoval = false;
    auto* victim = new SocketChannel("victim", false);
    victim->onService = [&, victim] {
        entered.set_value();
        release.get_future().wait();
        victim->SetName("still here");  // touches the channel after the wait
        serviceEnded = true;
    };
    victim->Watch();
    victim->Feed();
    entered.get_future().wait();

    std::atomic<bool> removed = false;
    std::thread remover([&] {
        delete victim;
        serviceEndedBeforeRemoval = serviceEnded.load();
        removed = true;
    });
    std::this_thread::sleep_for(200ms);
    EXPECT_FALSE(removed) << "returned while the monitor was inside the channel";
    release.set_value();
    remover.join();
    EXPECT_TRUE(serviceEndedBeforeRemoval);

    SocketChannel next("next", false);
    next.Watch();
    ServeOnce(next);
}

// An owner that takes a channel's reading over (a firmware upgrade on the
// board's port) clears the wait mask and waits for the service in
// progress; the monitor reads the channel no more afterwards.
class AwaitServiceEnd : public ::testing::TestWithParam<bool> {};

TEST_P(AwaitServiceEnd, WaitsForTheServiceInProgressAndNoneFollows) {
    const bool shared = GetParam();
    auto channel = std::make_shared<SocketChannel>(shared ? "shared" : "raw", shared);
    if (shared) {
        channel->AddToIoList();
    }
    std::promise<void> entered;
    std::promise<void> release;
    std::atomic<bool> serviceEnded = false;
    channel->onService = [&] {
        entered.set_value();
        release.get_future().wait();
        serviceEnded = true;
    };
    channel->Watch();
    channel->Feed();
    entered.get_future().wait();

    std::atomic<bool> awaited = false;
    std::atomic<bool> endedBeforeReturn = false;
    std::thread owner([&] {
        channel->SetAsync(IO_WAIT_READ | IO_WAIT_WRITE, false);
        CBaseIoMonitor::instance()->awaitServiceEnd(channel.get());
        endedBeforeReturn = serviceEnded.load();
        awaited = true;
    });
    std::this_thread::sleep_for(200ms);
    EXPECT_FALSE(awaited) << "returned while the monitor was inside the channel";
    release.set_value();
    owner.join();
    EXPECT_TRUE(endedBeforeReturn);

    const int services = channel->services;
    channel->onService = nullptr;
    channel->Feed();
    SocketChannel other("other", false);
    other.Watch();
    ServeOnce(other);
    ServeOnce(other);
    EXPECT_EQ(services, channel->services) << "read after its wait mask was cleared";
    channel->Watch();
    EXPECT_TRUE(WaitUntil([&] { return channel->services > services; })) << "read again once watched";
}

INSTANTIATE_TEST_SUITE_P(CBaseIoMonitor, AwaitServiceEnd, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Shared" : "Raw"; });

TEST(CBaseIoMonitor, ChannelMayDeleteItselfInItsOwnService) {
    // Deletes itself as its service, the way a link that ends may.
    class SelfDeleting : public SocketChannel {
    public:
        explicit SelfDeleting(std::atomic<bool>& deleted) : SocketChannel("self", false), deleted_(deleted) {}
        int EventCB(IoEvent) override {
            deleted_ = true;
            delete this;
            return 0;
        }

    private:
        std::atomic<bool>& deleted_;
    };
    std::atomic<bool> deleted = false;
    auto* self = new SelfDeleting(deleted);
    // The write goes through the test's own end: the monitor may delete the
    // channel before the write returns.
    const aht::UniqueFd far = self->TakePeer();
    self->Watch();
    ASSERT_EQ(1, ::send(far.get(), "x", 1, 0));
    ASSERT_TRUE(WaitUntil([&] { return deleted.load(); }));

    SocketChannel next("next", false);
    next.Watch();
    ServeOnce(next);
}

TEST(CBaseIoMonitor, ServiceMayRemoveAnotherChannel) {
    auto* other = new SocketChannel("other", false);
    other->Watch();
    SocketChannel remover("remover", false);
    remover.onService = [&] {
        delete other;
        other = nullptr;
    };
    remover.Watch();
    ServeOnce(remover);
    EXPECT_EQ(nullptr, other);
}

// A channel read at a pace (a peer that has not logged in): each service
// reads what the pace allows, costs the reading thread the given work for
// each byte (as lines cost it), and records, on the monitor thread, how much
// each read took.
class PacedChannel : public SocketChannel {
public:
    explicit PacedChannel(std::shared_ptr<CReadPool> pool, std::chrono::nanoseconds workPerByte = {})
        : SocketChannel("paced", false), workPerByte_(workPerByte) {
        PaceReading(std::move(pool));
    }
    // Leaves the monitor before its own members go: a service in progress
    // reads them.
    ~PacedChannel() override { RemoveFromIoList(); }
    int EventCB(IoEvent /*event*/) override {
        char buffer[65536];
        const size_t room = PacedRoom(sizeof buffer);
        const int count = room == 0 ? 0 : Read(buffer, static_cast<int>(room));
        if (count > 0) {
            CountRead(static_cast<size_t>(count));
            Work(workPerByte_ * count);
            const std::lock_guard lock(mutex_);
            reads_.push_back(static_cast<size_t>(count));
        }
        return count;
    }
    std::vector<size_t> Reads() const {
        const std::lock_guard lock(mutex_);
        return reads_;
    }
    size_t Total() const {
        const std::lock_guard lock(mutex_);
        return std::accumulate(reads_.begin(), reads_.end(), size_t{0});
    }
    // Fills the far end's way in: the peer sends more than any pace allows.
    aht::UniqueFd Flooded() {
        aht::UniqueFd far = TakePeer();
        const int sendBuffer = 1 << 20;
        ::setsockopt(far.get(), SOL_SOCKET, SO_SNDBUF, &sendBuffer, sizeof sendBuffer);
        const std::string block(4096, 'x');
        while (::send(far.get(), block.data(), block.size(), MSG_DONTWAIT) > 0) {
        }
        return far;
    }

private:
    // Keeps the calling thread busy for that much of its processor time.
    static void Work(std::chrono::nanoseconds work) {
        const auto cpu = [] {
            timespec now{};
            clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
            return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
        };
        for (const auto end = cpu() + work; cpu() < end;) {
        }
    }

    const std::chrono::nanoseconds workPerByte_;
    mutable std::mutex mutex_;
    std::vector<size_t> reads_;
};

// Whatever its peer sends, a paced channel takes its first read, then reads
// of at most the pool's size each, and is read again on its own once the
// pool allows, with no other channel to wake the monitor.
TEST(CBaseIoMonitor, APacedChannelIsReadInPiecesAndAgainOnItsOwnAsItsPoolAllows) {
    constexpr CReadPool::Limits kPool{{1000, 20000}, 256, 1024};
    PacedChannel channel(std::make_shared<CReadPool>(kPool));
    const aht::UniqueFd far = channel.Flooded();
    channel.Watch();
    ASSERT_TRUE(WaitUntil([&] { return channel.Reads().size() >= 20; }, 10s));
    const auto reads = channel.Reads();
    EXPECT_EQ(kPool.firstRead, reads.front()) << "its first read";
    EXPECT_LE(*std::ranges::max_element(reads.begin() + 1, reads.end()), kPool.pacedRead);
}

// Channels that share a pool (the connections that have not logged in, at
// every server) cost the thread that reads them no more than its rate
// together, however many there are and whatever a byte costs; each takes
// its first read. Here a byte costs 20 µs of the thread (a line of text
// some 80 µs in a sanitized build), and the pool allows a tenth of it: what
// the channels read past their first reads, at that cost each byte, is no
// more than the pool's burst and its rate over the span, and one read more
// (a read is made while the pool allows and paid for after it). The
// thread's share of a core, as the kernel accounts it, is printed: on a
// busy machine it tells when the thread ran, not what it was allowed.
TEST(CBaseIoMonitor, ChannelsThatShareAPoolCostTheReadingThreadNoMoreThanItsRateTogether) {
    constexpr CReadPool::Limits kPool{{20'000, 100'000}, 64, 1024};
    constexpr auto kWorkPerByte = 20us;
    const auto began = std::chrono::steady_clock::now();
    const auto pool = std::make_shared<CReadPool>(kPool);
    constexpr size_t kFlooders = 8;
    std::vector<std::unique_ptr<PacedChannel>> flooders;
    std::vector<aht::UniqueFd> fars;
    for (size_t i = 0; i < kFlooders; ++i) {
        flooders.push_back(std::make_unique<PacedChannel>(pool, kWorkPerByte));
        fars.push_back(flooders.back()->Flooded());
    }
    const std::optional<double> before = testkit::ThreadCpuSecondsOnceNamed(getpid(), "BaseIoMonitor");
    for (const auto& channel : flooders) {
        channel->Watch();
    }
    std::this_thread::sleep_for(2s);  // the span of the reads, not a wait for a state
    const std::optional<double> after = testkit::ThreadCpuSeconds(getpid(), "BaseIoMonitor");
    size_t paced = 0;
    for (const auto& channel : flooders) {
        const std::vector<size_t> reads = channel->Reads();
        ASSERT_FALSE(reads.empty()) << "each has its first read";
        EXPECT_EQ(kPool.firstRead, reads.front());
        paced += channel->Total() - reads.front();
    }
    const std::chrono::duration<double> span = std::chrono::steady_clock::now() - began;
    const std::chrono::duration<double> work = kWorkPerByte * paced;
    const std::chrono::duration<double> allowed = std::chrono::microseconds(kPool.cost.burst) +
                                                  std::chrono::microseconds(kPool.cost.perSecond) * span.count() +
                                                  kWorkPerByte * kPool.pacedRead;
    EXPECT_LE(work.count(), allowed.count()) << paced << " bytes read past the first reads in " << span.count() << " s";
    ASSERT_TRUE(before && after);
    std::cout << "the reading thread at " << (*after - *before) / span.count() * 100 << " % of a core, "
              << work.count() / span.count() * 100 << " % in the reads past the first\n";
}

// A fresh connection's first read is taken at once, whatever the others
// spent: here the pool, once spent, comes back at a microsecond of the
// thread a second, so that nothing else would read the fresh channel, and
// the flooders are read no more.
TEST(CBaseIoMonitor, AFreshChannelsFirstReadIsTakenAtOnceWhateverThePoolsOthersSpent) {
    constexpr CReadPool::Limits kPool{{1, 1}, 256, 1024};
    const auto pool = std::make_shared<CReadPool>(kPool);
    constexpr size_t kFlooders = 4;
    std::vector<std::unique_ptr<PacedChannel>> flooders;
    std::vector<aht::UniqueFd> fars;
    const auto began = std::chrono::steady_clock::now();
    for (size_t i = 0; i < kFlooders; ++i) {
        flooders.push_back(std::make_unique<PacedChannel>(pool));
        fars.push_back(flooders.back()->Flooded());
        flooders.back()->Watch();
    }
    const auto total = [&] {
        size_t sum = 0;
        for (const auto& channel : flooders) {
            sum += channel->Total();
        }
        return sum;
    };
    ASSERT_TRUE(WaitUntil([&] { return total() >= kFlooders * kPool.firstRead; }, 10s)) << "the pool spent";
    PacedChannel fresh(pool);
    fresh.Feed(std::string(100, 'l'));
    fresh.Watch();
    EXPECT_TRUE(WaitUntil([&] { return fresh.Total() == 100; }, 10s)) << "its first line read at once";
    // A read past the first reads whenever the pool is back to nothing: one
    // at the start, one every two seconds after.
    const std::chrono::duration<double> since = std::chrono::steady_clock::now() - began;
    EXPECT_LE(total(), kFlooders * kPool.firstRead + kPool.pacedRead * (1 + static_cast<size_t>(since.count())))
        << since.count() << " s after the pool began";
}

TEST(CReadPace, AllowsItsBurstThenItsRateAndTellsWhenWhatIsWantedMayBeSpent) {
    using Clock = CReadPace::Clock;
    const Clock::time_point start{};
    CReadPace pace({8192, 4096}, start);
    Clock::time_point readyAt{};
    EXPECT_EQ(8192u, pace.Allowance(start));
    pace.Charge(8000);
    EXPECT_FALSE(pace.Allows(4096, start, readyAt));
    EXPECT_EQ(start + 953125us, readyAt) << "(4096 - 192) at 4096 a second";
    EXPECT_TRUE(pace.Allows(4096, start + 953125us, readyAt));
    EXPECT_EQ(8192u, pace.Allowance(start + 10s)) << "never more than the burst";
    // A cost known once paid takes it below nothing, which is paid back
    // first.
    pace.Charge(100000);
    EXPECT_EQ(0u, pace.Allowance(start + 10s));
    EXPECT_FALSE(pace.Allows(1, start + 10s, readyAt));
    EXPECT_EQ(start + 10s + 22414306641ns, readyAt) << "(100000 - 8192 + 1) at 4096 a second";
}

}  // namespace
