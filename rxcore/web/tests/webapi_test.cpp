/*
 * Tests a shared memory block through which processes exchange position and satellite records. An
 * update stores the record, sets the flag of its kind and wakes waiting callers; a wait returns
 * the flags, and a read copies the record out and clears its flag. A process attaches with
 * webapi_init and detaches with webapi_destroy, and the last one to detach removes the object.
 * Forked children play the other processes, while the fixture looks at flags and attach count
 * through a separate mapping.
 */
#include "web/webapi.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include "testkit/output_capture.h"
#include "web_test_util.h"
#include "webapi_block.h"

using testkit::OutputCapture;

namespace {

using namespace std::chrono_literals;

// Every test uses its own object, looked into through a mapping of its own.
class WebApi : public ::testing::Test {
protected:
    // The process id keeps concurrent test programs apart. The name has to be in place before
    // webapi_init, which creates or opens the object.
    WebApi() : name_("/rtkmem-test-" + std::to_string(getpid())) { webapi_set_name(name_.c_str()); }
    ~WebApi() override { shm_unlink(name_.c_str()); }

    bool ObjectExists() const {
        // Opened without O_CREAT, so that asking for the object does not create it.
        const int fd = shm_open(name_.c_str(), O_RDONLY, 0);
        if (fd >= 0) {
            close(fd);
        }
        return fd >= 0;
    }

    // The block as another process sees it; unmapped with the test.
    rtksys_t* Block() {
        // Mapped at the first call and kept, so the object must exist by then: a test calls
        // webapi_init first.
        if (!view_) {
            const int fd = shm_open(name_.c_str(), O_RDWR, 0);
            EXPECT_GE(fd, 0);
            void* mapped = mmap(nullptr, sizeof(rtksys_t), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
            // The mapping stays valid after its descriptor is closed.
            close(fd);
            view_.reset(static_cast<rtksys_t*>(mapped));
        }
        return view_.get();
    }

    const std::string name_;

private:
    struct Unmap {
        void operator()(rtksys_t* block) const { munmap(block, sizeof *block); }
    };
    std::unique_ptr<rtksys_t, Unmap> view_;
};

// The other fields stay zero, so these two values tell one record from another.
posinfo_tag Position(int32_t fresh, double latitude) {
    posinfo_tag pos{};
    pos.fresh = fresh;
    pos.latitude = latitude;
    return pos;
}

// Runs `child` in a forked process; its result is the exit status.
template <class Child>
pid_t Fork(Child&& child) {
    const pid_t pid = fork();
    if (pid == 0) {
        // _exit keeps the child out of the rest of the test and the fixture's destructor, which
        // would remove the object under the parent. A failed expectation in the child does not
        // reach the parent either; the exit status is what counts.
        _exit(child());
    }
    return pid;
}

int ExitStatus(pid_t pid) {
    int status = 0;
    waitpid(pid, &status, 0);
    // A child killed by a signal gives 128 plus the signal number, as in a shell: 139 for signal
    // 11. A crash thus never looks like the 0 of success.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// One byte through a pipe: a go-ahead between parent and child.
struct Signal {
    // Has to exist before the fork, so that parent and child share the same pipe.
    Signal() { EXPECT_EQ(0, pipe(fds)); }
    ~Signal() {
        close(fds[0]);
        close(fds[1]);
    }
    void Give() const { EXPECT_EQ(1, write(fds[1], "x", 1)); }
    // Waits for the byte. One given earlier stays in the pipe, so the order of Give and Take does
    // not matter.
    void Take() const {
        char byte = 0;
        EXPECT_EQ(1, read(fds[0], &byte, 1));
    }
    bool Ready() const {
        // A poll with time-out 0 looks without waiting and leaves the byte in the pipe.
        pollfd readable{fds[0], POLLIN, 0};
        return poll(&readable, 1, 0) == 1;
    }
    int fds[2] = {-1, -1};
};

TEST_F(WebApi, AWaitingChildGetsTheNewestRecordAndItsReadClearsTheFlag) {
    Signal ready;
    Signal got;
    Signal stopped;
    const pid_t child = Fork([&] {
        if (webapi_init() != 0) {
            return 10;
        }
        ready.Give();
        posinfo_tag pos{};
        // The child may catch the older record first, so it goes on until it has the one with
        // fresh 2. A wait without news ends after about a second, which bounds the loop at around
        // twenty.
        for (int waits = 0; waits < 20 && pos.fresh != 2; ++waits) {
            if (webapi_wait() & WEBAPI_POSINFO) {
                webapi_read(WEBAPI_POSINFO, &pos, sizeof pos);
            }
        }
        got.Give();
        // The parent repeats its update until it has seen `got`, and may set the flag again after
        // the child's read. One more read after the last update clears it, so the check for 0 is
        // reliable.
        stopped.Take();
        webapi_read(WEBAPI_POSINFO, &pos, sizeof pos);
        return pos.fresh == 2 && pos.latitude == 22.5 && Block()->flags == 0 ? 0 : 11;
    });
    // The child is attached from here on, so the count after the parent's own attach has to be 2.
    ready.Take();
    ASSERT_EQ(0, webapi_init());
    EXPECT_EQ(2, Block()->attachCount);
    const posinfo_tag older = Position(1, 11.0);
    const posinfo_tag newer = Position(2, 22.5);
    EXPECT_EQ(0, webapi_update(WEBAPI_POSINFO, &older, sizeof older));
    // Repeated until the child has it: an update before its wait began wakes nothing.
    EXPECT_TRUE(web_test::WaitUntil([&] {
        EXPECT_EQ(0, webapi_update(WEBAPI_POSINFO, &newer, sizeof newer));
        std::this_thread::sleep_for(20ms);
        return got.Ready();
    }));
    stopped.Give();
    EXPECT_EQ(0, ExitStatus(child));
}

TEST_F(WebApi, ARecordUpdatedTwiceIsReadOnceWithTheNewerContent) {
    ASSERT_EQ(0, webapi_init());
    const posinfo_tag older = Position(1, 1.0);
    const posinfo_tag newer = Position(1, 2.0);
    webapi_update(WEBAPI_POSINFO, &older, sizeof older);
    webapi_update(WEBAPI_POSINFO, &newer, sizeof newer);
    EXPECT_EQ(WEBAPI_POSINFO, Block()->flags);
    // The second read finds the flag already clear and still gets the record: the flag marks news,
    // and clearing it does not remove the content.
    for (int read = 0; read < 2; ++read) {
        posinfo_tag pos{};
        EXPECT_EQ(0, webapi_read(WEBAPI_POSINFO, &pos, sizeof pos));
        EXPECT_EQ(2.0, pos.latitude);
        EXPECT_EQ(0u, Block()->flags);
    }
}

// Children attach before the parent does: a forked child shares its
// parent's attachment instead of making one of its own.
TEST_F(WebApi, TheFirstDetachKeepsTheObjectAndTheLastRemovesIt) {
    Signal attached;
    Signal detach;
    const pid_t child = Fork([&] {
        webapi_init();
        attached.Give();
        detach.Take();
        return webapi_destroy();
    });
    attached.Take();
    ASSERT_EQ(0, webapi_init());
    EXPECT_EQ(2, Block()->attachCount);
    // The child's detach takes the count from 2 to 1 and the object stays; the parent's brings it
    // to 0 and removes it.
    detach.Give();
    EXPECT_EQ(0, ExitStatus(child));
    EXPECT_TRUE(ObjectExists());
    EXPECT_EQ(1, Block()->attachCount);
    EXPECT_EQ(0, webapi_destroy());
    EXPECT_FALSE(ObjectExists());
}

TEST_F(WebApi, AnAttachAfterAProcessDiedWithTheLockRecoversAndTakesItsPlace) {
    const pid_t dying = Fork([&] {
        webapi_init();
        // Takes the library's own mutex through the fixture's mapping, which puts the lock in the
        // state a process leaves when it dies inside a call.
        pthread_mutex_lock(&Block()->mutex);
        return 0;  // ends attached, holding the lock
    });
    ASSERT_EQ(0, ExitStatus(dying));
    // Still 1, because the child ended without detaching.
    ASSERT_EQ(1, Block()->attachCount);

    OutputCapture out(STDOUT_FILENO);
    ASSERT_EQ(0, webapi_init());
    const std::string console = out.Take();
    EXPECT_NE(std::string::npos, console.find("recovering webapi...\n")) << console;
    // 1 and not 2: recovery drops the dead process's attachment before the new one is counted.
    EXPECT_NE(std::string::npos, console.find("webapi init: 1.\n")) << console;
    const posinfo_tag pos = Position(5, 5.5);
    EXPECT_EQ(0, webapi_update(WEBAPI_POSINFO, &pos, sizeof pos));
    posinfo_tag read{};
    EXPECT_EQ(0, webapi_read(WEBAPI_POSINFO, &read, sizeof read));
    EXPECT_EQ(5.5, read.latitude);
}

TEST_F(WebApi, AnyCallAfterAProcessDiedWithTheLockRecovers) {
    // Attached before the fork this time, so it is the later update, not an init, that finds the
    // abandoned lock.
    ASSERT_EQ(0, webapi_init());
    const pid_t dying = Fork([&] {
        pthread_mutex_lock(&Block()->mutex);
        return 0;
    });
    ASSERT_EQ(0, ExitStatus(dying));
    OutputCapture out(STDOUT_FILENO);
    const posinfo_tag pos = Position(6, 6.5);
    // The call that finds the lock must recover and still store its record, which the read below
    // confirms.
    EXPECT_EQ(0, webapi_update(WEBAPI_POSINFO, &pos, sizeof pos));
    EXPECT_NE(std::string::npos, out.Take().find("recovering webapi...\n"));
    posinfo_tag read{};
    EXPECT_EQ(0, webapi_read(WEBAPI_POSINFO, &read, sizeof read));
    EXPECT_EQ(6.5, read.latitude);
}

TEST_F(WebApi, AWaitWithoutWriterReturnsZeroAfterAboutASecond) {
    ASSERT_EQ(0, webapi_init());
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(0u, webapi_wait());
    const auto waited = std::chrono::steady_clock::now() - start;
    // Leaves 100 ms of slack below the second, and ten seconds above it for a loaded machine.
    EXPECT_GE(waited, 900ms);
    EXPECT_LT(waited, 10s);
}

TEST_F(WebApi, DetachedUpdatesDoNothingAndReadsFail) {
    posinfo_tag pos{};
    // While detached an update counts as done, so a writer can run without the shared block; a
    // read has no record to give and reports failure.
    EXPECT_EQ(0, webapi_update(WEBAPI_POSINFO, &pos, sizeof pos));
    EXPECT_EQ(-1, webapi_read(WEBAPI_POSINFO, &pos, sizeof pos));
    EXPECT_EQ(0u, webapi_wait());
    ASSERT_EQ(0, webapi_init());
    EXPECT_EQ(0, webapi_destroy());
    // The same answers as before the attach: a destroy leads back to the initial state.
    EXPECT_EQ(0, webapi_update(WEBAPI_POSINFO, &pos, sizeof pos));
    EXPECT_EQ(-1, webapi_read(WEBAPI_POSINFO, &pos, sizeof pos));
    EXPECT_EQ(0, webapi_destroy());
}

TEST_F(WebApi, ALengthShortOfTheRecordIsRefused) {
    ASSERT_EQ(0, webapi_init());
    const posinfo_tag pos = Position(1, 3.0);
    EXPECT_EQ(-1, webapi_update(WEBAPI_SVINFO, &pos, 1));
    // One byte short is enough for a refusal, and the flag checked next shows that nothing was
    // announced.
    EXPECT_EQ(-1, webapi_update(WEBAPI_POSINFO, &pos, sizeof pos - 1));
    EXPECT_EQ(0u, Block()->flags);
    EXPECT_EQ(0, webapi_update(WEBAPI_POSINFO, &pos, sizeof pos));
    // Filled with other values, so that a refused read which still copied something would be
    // noticed.
    posinfo_tag read = Position(9, 9.0);
    EXPECT_EQ(-1, webapi_read(WEBAPI_POSINFO, &read, sizeof read - 1));
    EXPECT_EQ(9.0, read.latitude);
    // The refused read leaves the flag set, so the record still counts as unread.
    EXPECT_EQ(WEBAPI_POSINFO, Block()->flags);
}

TEST_F(WebApi, KindsSetAndClearTheirOwnFlags) {
    ASSERT_EQ(0, webapi_init());
    const svinfo_tag sv{};
    const char any = 0;
    webapi_update(WEBAPI_SVINFO, &sv, sizeof sv);
    // An event needs no record; one byte is accepted as its length.
    webapi_update(WEBAPI_EVENT, &any, 1);
    webapi_update(0x4, &any, 1);  // no such kind: nothing set
    EXPECT_EQ(WEBAPI_SVINFO | WEBAPI_EVENT, Block()->flags);
    EXPECT_EQ(0, webapi_read(WEBAPI_EVENT, nullptr, 0));   // the event flag stays without `out`
    EXPECT_EQ(0, webapi_read(WEBAPI_SVINFO, nullptr, 0));  // a record's flag clears anyway
    EXPECT_EQ(WEBAPI_EVENT, Block()->flags);
    char out = 0;
    EXPECT_EQ(0, webapi_read(WEBAPI_EVENT, &out, 1));
    EXPECT_EQ(0u, Block()->flags);
}

TEST_F(WebApi, AnUpdateWakesAWaitingThreadWithTheFlags) {
    ASSERT_EQ(0, webapi_init());
    std::atomic<bool> woken{false};
    std::thread writer([&] {
        const svinfo_tag sv{};
        // Repeated until the reader has it: an update before its wait began wakes nothing.
        web_test::WaitUntil([&] {
            webapi_update(WEBAPI_SVINFO, &sv, sizeof sv);
            std::this_thread::sleep_for(20ms);
            return woken.load();
        });
    });
    uint64_t flags = 0;
    // A wait that times out returns 0, so the loop tries again, at most ten times.
    for (int waits = 0; waits < 10 && flags == 0; ++waits) {
        flags = webapi_wait();
    }
    // Must come before the join, or the writer would go on updating until its own deadline.
    woken = true;
    writer.join();
    EXPECT_EQ(WEBAPI_SVINFO, flags);
}

TEST_F(WebApi, AnObjectOthersCanReachIsNotUsed) {
    const int fd = shm_open(name_.c_str(), O_CREAT | O_EXCL | O_RDWR, 0600);
    ASSERT_GE(fd, 0);
    // The umask can strip bits from the mode given to shm_open but not from fchmod's, so 0644
    // really lets others read.
    ASSERT_EQ(0, fchmod(fd, 0644));
    close(fd);
    OutputCapture out(STDOUT_FILENO);
    EXPECT_EQ(-1, webapi_init());
    EXPECT_NE(std::string::npos, out.Take().find("is not this user's alone, not attached."));
    const posinfo_tag pos{};
    // After the refused attach the process counts as detached: reads give -1 and updates 0, as
    // without any init.
    EXPECT_EQ(-1, webapi_read(WEBAPI_POSINFO, nullptr, 0));
    EXPECT_EQ(0, webapi_update(WEBAPI_POSINFO, &pos, sizeof pos));
}

}  // namespace
