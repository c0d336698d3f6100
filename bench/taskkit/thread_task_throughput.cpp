// Empty tasks per second through aht::thread_task (submit, and plain
// messages to a callback) with 1 and 4 workers, against a plain
// std::mutex + std::condition_variable queue of std::function with the same
// workers, in one run. One producer posts every task, then the pool drains
// and its workers are joined.
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "bench_compare.h"
#include "taskkit/thread_task.h"

namespace {

constexpr size_t kTasks = 200000;

struct IgnoringCallback : aht::IThreadTaskCallback {
    void handleMessage(aht::thread_msg*) override {}
};

double Submit(unsigned workers) {
    return bench::BestNsPerOp(
        [&] {
            aht::thread_task pool("bench", "BENCH", workers, -1);
            for (size_t i = 0; i < kTasks; ++i) {
                pool.submit([] {});
            }
            pool.destroy();
        },
        kTasks);
}

double Enqueue(unsigned workers) {
    auto callback = std::make_shared<IgnoringCallback>();
    return bench::BestNsPerOp(
        [&] {
            aht::thread_task pool("bench", "BENCH", workers, -1);
            pool.setCallback(callback);
            for (size_t i = 0; i < kTasks; ++i) {
                pool.enqueue(1);
            }
            pool.destroy();
        },
        kTasks);
}

// The textbook pool: one deque, one mutex, one condition variable.
class PlainPool {
public:
    explicit PlainPool(unsigned workers) {
        for (unsigned i = 0; i < workers; ++i) {
            threads_.emplace_back([this] { Work(); });
        }
    }

    void Post(std::function<void()> task) {
        {
            std::lock_guard lock(mutex_);
            tasks_.push_back(std::move(task));
        }
        ready_.notify_one();
    }

    // Runs what is queued, then ends the workers.
    void Finish() {
        {
            std::lock_guard lock(mutex_);
            done_ = true;
        }
        ready_.notify_all();
        for (std::thread& thread : threads_) {
            thread.join();
        }
    }

private:
    void Work() {
        for (;;) {
            std::function<void()> task;
            {
                std::unique_lock lock(mutex_);
                ready_.wait(lock, [this] { return done_ || !tasks_.empty(); });
                if (tasks_.empty()) {
                    return;
                }
                task = std::move(tasks_.front());
                tasks_.pop_front();
            }
            task();
        }
    }

    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<std::function<void()>> tasks_;
    bool done_ = false;
    std::vector<std::thread> threads_;
};

double Plain(unsigned workers) {
    return bench::BestNsPerOp(
        [&] {
            PlainPool pool(workers);
            for (size_t i = 0; i < kTasks; ++i) {
                pool.Post([] {});
            }
            pool.Finish();
        },
        kTasks);
}

void PrintRate(const char* what, unsigned workers, double oursNs, double plainNs) {
    std::printf("%-24s %u worker%s   ours %10.0f tasks/s   mutex+cv queue %10.0f tasks/s   ours/plain time %5.2f\n",
                what, workers, workers == 1 ? " " : "s", 1e9 / oursNs, 1e9 / plainNs, oursNs / plainNs);
}

}  // namespace

int main() {
    // Registered without output, so the pools' own lines stay quiet.
    logger_helper quiet("BENCH");
    quiet.Init(nullptr, 0, 0, logger_helper::OUT_SYNC, 0, logger_helper::OUT_OFF);
    for (unsigned workers : {1u, 4u}) {
        const double plain = Plain(workers);
        PrintRate("thread_task submit", workers, Submit(workers), plain);
        PrintRate("thread_task enqueue", workers, Enqueue(workers), plain);
    }
    return 0;
}
