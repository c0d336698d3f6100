#pragma once

#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>

#include "taskkit/thread_msg.h"

namespace aht {

// One pending message and the steady-clock time it is due at.
struct time_task {
    std::chrono::steady_clock::time_point due;
    std::unique_ptr<thread_msg> msg;
};

// Messages sorted by due time, earliest first and first-in-first-out among
// equal due times. The waits run on the steady clock, so stepping the system
// clock (the receiver sets it from GNSS time) neither stalls nor hurries them.
class time_order_queue {
public:
    bool push(time_task&& task);
    // Blocks until the earliest entry is due, then moves it into `out`.
    bool next(time_task& out);
    bool empty() const;
    void clear();

private:
    mutable std::mutex mutex_;
    std::condition_variable headChanged_;
    // multimap keeps equal keys in insertion order.
    std::multimap<std::chrono::steady_clock::time_point, std::unique_ptr<thread_msg>> entries_;
};

}  // namespace aht
