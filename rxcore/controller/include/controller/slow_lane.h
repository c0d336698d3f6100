#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

// A thread of its own for work that may block for long (a host-name
// look-up, an HTTP transfer, a source-table fetch), so that no thread that
// carries a peer's stream waits for it. A job reports its results itself or
// posts them to the controller's queues.
//
// Jobs run one at a time, in the order they were posted. Each waits under a
// key, and at most one waits per key: one posted while another of its key
// waits takes that one's place (Post), or joins it (Join: the waiting job
// runs once and is told how many requests it answers). What waits is so
// bounded by the keys in use, whatever posts.
//
// Stop ends the lane promptly: the waiting jobs are dropped, and the
// running one has its blocking calls interrupted (a signal whose handler
// does nothing and restarts nothing: a wait in poll, connect or read fails
// with EINTR) until it returns; then the thread is joined. The thread starts
// with the first job.
class CSlowLane {
public:
    // The job, told how many requests it answers.
    using Job = std::function<void(int requests)>;

    // `name` names the thread (at most 15 characters).
    explicit CSlowLane(std::string name);
    ~CSlowLane();
    CSlowLane(const CSlowLane&) = delete;
    CSlowLane& operator=(const CSlowLane&) = delete;

    // Queues the job under the key, in the place of the one of its key that
    // waits: false after Stop (nothing queued).
    bool Post(const std::string& key, std::function<void()> job);
    // Queues the job under the key, or counts one more request for the one
    // of its key that waits: false after Stop.
    bool Join(const std::string& key, Job job);
    // Drops the waiting jobs and takes no more; the running one goes on
    // until Stop ends it. Lanes that stop together take this first, so that
    // none starts a job while another's stop waits.
    void StopTaking();
    void Stop();
    // Neither a job running nor one waiting.
    bool Idle() const;

private:
    struct Waiting {
        std::string key;
        Job job;
        int requests;
    };

    bool Queue(const std::string& key, Job job, bool join);
    void Run();
    // Interrupts the running job's blocking call until it has returned.
    void InterruptRunning(std::unique_lock<std::mutex>& lock);

    const std::string _name;
    mutable std::mutex _mutex;
    std::condition_variable _changed;
    std::deque<Waiting> _waiting;  // in posting order, one per key
    bool _running = false;         // a job is in hand
    bool _stopped = false;
    std::thread _thread;
};
