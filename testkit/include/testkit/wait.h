#pragma once

#include <chrono>
#include <thread>

namespace testkit {

// Polls the condition until it holds or the time-out passes; whether it
// held. For conditions other threads bring about, instead of fixed sleeps.
template <class Condition>
bool WaitUntil(Condition&& condition, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

}  // namespace testkit
