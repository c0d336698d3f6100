/*
 * Tests the blocking queue's rules: a full queue makes room by dropping its oldest item, a take
 * waits at most the given milliseconds, and destruction releases what is left. The tests put
 * numbered items and compare what comes out, or reaches the discard callback, with what went in.
 * The threaded tests join their threads before they check the collected results.
 */
#include "core/blocking_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <set>
#include <thread>
#include <vector>

namespace {

using vc::BlockingQueue;
using Clock = std::chrono::steady_clock;

// One call of the discard callback: the dropped item and the name set with SetName.
struct Dropped {
    int item;
    std::string queue;
};

TEST(BlockingQueue, TheSixtyFirstPutDropsTheOldestThroughTheCallbackOnce) {
    BlockingQueue<int> queue;
    queue.SetName("CameraFileWriteQueue");
    std::vector<Dropped> dropped;
    queue.SetDiscardCallback([&](int& item, const std::string& name) { dropped.push_back({item, name}); });
    // The default capacity is 60, so putting 61 pushes out 1 and leaves 2 to 61 in order.
    for (int i = 1; i <= 61; ++i) {
        queue.put(i);
    }
    ASSERT_EQ(1u, dropped.size());
    EXPECT_EQ(1, dropped[0].item);
    EXPECT_EQ("CameraFileWriteQueue", dropped[0].queue);
    EXPECT_EQ(60u, queue.size());
    for (int expected = 2; expected <= 61; ++expected) {
        int item = 0;
        ASSERT_EQ(0, queue.tryTake(item, 0));
        EXPECT_EQ(expected, item);
    }
}

TEST(BlockingQueue, AFullQueueWithoutCallbackDropsSilently) {
    BlockingQueue<int> queue(2);
    for (int i = 1; i <= 3; ++i) {
        queue.put(i);
    }
    int item = 0;
    ASSERT_EQ(0, queue.tryTake(item, 0));
    EXPECT_EQ(2, item);
}

TEST(BlockingQueue, TryTakeTimesOutWithMinusOneAndLeavesTheItem) {
    BlockingQueue<int> queue;
    int item = 42;
    const auto start = Clock::now();
    EXPECT_EQ(-1, queue.tryTake(item, 200));
    EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(200));
    EXPECT_EQ(42, item);
}

TEST(BlockingQueue, AnItemPutWhileWaitingIsTakenAtOnce) {
    BlockingQueue<int> queue;
    std::thread producer([&] {
        // The delay gives the main thread time to be waiting already when the item arrives.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        queue.put(7);
    });
    int item = 0;
    const auto start = Clock::now();
    EXPECT_EQ(0, queue.tryTake(item, 30000));
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(15)) << "woken by the item, not the time-out";
    EXPECT_EQ(7, item);
    producer.join();
}

TEST(BlockingQueue, FourProducersOneConsumerLoseNothingUnreported) {
    constexpr int kProducers = 4;
    constexpr int kPerProducer = 5000;
    BlockingQueue<int> queue;
    std::vector<int> dropped;  // guarded by the queue's own lock
    queue.SetDiscardCallback([&](int& item, const std::string&) { dropped.push_back(item); });

    std::vector<std::thread> producers;
    for (int p = 0; p < kProducers; ++p) {
        producers.emplace_back([&queue, p] {
            for (int i = 0; i < kPerProducer; ++i) {
                // Gives 20000 distinct values: item 7 of producer 2 is 10007, so a lost or doubled
                // item can be recognised.
                queue.put(p * kPerProducer + i);
            }
        });
    }
    std::atomic<bool> producersDone{false};
    std::vector<int> taken;
    std::thread consumer([&] {
        int item = 0;
        while (true) {
            // If the flag were read after an empty take, a producer could put its last item and
            // finish in between, and the consumer would leave with that item still queued.
            const bool finished = producersDone;  // read before the take that may find nothing
            if (queue.tryTake(item, 20) == 0) {
                taken.push_back(item);
            } else if (finished) {
                break;
            }
        }
    });
    for (std::thread& producer : producers) {
        producer.join();
    }
    producersDone = true;
    consumer.join();

    // A multiset keeps duplicates, so its size counts taken plus dropped items. One lost and one
    // doubled item would cancel out in that count; the set comparison below catches this.
    std::multiset<int> seen(taken.begin(), taken.end());
    seen.insert(dropped.begin(), dropped.end());
    ASSERT_EQ(static_cast<size_t>(kProducers * kPerProducer), seen.size());
    EXPECT_EQ(seen.size(), std::set<int>(seen.begin(), seen.end()).size()) << "no item twice";
}

TEST(BlockingQueue, DestroyingTheQueueReleasesItsItems) {
    auto item = std::make_shared<int>(1);
    std::weak_ptr<int> watch = item;
    {
        BlockingQueue<std::shared_ptr<int>> queue;
        // The test gives up its own pointer, so after the put only the queue keeps the object
        // alive.
        queue.put(std::move(item));
        EXPECT_FALSE(watch.expired());
    }
    EXPECT_TRUE(watch.expired());
}

}  // namespace
