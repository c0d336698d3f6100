/*
 * Checks the worker pool: its queue limit, stopping and destroying, futures of submitted calls,
 * callbacks and thread names. Many tests first block the single worker inside a callback, so that
 * what they post next stays queued and can be counted, dropped or cleared predictably. They then
 * release the worker and let destroy() or the pool's destructor finish the work before they look
 * at the recorded ids. Console messages are checked by capturing standard output around the pool's
 * life.
 */
#include "taskkit/thread_task.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <latch>
#include <stdexcept>

#include "recording_callback.h"
#include "testkit/output_capture.h"

using aht::thread_task;
using testkit::OutputCapture;

namespace {

constexpr int kHeld = 100;

size_t Count(const std::string& text, const std::string& what) {
    size_t count = 0;
    // The search resumes one character after each match, so overlapping matches count too.
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
        ++count;
    }
    return count;
}

// A one-worker pool whose worker is held busy by its first message.
struct BusyPool {
    // Returns once the worker is inside the callback with kHeld, so that message no longer takes a
    // place in the queue and the whole of maxQueueLength is left to the test.
    BusyPool(const char* name, int maxQueueLength) : pool(name, "TASK_TEST", 1, maxQueueLength) {
        pool.setCallback(callback);
        pool.enqueue(kHeld);
        callback->WaitFor(1);
    }
    // Runs before the members are destroyed. Without the release, the pool's destructor would wait
    // for a worker that is still held.
    ~BusyPool() { callback->Release(); }

    // Declared before the pool, so it is destroyed after it and outlives the workers that call it.
    std::shared_ptr<RecordingCallback> callback = std::make_shared<RecordingCallback>(kHeld);
    thread_task pool;
};

// A call that is dropped unrun destroys its promise, which the waiting side sees as a
// broken_promise error instead of blocking forever.
void ExpectBrokenPromise(std::future<void>& future) {
    try {
        future.get();
        ADD_FAILURE() << "the dropped call ran";
    } catch (const std::future_error& e) {
        EXPECT_EQ(std::future_errc::broken_promise, e.code());
    }
}

TEST(ThreadTask, FullQueueDropsTheOldestEntryAndSaysSoOnTheConsole) {
    OutputCapture out(STDOUT_FILENO);
    std::shared_ptr<RecordingCallback> callback;
    int waiting = 0;
    {
        // With room for two, posting 3 pushes out 1, leaving 2 and 3 behind the held message. The
        // inner block destroys the pool before the output and the ids are read, so both are
        // complete by then.
        BusyPool busy("dropper", 2);
        callback = busy.callback;
        for (int id = 1; id <= 3; ++id) {
            busy.pool.enqueue(id);
        }
        waiting = busy.pool.getTaskSize();
        busy.callback->Release();
    }
    const std::string console = out.Take();
    EXPECT_EQ(2, waiting);
    EXPECT_EQ((std::vector<int>{kHeld, 2, 3}), callback->Ids());
    EXPECT_EQ(1u, Count(console, "] queue<dropper> full, pop one\n")) << console;
}

TEST(ThreadTask, DroppedOrClearedCallsReportABrokenPromise) {
    BusyPool busy("broken", 1);
    // The queue holds one entry, so the second submit pushes out the first and clearTasks()
    // removes the second. The two futures thus cover both ways of losing a call.
    auto pushedOut = busy.pool.submit([] {});
    auto cleared = busy.pool.submit([] {});
    busy.pool.clearTasks();
    EXPECT_EQ(0, busy.pool.getTaskSize());
    ExpectBrokenPromise(pushedOut);
    ExpectBrokenPromise(cleared);
}

TEST(ThreadTask, QueueWithoutMaximumNeverDrops) {
    // Zero and a negative maximum both mean no limit; all 50 messages plus the held one must
    // arrive.
    for (int maxQueueLength : {0, -1}) {
        OutputCapture out(STDOUT_FILENO);
        std::shared_ptr<RecordingCallback> callback;
        {
            BusyPool busy("nolimit", maxQueueLength);
            callback = busy.callback;
            for (int id = 1; id <= 50; ++id) {
                busy.pool.enqueue(id);
            }
            busy.callback->Release();
        }
        const std::string console = out.Take();
        EXPECT_EQ(51u, callback->Ids().size()) << maxQueueLength;
        EXPECT_EQ(0u, Count(console, "full, pop one")) << maxQueueLength;
    }
}

TEST(ThreadTask, ThreeArgumentPoolHasNoLimit) {
    std::latch release(1);
    thread_task pool("three", "TASK_TEST", 1);
    pool.submit([&] { release.wait(); });
    for (int i = 0; i < 20; ++i) {
        pool.enqueue(i);
    }
    // The count is 20 or 21, depending on whether the worker has already taken the blocking call.
    EXPECT_LE(20, pool.getTaskSize());
    release.count_down();
}

TEST(ThreadTask, StopRunsEveryWaitingEntryBeforeTheWorkersEnd) {
    BusyPool busy("drain", 10);  // full once the ten are posted
    for (int id = 1; id <= 10; ++id) {
        busy.pool.enqueue(id);
    }
    // The queue is at its limit of ten here, so the 11 ids expected below, ten plus the held one,
    // also show that stopping pushes no entry out.
    EXPECT_TRUE(busy.pool.stop());
    EXPECT_TRUE(busy.pool.isStopThread());
    busy.callback->Release();
    busy.pool.destroy();
    EXPECT_EQ(11u, busy.callback->Ids().size());
    EXPECT_EQ(10, busy.callback->Ids().back());
}

TEST(ThreadTask, PostAfterStopIsRefusedAndTheMessageStaysWithTheCaller) {
    auto callback = std::make_shared<RecordingCallback>();
    thread_task pool("refuse", "TASK_TEST", 2, -1);
    pool.setCallback(callback);
    pool.stop();

    auto message = std::make_unique<aht::thread_msg>(7);
    // Remembers the address, to prove that the refused call left the same message in the caller's
    // pointer.
    aht::thread_msg* const kept = message.get();
    EXPECT_FALSE(pool.enqueue(message));
    EXPECT_EQ(kept, message.get());
    EXPECT_FALSE(pool.enqueue(8));
    auto refused = pool.submit([] {});
    ExpectBrokenPromise(refused);
    pool.wakeup();
    pool.destroy();
    EXPECT_TRUE(callback->Ids().empty());
}

TEST(ThreadTask, EmptyMessageIsRefused) {
    thread_task pool("empty", "TASK_TEST", 1, -1);
    std::unique_ptr<aht::thread_msg> none;
    EXPECT_FALSE(pool.enqueue(none));
}

TEST(ThreadTask, WorkersAreNamedAfterTheTaskAndTheirIndex) {
    struct Case {
        const char* task;
        std::vector<std::string> names;
    };
    const Case cases[] = {
        {"namer", {"namer_0", "namer_1"}},
        // "longtaskname15_0" has 16 characters: refused, the creator's name stays.
        {"longtaskname15", {"creator", "creator"}},
    };
    // New threads inherit the creator's name on Linux, which is what a worker shows when its own
    // name is refused. The limit is 15 characters plus the NUL.
    pthread_setname_np(pthread_self(), "creator");
    for (const Case& c : cases) {
        std::latch bothRunning(2);
        thread_task pool(c.task, "TASK_TEST", 2, -1);
        std::mutex mutex;
        std::vector<std::string> names;
        auto recordName = [&] {
            char name[16] = {};
            pthread_getname_np(pthread_self(), name, sizeof name);
            {
                std::lock_guard lock(mutex);
                names.emplace_back(name);
            }
            bothRunning.arrive_and_wait();  // so each worker takes one call
        };
        auto first = pool.submit(recordName);
        auto second = pool.submit(recordName);
        first.get();
        second.get();
        std::sort(names.begin(), names.end());
        EXPECT_EQ(c.names, names) << c.task;
    }
}

TEST(ThreadTask, SubmitCompletesItsFutureAfterTheCallAndCarriesItsException) {
    thread_task pool("submit", "TASK_TEST", 1, -1);
    std::atomic<bool> ran = false;
    auto done = pool.submit(
        [&ran](std::unique_ptr<int> value) {
            // The delay exposes a future completed too early: get() would return while ran is
            // still false.
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            ran = *value == 7;
        },
        std::make_unique<int>(7));
    done.get();
    EXPECT_TRUE(ran);

    auto failed = pool.submit([] { throw std::runtime_error("boom"); });
    try {
        failed.get();
        ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ("boom", e.what());
    }
}

TEST(ThreadTask, WakeupReachesNoCallback) {
    auto callback = std::make_shared<RecordingCallback>();
    thread_task pool("wake", "TASK_TEST", 2, -1);
    pool.setCallback(callback);
    pool.wakeup();
    pool.enqueue(9);
    ASSERT_TRUE(callback->WaitFor(1));
    // Destroying the pool first lets the workers finish, so a late delivery would still show up in
    // the ids.
    pool.destroy();
    EXPECT_EQ(std::vector<int>{9}, callback->Ids());
}

TEST(ThreadTask, MessageForAReleasedCallbackIsDroppedWithoutACall) {
    struct Counting : aht::IThreadTaskCallback {
        explicit Counting(std::atomic<int>& calls) : calls(calls) {}
        void handleMessage(aht::thread_msg*) override { ++calls; }
        std::atomic<int>& calls;
    };
    std::atomic<int> calls = 0;
    BusyPool busy("released", -1);
    auto counting = std::make_shared<Counting>(calls);
    busy.pool.setCallback(counting);  // replaces the recording one
    busy.pool.enqueue(1);
    // Drops the last reference the test holds while message 1 is still queued. The pool must not
    // keep the callback alive by itself, so the message finds no receiver and calls stays zero.
    counting.reset();
    busy.callback->Release();
    busy.pool.destroy();
    EXPECT_EQ(0, calls);
}

TEST(ThreadTask, OverriddenHandleMessageReceivesTheMessages) {
    struct Doubler : thread_task {
        Doubler() : thread_task("doubler", "TASK_TEST", 1, -1) {}
        // The workers have to end while the override and sum still exist; by the time the base
        // destructor runs, the derived part is gone.
        ~Doubler() override { destroy(); }
        void handleMessage(aht::thread_msg* msg) override { sum += 2 * msg->msgId; }
        std::atomic<int> sum = 0;
    };
    Doubler pool;
    pool.enqueue(3);
    pool.enqueue(4);
    pool.destroy();
    EXPECT_EQ(14, pool.sum);
}

TEST(ThreadTask, WorkerThatDestroysItsOwnPoolIsReleasedInsteadOfJoined) {
    OutputCapture out(STDOUT_FILENO);
    auto pool = std::make_unique<thread_task>("selfdel", "TASK_TEST", 2, -1);
    // Owned by the call itself, so it outlives the worker's set_value.
    auto finished = std::make_shared<std::promise<void>>();
    auto done = finished->get_future();
    pool->submit([&pool, finished] {
        // Destroys the pool from one of its own workers, which cannot join itself. Doing this
        // before set_value guarantees that pool is already null when done.get() returns.
        pool.reset();
        finished->set_value();
    });
    done.get();
    EXPECT_EQ(nullptr, pool);
    EXPECT_NE(std::string::npos, out.Take().find("] destroy: deadlock\n"));
}

}  // namespace
