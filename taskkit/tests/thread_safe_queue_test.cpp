/*
 * Checks the timed pop of the queue in its three outcomes: an entry already there, one that
 * arrives during the wait, and none before the time is up.
 */
#include "taskkit/thread_safe_queue.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

using aht::thread_safe_queue;
using namespace std::chrono_literals;

namespace {

TEST(ThreadSafeQueue, TimedPopTakesTheOldestEntryAtOnce) {
    thread_safe_queue<std::string> queue("timed", 0);
    queue.push("first");
    queue.push("second");
    EXPECT_EQ("first", queue.wait_and_pop_for(10s));
    EXPECT_EQ("second", queue.wait_and_pop_for(10s));
    EXPECT_EQ(0, queue.size());
}

TEST(ThreadSafeQueue, TimedPopWakesForAnEntryPushedWhileItWaits) {
    thread_safe_queue<std::string> queue("timed", 0);
    std::thread producer([&] {
        std::this_thread::sleep_for(50ms);
        queue.push("late");
    });
    // The 30 seconds are only an upper bound; the push after about 50 ms should end the wait.
    EXPECT_EQ("late", queue.wait_and_pop_for(30s));
    producer.join();
}

TEST(ThreadSafeQueue, TimedPopEndsEmptyWhenNothingCameInTime) {
    thread_safe_queue<std::string> queue("timed", 0);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(queue.wait_and_pop_for(30ms).has_value());
    // An early return, for instance after a spurious wakeup, would fail here.
    EXPECT_GE(std::chrono::steady_clock::now() - start, 30ms);
}

}  // namespace
