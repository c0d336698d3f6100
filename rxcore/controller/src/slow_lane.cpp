/*
 * Runs keyed jobs one after another on a single worker thread, which the first accepted job
 * starts. A mutex guards the queue, the flags and the thread handle, and is released while a job
 * runs. One condition variable serves both directions: it tells the worker of new work or a stop,
 * and the stopping thread that the job has returned. Stopping is final: waiting jobs are dropped
 * and later ones refused.
 */
#include "controller/slow_lane.h"

#include <pthread.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <utility>

namespace {

// Interrupts a running job's blocking call: its handler does nothing and is
// installed without SA_RESTART, so the call fails with EINTR.
constexpr int kInterruptSignal = SIGUSR2;
// A signal that comes just before the call blocks is lost: it is sent again
// this often until the job has returned.
constexpr auto kInterruptPeriod = std::chrono::milliseconds(20);

void InstallInterruptHandler() {
    static std::once_flag installed;
    std::call_once(installed, [] {
        struct sigaction action {};
        action.sa_handler = [](int) {};
        sigemptyset(&action.sa_mask);
        sigaction(kInterruptSignal, &action, nullptr);
    });
}

}  // namespace

CSlowLane::CSlowLane(std::string name) : _name(std::move(name)) {}

CSlowLane::~CSlowLane() { Stop(); }

bool CSlowLane::Post(const std::string& key, std::function<void()> job) {
    return Queue(
        key, [job = std::move(job)](int /*requests*/) { job(); }, false);
}

bool CSlowLane::Join(const std::string& key, Job job) { return Queue(key, std::move(job), true); }

// Only waiting jobs are matched by key; one already running has left the queue, so its key queues
// anew. Three joins before the run call the first job once with 3, while a post swaps the job but
// keeps place and count.
bool CSlowLane::Queue(const std::string& key, Job job, bool join) {
    Job superseded;  // released outside the lock
    {
        const std::lock_guard lock(_mutex);
        if (_stopped) {
            return false;
        }
        const auto waiting = std::ranges::find(_waiting, key, &Waiting::key);
        if (waiting == _waiting.end()) {
            _waiting.push_back({key, std::move(job), 1});
        } else if (join) {
            ++waiting->requests;
            superseded = std::move(job);
        } else {
            superseded = std::exchange(waiting->job, std::move(job));
        }
        if (!_thread.joinable()) {
            InstallInterruptHandler();
            _thread = std::thread(&CSlowLane::Run, this);
        }
    }
    _changed.notify_all();
    return true;
}

void CSlowLane::Run() {
    pthread_setname_np(pthread_self(), _name.c_str());
    std::unique_lock lock(_mutex);
    for (;;) {
        _changed.wait(lock, [this] { return _stopped || !_waiting.empty(); });
        if (_stopped) {
            return;
        }
        {
            // This scope destroys the job and its captures before the lock is retaken, with
            // _running still true.
            Waiting next = std::move(_waiting.front());
            _waiting.pop_front();
            _running = true;
            lock.unlock();
            next.job(next.requests);
        }
        lock.lock();
        _running = false;
        _changed.notify_all();
    }
}

void CSlowLane::StopTaking() {
    std::deque<Waiting> dropped;  // released outside the lock
    {
        const std::lock_guard lock(_mutex);
        _stopped = true;
        dropped.swap(_waiting);
    }
    _changed.notify_all();
}

void CSlowLane::Stop() {
    StopTaking();
    std::thread thread;
    {
        // The signal needs the handle, so it is moved out only afterwards. The join runs unlocked
        // because the worker needs the mutex to finish.
        std::unique_lock lock(_mutex);
        InterruptRunning(lock);
        thread = std::move(_thread);
    }
    if (thread.joinable()) {
        thread.join();
    }
}

void CSlowLane::InterruptRunning(std::unique_lock<std::mutex>& lock) {
    // Each timed wait releases the mutex, letting the worker clear _running.
    while (_running) {
        pthread_kill(_thread.native_handle(), kInterruptSignal);
        _changed.wait_for(lock, kInterruptPeriod, [this] { return !_running; });
    }
}

bool CSlowLane::Idle() const {
    const std::lock_guard lock(_mutex);
    return !_running && _waiting.empty();
}
