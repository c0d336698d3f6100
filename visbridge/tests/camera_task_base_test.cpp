/*
 * Drives the task base class through start, stop, restart and queue overflow with a small task
 * whose handler can be held on an item. Stop asks the thread to end and StopTask waits until it
 * has; a new Start is accepted only after both. Holding the handler puts the thread at a known
 * point, so the tests can queue items or call StopTask while it is busy. Thread names from /proc
 * and captured log lines serve as evidence.
 */
#include "core/camera_task_base.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <regex>
#include <thread>

#include "core/camera_msg.h"
#include "testkit/output_capture.h"
#include "testkit/temp_dir.h"
#include "testkit/wait_until.h"
#include "visbridge/vc_vocabulary.h"

namespace {

namespace fs = std::filesystem;
using testkit::OutputCapture;
using testkit::WaitUntil;
using vc::CCameraMsg;
using vc::CVcMsg;
using Clock = std::chrono::steady_clock;
using MsgPtr = std::shared_ptr<CCameraMsg>;

constexpr const char* kThreadName = "TestTaskW";

bool ThreadNamed(const char* name) {
    for (const auto& task : fs::directory_iterator("/proc/self/task")) {
        // The kernel ends the name in comm with a newline, so it is part of the comparison.
        if (testkit::ReadFile(task.path() / "comm") == std::string(name) + "\n") {
            return true;
        }
    }
    return false;
}

MsgPtr Frame(uint32_t sequence) {
    auto msg = std::make_shared<CCameraMsg>(64, vc::CAMERA_MSG_FRAME, 0, 7);
    // The discard log reads the frame sequence from byte 16, so the tests can tell which frame was
    // dropped.
    std::memcpy(msg->GetDataAddr() + 16, &sequence, sizeof sequence);
    return msg;
}

// A task whose handler can be held on an item until the test lets it go.
class TestTask : public vc::CCameraTaskBase {
public:
    explicit TestTask(int timeoutMs) : timeoutMs_(timeoutMs) {}
    // Release comes first, since a handler still held would keep StopTask waiting forever. The
    // thread must end here, before the queue and mutex it uses are destroyed.
    ~TestTask() override {
        Release();
        Stop();
        StopTask();
    }

    int Start() override {
        // Bound before the thread starts, so an overflow is reported under this queue name from
        // the first item on.
        BindDiscard(queue, "TestQueue");
        return CCameraTaskBase::Start(kThreadName);
    }
    void HandleTask() override {
        ServeQueue(kThreadName, queue, timeoutMs_, [this](const MsgPtr& msg) { Handle(msg); });
    }

    // The tests call this before Start, when no thread reads hold_ yet, so it takes no lock.
    void HoldItems() { hold_ = true; }
    void Release() {
        std::lock_guard lock(mutex_);
        hold_ = false;
        changed_.notify_all();
    }
    int Handled() const {
        std::lock_guard lock(mutex_);
        return handled_;
    }
    bool Holding() const {
        std::lock_guard lock(mutex_);
        return holding_;
    }

    vc::BlockingQueue<MsgPtr> queue;

private:
    void Handle(const MsgPtr&) {
        std::unique_lock lock(mutex_);
        holding_ = true;
        // Waiting gives up the mutex, which lets Holding and Release get in while the item is
        // held. Without a hold it passes straight through.
        changed_.wait(lock, [this] { return !hold_; });
        holding_ = false;
        ++handled_;
    }

    const int timeoutMs_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    bool hold_ = false;
    bool holding_ = false;
    int handled_ = 0;
};

TEST(CameraTaskBase, StopWhileWaitingEndsWithinOneTimeOutAndLogsTheQuit) {
    constexpr int kTimeoutMs = 3000;
    OutputCapture out(STDOUT_FILENO);
    TestTask task(kTimeoutMs);
    ASSERT_EQ(0, task.Start());
    // The thread sets its name some time after Start returns, so the test polls for it.
    ASSERT_TRUE(WaitUntil([] { return ThreadNamed(kThreadName); }));
    EXPECT_TRUE(task.IsRunning());

    const auto start = Clock::now();
    task.Stop();
    task.StopTask();
    // Stop may come just after a wait has begun, so the join can take up to 3000 ms. The limit of
    // 6000 leaves room for delays.
    EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(2 * kTimeoutMs)) << "the wait, not a second one";
    EXPECT_FALSE(ThreadNamed(kThreadName));

    const std::string log = out.Take();
    EXPECT_TRUE(std::regex_search(
        log, std::regex(
                 R"(\[I\] \[camera_task_base\.cpp:\d+,RunTask\] Enter thread\[TestTaskW\]<\d+>\. policy=0, pri=0\n)")))
        << log;
    EXPECT_NE(std::string::npos, log.find(",QuitTask] TestTaskW QUIT!\n")) << log;
}

TEST(CameraTaskBase, ItemsQueuedAtTheStopStayForTheNextStart) {
    TestTask task(100);
    task.HoldItems();
    for (uint32_t i = 0; i < 4; ++i) {
        task.queue.put(Frame(i));
    }
    ASSERT_EQ(0, task.Start());
    ASSERT_TRUE(WaitUntil([&] { return task.Holding(); }));
    // Stop has to come before Release: otherwise the thread could finish the held item and take
    // another, and the counts of 1 handled and 3 queued would not hold.
    task.Stop();
    task.Release();
    task.StopTask();
    EXPECT_EQ(1, task.Handled());
    EXPECT_EQ(3u, task.queue.size());

    ASSERT_EQ(0, task.Start()) << "started again after StopTask";
    // The count runs on across the restart: 1 from the first run plus the 3 left in the queue.
    EXPECT_TRUE(WaitUntil([&] { return task.Handled() == 4; }));
    task.Stop();
    task.StopTask();
}

TEST(CameraTaskBase, StartingAgainBeforeTheJoinIsRefused) {
    TestTask task(50);
    ASSERT_EQ(0, task.Start());
    task.Stop();
    OutputCapture out(STDOUT_FILENO);
    // Stop alone is not enough for a restart, even if the thread has already ended by itself;
    // StopTask must have joined it.
    EXPECT_EQ(-1, task.Start());
    EXPECT_NE(std::string::npos, out.Take().find("[E] [camera_task_base.cpp:"));
    task.StopTask();
    EXPECT_EQ(0, task.Start());
}

TEST(CameraTaskBase, StopTaskOfATaskNeverStartedReturnsAtOnce) {
    TestTask task(50);
    task.Stop();
    task.StopTask();
    EXPECT_FALSE(task.IsRunning());
}

// The library's stop and a field-book function switch both stop the same
// task; with its thread still busy, both wait on it and return once it has
// ended. Two joins of one thread used to hang (or abort) the second caller.
TEST(CameraTaskBase, TwoStopsAtOnceBothReturnOnceTheThreadHasEnded) {
    TestTask task(50);
    task.HoldItems();
    ASSERT_EQ(0, task.Start());
    task.queue.put(Frame(1));
    ASSERT_TRUE(WaitUntil([&] { return task.Holding(); }));
    task.Stop();

    std::atomic<int> returned{0};
    std::atomic<int> returnedWithThreadAlive{0};
    auto stopper = [&] {
        task.StopTask();
        // Checked before returned is raised, so once that reads 2 both checks are in.
        if (ThreadNamed(kThreadName)) {
            ++returnedWithThreadAlive;
        }
        ++returned;
    };
    // Detached so that a hung stopper can be abandoned. Both use this test's locals by reference,
    // so the test must not return before they have finished.
    std::thread(stopper).detach();
    std::thread(stopper).detach();
    // Both stoppers reach the join while the handler still holds its item.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(0, returned.load());
    task.Release();
    if (!WaitUntil([&] { return returned == 2; }, std::chrono::seconds(20))) {
        std::fprintf(stderr, "a stopper still waits after 20 s: the task's thread was joined twice\n");
        std::_Exit(1);  // the hung stopper would hold the task's destructor forever
    }
    EXPECT_EQ(0, returnedWithThreadAlive.load());
    EXPECT_EQ(1, task.Handled());
}

TEST(CameraTaskBase, DiscardLogsSourceTypeAndFrameSequence) {
    TestTask task(50);
    OutputCapture out(STDOUT_FILENO);
    // 0x01020304 is 16909060 in decimal, the number expected in the second log line.
    task.DiscardOldCameraMsg(Frame(0x01020304).get(), "CameraFileWriteQueue");
    // Only 8 bytes long, so it has no sequence at offset 16; for a fusion message source and type
    // alone are logged.
    CCameraMsg fusion(8, vc::CAMERA_MSG_FUSION, 0, 3);
    task.DiscardOldCameraMsg(&fusion, "HbMsgQueue");
    CVcMsg other(0, 0);
    task.DiscardOldCameraMsg(&other, "HbMsgQueue");
    const std::string log = out.Take();
    EXPECT_NE(std::string::npos, log.find("] DiscardOldMsg. [CameraFileWriteQueue]discard msg, src: 7, dataType: 1\n"));
    EXPECT_NE(std::string::npos, log.find("] DiscardOldMsg [16909060]\n"));
    EXPECT_NE(std::string::npos, log.find("] DiscardOldMsg. [HbMsgQueue]discard msg, src: 3, dataType: 6\n"));
    EXPECT_NE(std::string::npos, log.find("] DiscardOldMsg. [HbMsgQueue]discard msg, msgType: 0\n"));
    // The sequence line has no dot after DiscardOldMsg, so this pattern counts it alone and shows
    // that just the frame produced one.
    EXPECT_EQ(1u, testkit::CountOf(log, "DiscardOldMsg [")) << log;
}

TEST(CameraTaskBase, AFullTaskQueueReportsItsOldestItem) {
    TestTask task(50);
    // Started once for the sake of BindDiscard, then stopped so that no thread takes items while
    // the queue fills.
    ASSERT_EQ(0, task.Start());
    task.Stop();
    task.StopTask();
    OutputCapture out(STDOUT_FILENO);
    // One item more than the capacity, so a single item is pushed out: the first one put in, with
    // sequence 100.
    for (uint32_t i = 0; i <= vc::kVcQueueCapacity; ++i) {
        task.queue.put(Frame(100 + i));
    }
    const std::string log = out.Take();
    EXPECT_EQ(1u, testkit::CountOf(log, "] DiscardOldMsg. [TestQueue]discard msg, src: 7, dataType: 1\n")) << log;
    EXPECT_NE(std::string::npos, log.find("] DiscardOldMsg [100]\n")) << log;
}

}  // namespace
