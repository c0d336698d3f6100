// The receiver steps the system clock from GNSS time. This program shifts
// what CLOCK_REALTIME reads inside this process (the real clock is left
// alone) to show that a timer wait does not depend on it.
#include <gtest/gtest.h>

#include <chrono>

#include "recording_callback.h"
#include "taskkit/time_order_task.h"
#include "testkit/clock_shift.h"

using testkit::ShiftSystemClock;

namespace {

constexpr long kHour = 3600;

TEST(SystemClockStep, DueMessageIsDeliveredOnTimeWhateverTheSystemClockSays) {
    const auto before = std::chrono::system_clock::now();
    // As if the clock read an hour ahead while the wait began and was then
    // stepped back: a deadline on the system clock would wait an hour more.
    ShiftSystemClock(kHour);
    ASSERT_GT(std::chrono::system_clock::now() - before, std::chrono::minutes(59)) << "clock not interposed";

    auto callback = std::make_shared<RecordingCallback>();
    aht::time_order_task timer("clockstep", "TIMER_TEST");
    timer.setCallback(callback);
    timer.enqueue(1, 200);
    EXPECT_TRUE(callback->WaitFor(1, std::chrono::seconds(10)));
    ShiftSystemClock(0);
}

}  // namespace
