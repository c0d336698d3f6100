// The thread of slow network work: its jobs in order, one waiting per key,
// and a stop that interrupts the running job rather than waiting for it.

#include "controller/slow_lane.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <future>
#include <mutex>
#include <string>
#include <vector>

#include "testkit/wait_until.h"

namespace {

class SlowLaneTest : public ::testing::Test {
protected:
    // A first job that holds the lane until released.
    void Hold() {
        lane.Post("hold", [this] { released.get_future().wait(); });
    }
    std::function<void()> Record(std::string name) {
        return [this, name = std::move(name)] {
            const std::lock_guard lock(mutex);
            ran.push_back(name);
        };
    }
    std::vector<std::string> Ran() {
        const std::lock_guard lock(mutex);
        return ran;
    }

    std::promise<void> released;
    std::mutex mutex;
    std::vector<std::string> ran;
    CSlowLane lane{"TestLane"};
};

// Jobs run in the order they were posted; one posted while another of its
// key waits takes that one's place, and a joined one counts its requests.
TEST_F(SlowLaneTest, OneJobWaitsPerKeyTheNewestOrAllRequestsJoined) {
    Hold();
    EXPECT_TRUE(lane.Post("link 8", Record("first look-up of 8")));
    EXPECT_TRUE(lane.Post("link 9", Record("look-up of 9")));
    EXPECT_TRUE(lane.Post("link 8", Record("newer look-up of 8")));
    int answered = 0;
    for (int i = 0; i < 3; ++i) {
        EXPECT_TRUE(lane.Join("check", [this, &answered](int requests) {
            answered = requests;
            Record("check")();
        }));
    }
    EXPECT_FALSE(lane.Idle());
    released.set_value();
    ASSERT_TRUE(testkit::WaitUntil([&] { return lane.Idle(); }));
    EXPECT_EQ((std::vector<std::string>{"newer look-up of 8", "look-up of 9", "check"}), Ran());
    EXPECT_EQ(3, answered);
}

// The stop interrupts a job blocked in a system call (here a minute's poll
// on a pipe nobody writes) and drops what waits; nothing is queued after.
TEST_F(SlowLaneTest, StopInterruptsTheRunningJobAndDropsTheWaitingOnes) {
    int pipeEnds[2];
    ASSERT_EQ(0, pipe(pipeEnds));
    std::atomic<bool> blocked{false};
    int result = 0;
    int error = 0;
    lane.Post("fetch", [&] {
        pollfd readable{pipeEnds[0], POLLIN, 0};
        blocked = true;
        result = poll(&readable, 1, 60000);
        error = errno;
    });
    EXPECT_TRUE(lane.Post("after", Record("after")));
    ASSERT_TRUE(testkit::WaitUntil([&] { return blocked.load(); }));
    lane.Stop();
    EXPECT_EQ(-1, result);
    EXPECT_EQ(EINTR, error);
    EXPECT_TRUE(Ran().empty()) << "the waiting job was dropped";
    EXPECT_FALSE(lane.Post("late", Record("late")));
    EXPECT_TRUE(lane.Idle());
    close(pipeEnds[0]);
    close(pipeEnds[1]);
}

// Lanes that stop together take no more first: a lane whose running job
// ends while another lane's stop still waits for its own starts none of its
// waiting jobs, so the stop waits for the running jobs only.
TEST_F(SlowLaneTest, LanesStoppingTogetherStartNoWaitingJob) {
    CSlowLane other{"OtherLane"};
    std::promise<void> otherReleased;
    std::atomic<bool> otherRunning{false};
    Hold();
    other.Post("hold", [&] {
        otherRunning = true;
        otherReleased.get_future().wait();
    });
    EXPECT_TRUE(other.Post("waiting", Record("waiting")));
    ASSERT_TRUE(testkit::WaitUntil([&] { return otherRunning.load(); }));
    lane.StopTaking();
    other.StopTaking();
    otherReleased.set_value();
    ASSERT_TRUE(testkit::WaitUntil([&] { return other.Idle(); }));
    released.set_value();
    lane.Stop();
    other.Stop();
    EXPECT_TRUE(Ran().empty()) << "a waiting job started after its lane stopped taking";
    EXPECT_FALSE(other.Post("late", Record("late")));
}

}  // namespace
