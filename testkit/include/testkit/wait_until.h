#pragma once

#include <algorithm>
#include <chrono>
#include <thread>

namespace testkit {

// Checks the condition until it holds (true) or the time-out passes
// (false): at once, then after pauses that double from 1 ms to 10 ms, so
// that what comes soon is seen soon and a long wait costs little CPU.
template <class Condition>
bool WaitUntil(Condition&& condition, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    constexpr std::chrono::milliseconds kLongestPause{10};
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::chrono::milliseconds pause{1};
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(pause);
        pause = std::min(pause * 2, kLongestPause);
    }
    return true;
}

}  // namespace testkit
