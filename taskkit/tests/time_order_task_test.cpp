/*
 * Checks delivery by due time, both on the bare queue and on the timer thread that serves it.
 * Entries leave earliest first, and those with equal due times keep the order in which they were
 * inserted. The timer tests wait on a recording callback and compare the ids in order of arrival,
 * holding the worker where several entries must be pending together. Stopping, skipping and
 * clearing are checked with the same callback.
 */
#include "taskkit/time_order_task.h"

#include <gtest/gtest.h>

#include <chrono>

#include "recording_callback.h"

using aht::time_order_task;
using std::chrono::milliseconds;
using std::chrono::steady_clock;

namespace {

TEST(TimeOrderQueue, EqualDueTimesLeaveInInsertionOrder) {
    aht::time_order_queue queue;
    // All due times lie in the past, so next() has nothing to wait for. The offsets 20, 10, 20, 10
    // give 2 and 4 first, then 1 and 3.
    const auto past = steady_clock::now() - std::chrono::seconds(1);
    const struct {
        int id;
        milliseconds offset;
    } pushes[] = {{1, milliseconds(20)}, {2, milliseconds(10)}, {3, milliseconds(20)}, {4, milliseconds(10)}};
    for (const auto& push : pushes) {
        queue.push(aht::time_task{past + push.offset, std::make_unique<aht::thread_msg>(push.id)});
    }
    std::vector<int> order;
    while (!queue.empty()) {
        aht::time_task task;
        queue.next(task);
        order.push_back(task.msg->msgId);
    }
    EXPECT_EQ((std::vector<int>{2, 4, 1, 3}), order);
}

TEST(TimeOrderTask, DeliversByDueTime) {
    auto callback = std::make_shared<RecordingCallback>();
    time_order_task timer("order", "TIMER_TEST");
    timer.setCallback(callback);
    // Ids 2 and 3 share 100 ms and keep their order, then come 4 at 200 ms and 1 at 300 ms.
    const int delays[] = {300, 100, 100, 200};
    for (int id = 1; id <= 4; ++id) {
        EXPECT_TRUE(timer.enqueue(id, delays[id - 1]));
    }
    ASSERT_TRUE(callback->WaitFor(4));
    EXPECT_EQ((std::vector<int>{2, 3, 4, 1}), callback->Ids());
    EXPECT_FALSE(timer.hasTask());
}

TEST(TimeOrderTask, NegativeDelayGoesBeforeEntriesDueNow) {
    constexpr int kHeld = 1;
    auto callback = std::make_shared<RecordingCallback>(kHeld);
    time_order_task timer("negative", "TIMER_TEST");
    timer.setCallback(callback);
    timer.enqueue(kHeld, 0);
    // The worker must be held before the next two are posted, or it could deliver 2 before 3 is
    // there. Message 3 is due a second in the past and so overtakes 2.
    ASSERT_TRUE(callback->WaitFor(1));
    timer.enqueue(2, 0);
    timer.enqueue(3, -1000);
    callback->Release();
    ASSERT_TRUE(callback->WaitFor(3));
    EXPECT_EQ((std::vector<int>{kHeld, 3, 2}), callback->Ids());
}

TEST(TimeOrderTask, StopWithALaterEntryPendingReturnsAtOnce) {
    auto callback = std::make_shared<RecordingCallback>();
    const auto start = steady_clock::now();
    {
        time_order_task timer("stopper", "TIMER_TEST");
        timer.setCallback(callback);
        timer.enqueue(1, 10000);
        timer.enqueue(2, 50);  // earlier than the one being waited for: comes at its own time
        ASSERT_TRUE(callback->WaitFor(1));
        EXPECT_TRUE(timer.hasTask());
        EXPECT_TRUE(timer.stop());
        EXPECT_TRUE(timer.isStopThread());
    }
    // Measured after the timer's destructor, so it covers the shutdown too; waiting for message 1
    // would take ten seconds.
    EXPECT_LT(steady_clock::now() - start, std::chrono::seconds(5));
    EXPECT_EQ(std::vector<int>{2}, callback->Ids());
}

TEST(TimeOrderTask, SkipMessageReachesNoCallbackAndRefusedMessageStaysWithTheCaller) {
    auto callback = std::make_shared<RecordingCallback>();
    time_order_task timer("skipper", "TIMER_TEST");
    timer.setCallback(callback);
    timer.enqueue(aht::MSG_ID_SKIP, 0);
    timer.enqueue(5, 0);
    // The skip message was posted first with the same delay, so once 5 has arrived it has already
    // been passed over.
    ASSERT_TRUE(callback->WaitFor(1));
    timer.stop();

    auto message = std::make_unique<aht::thread_msg>(6);
    EXPECT_FALSE(timer.enqueue(message, 0));
    EXPECT_NE(nullptr, message);
    EXPECT_FALSE(timer.enqueue(7, 0));
    EXPECT_EQ(std::vector<int>{5}, callback->Ids());
}

TEST(TimeOrderTask, ClearTasksDropsWhatIsPending) {
    auto callback = std::make_shared<RecordingCallback>();
    time_order_task timer("clearer", "TIMER_TEST");
    timer.setCallback(callback);
    timer.enqueue(1, 10000);
    EXPECT_TRUE(timer.hasTask());
    timer.clearTasks();
    EXPECT_FALSE(timer.hasTask());
    timer.enqueue(2, 0);
    // The new message also shows that clearing leaves the timer working.
    ASSERT_TRUE(callback->WaitFor(1));
    EXPECT_EQ(std::vector<int>{2}, callback->Ids());
}

}  // namespace
