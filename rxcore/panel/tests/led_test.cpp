// The LED driver against sysfs GPIO files in a sandbox root, with pattern
// times of 100 ms. Only the order of the writes is checked, never their
// timing.
#include "panel/led.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "testkit/gpio_watch.h"
#include "testkit/output_capture.h"
#include "testkit/temp_dir.h"
#include "testkit/wait_until.h"

using testkit::GpioWatch;
using testkit::OutputCapture;
using testkit::SysRoot;
using testkit::WaitUntil;

namespace {

using namespace std::chrono_literals;

constexpr int kSatGpio = 441;
constexpr int kDiffGpio = 484;
constexpr int kSolGpio = 487;
constexpr int kStaticGpio = 488;
constexpr int kBatteryGpio = 490;
constexpr uint32_t kStepMs = 100;

// Member order matters: the watch needs the root, and the driver comes last so that its output is
// captured from creation on. Destruction runs the other way, letting go of the driver before the
// capture, the watch and the root.
class LedDriver : public ::testing::Test {
protected:
    bool Logged(const std::string& line) {
        // Polls, because a line may be printed by the driver's own thread some time after the
        // request returned.
        return WaitUntil([&] { return out.Peek().find(line) != std::string::npos; });
    }
    // Waits until the line has had at least `count` writes; their values.
    std::vector<int> ValuesAfter(int line, size_t count) {
        // EXPECT rather than ASSERT, since ASSERT cannot be used in a function that returns a
        // value. The result may hold more than `count` values when a flash keeps writing.
        EXPECT_TRUE(WaitUntil([&] { return gpio.Values(line).size() >= count; })) << line;
        return gpio.Values(line);
    }

    SysRoot root;
    GpioWatch gpio{root, {kSatGpio, kDiffGpio, kSolGpio, kStaticGpio, kBatteryGpio}};
    OutputCapture out{STDOUT_FILENO};
    std::shared_ptr<CLed> led = CLed::create();
};

// True when no two neighbours are equal, which includes empty and one-element lists. Two flashes
// running on the same LED would show up as a repeated value.
bool Alternates(const std::vector<int>& values) {
    return std::adjacent_find(values.begin(), values.end()) == values.end();
}

TEST_F(LedDriver, FreshDriverTakesItsLedsAsLit) {
    // A new driver's table already says "on", so this request is only logged. The single 0
    // expected below proves that it wrote nothing.
    led->LightLed(1, LED_EVENT_ON);
    led->LightLed(1, LED_EVENT_OFF);
    EXPECT_EQ(std::vector<int>{0}, ValuesAfter(kSatGpio, 1));
    EXPECT_TRUE(Logged("Led Cfg 1 has been exist, return"));
}

TEST_F(LedDriver, FlashRunsUntilASteadyRequestTakesTheLed) {
    led->FlushLed(2, kStepMs, kStepMs);
    const std::vector<int> flashed = ValuesAfter(kDiffGpio, 3);
    EXPECT_EQ((std::vector<int>{1, 0, 1}), std::vector<int>(flashed.begin(), flashed.begin() + 3));
    led->LightLed(2, LED_EVENT_OFF);
    // The mask goes from 2 to 0 because LED 1 was its only member, and with no LED left the flash
    // has nothing more to step. Waiting for this line ensures that the pending step is over before
    // the values are taken.
    ASSERT_TRUE(Logged("clear led[1] in ledGroup[2]->[0] because cfg or group changed"));
    const std::vector<int> settled = gpio.Values(kDiffGpio);
    EXPECT_EQ(0, settled.back());
    // Three steps are 300 ms, longer than a full cycle of 200 ms, so a flash still alive would
    // have written in that time.
    std::this_thread::sleep_for(3 * std::chrono::milliseconds(kStepMs));
    EXPECT_EQ(settled, gpio.Values(kDiffGpio)) << "the flash ended";
}

TEST_F(LedDriver, MarqueeLightsTheGroupOneAfterAnother) {
    led->MarqueeLed(15, kStepMs, kStepMs);
    // The whole group goes dark LED by LED, then lights LED by LED, and the 13th write starts the
    // second lit round. Only the write order across lines can show this, hence Writes() and not
    // the values of each line.
    const std::vector<std::pair<int, int>> expected = {
        {kSatGpio, 0},  {kDiffGpio, 0},   {kSolGpio, 0},    {kStaticGpio, 0}, {kSatGpio, 1},
        {kDiffGpio, 1}, {kSolGpio, 1},    {kStaticGpio, 1}, {kSatGpio, 0},    {kDiffGpio, 0},
        {kSolGpio, 0},  {kStaticGpio, 0}, {kSatGpio, 1},
    };
    ASSERT_TRUE(WaitUntil([&] { return gpio.Writes().size() >= expected.size(); }));
    const std::vector<GpioWatch::Write> writes = gpio.Writes();
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(expected[i], std::make_pair(writes[i].line, writes[i].value)) << "write " << i;
    }
}

TEST_F(LedDriver, SameFlashTwiceKeepsItsPhase) {
    led->FlushLed(16, kStepMs, kStepMs);
    // The repeat is dropped instead of restarting the flash; a second run beside the first would
    // break the alternation checked below.
    led->FlushLed(16, kStepMs, kStepMs);
    EXPECT_TRUE(Logged("Led Cfg 16 has been exist, return"));
    const std::vector<int> values = ValuesAfter(kBatteryGpio, 4);
    EXPECT_EQ(1, values.front());
    EXPECT_TRUE(Alternates(values)) << testing::PrintToString(values);
}

TEST_F(LedDriver, SteadyRequestTakesOneLedOutOfAFlash) {
    // Mask 3 covers LED 0 and LED 1. Taking LED 0 away leaves mask 2, which is the change from 3
    // to 2 in the log line.
    led->FlushLed(3, kStepMs, kStepMs);
    ValuesAfter(kDiffGpio, 2);
    led->LightLed(1, LED_EVENT_ON);
    ASSERT_TRUE(Logged("clear led[0] in ledGroup[3]->[2] because cfg or group changed"));
    const std::vector<int> satellite = gpio.Values(kSatGpio);
    EXPECT_EQ(1, satellite.back()) << "LED 0 stays on";
    const size_t diffWrites = gpio.Values(kDiffGpio).size();
    // Two more writes on LED 1 are one full cycle, in which LED 0 would have been written too if
    // it still belonged to the flash.
    ValuesAfter(kDiffGpio, diffWrites + 2);
    EXPECT_EQ(satellite, gpio.Values(kSatGpio)) << "LED 1 flashes alone";
}

// Both flashes have the same group and times, so their patterns alone could not tell the old step
// from the new flash.
TEST_F(LedDriver, FlashSwitchedOffAndOnAgainRunsOnce) {
    led->FlushLed(1, kStepMs, kStepMs);
    led->LightLed(1, LED_EVENT_OFF);
    led->FlushLed(1, kStepMs, kStepMs);
    // The first flash's pending step finds its LED owned by the second.
    EXPECT_TRUE(Logged("clear led[0] in ledGroup[1]->[0] because cfg or group changed"));
}

TEST_F(LedDriver, BadRequestsOnlyLog) {
    // 32 is bit 5, one past the last LED, hence "ledNo not support: 5" below.
    led->LightLed(32, LED_EVENT_OFF);
    led->LightLed(1, static_cast<LED_Event>(7));
    led->FlushLed(1, 0, 0);
    // Handed over as the timer task would, on a thread of their own.
    std::thread([this] {
        aht::thread_msg unknownKind(9);
        led->handleMessage(&unknownKind);
        LedMsg stepOfSteadyCfg(LedMsg::kNextStep, {1, LED_EVENT_OFF, 0, 0}, 1, 1, 0);
        // The messages live on this thread's stack, so handleMessage gets pointers that are valid
        // only until the lambda returns.
        led->handleMessage(&stepOfSteadyCfg);
    }).join();
    led->LightLed(2, LED_EVENT_OFF);  // a write to wait for
    ValuesAfter(kDiffGpio, 1);
    // Counts the writes on all five lines: the one from group 2 just above, and none from the
    // refused requests.
    EXPECT_EQ(1u, gpio.Writes().size()) << "no other line written";
    for (const char* line : {"ledNo not support: 5", "not support event: 7", "led<1> flush refused",
                             "led msg not support: 9", "not support event: 0"}) {
        EXPECT_TRUE(Logged(line)) << line;
    }
}

TEST_F(LedDriver, PrintsEveryEntryAndSharesItself) {
    led->PrintAllLedStat();  // before the first request: the table is still the creator's
    for (const char* line : {"led[0]: group=1, event=1, flush=0-0", "led[1]: group=2, event=1, flush=0-0",
                             "led[2]: group=4, event=1, flush=0-0", "led[3]: group=8, event=1, flush=0-0",
                             "led[4]: group=16, event=1, flush=0-0"}) {
        EXPECT_TRUE(Logged(line)) << line;
    }
    const std::shared_ptr<CLed> other = led->getPtr();
    EXPECT_EQ(led, other);
    // The two owners are `led` and `other`; getPtr shares the existing ownership instead of
    // starting a second count.
    EXPECT_EQ(2, led.use_count());
}

struct CfgPair {
    const char* name;
    _LedCfg a;
    _LedCfg b;
    bool equal;
};

// Steady patterns compare by event and flashes also by both times. The group never decides: groups
// 1 and 6 with the same event are equal.
const CfgPair kCfgPairs[] = {
    {"SteadyInOtherGroups", {1, LED_EVENT_ON, 0, 0}, {6, LED_EVENT_ON, 0, 0}, true},
    {"OtherEvents", {1, LED_EVENT_ON, 0, 0}, {1, LED_EVENT_OFF, 0, 0}, false},
    {"FlashesAlike", {1, LED_EVENT_FLASH, 500, 500}, {2, LED_EVENT_FLASH, 500, 500}, true},
    {"FlashOnTimes", {1, LED_EVENT_FLASH, 500, 500}, {1, LED_EVENT_FLASH, 166, 500}, false},
    {"FlashOffTimes", {1, LED_EVENT_FLASH, 500, 500}, {1, LED_EVENT_FLASH, 500, 4500}, false},
    {"MarqueeTimesIgnored", {15, LED_EVENT_MARQUEE, 500, 500}, {15, LED_EVENT_MARQUEE, 250, 250}, true},
};

void PrintTo(const CfgPair& c, std::ostream* os) { *os << c.name; }

class LedCfgPairs : public ::testing::TestWithParam<CfgPair> {};

TEST_P(LedCfgPairs, AreEqualByPattern) {
    EXPECT_EQ(GetParam().equal, CLed::IsLedCfgEqual(GetParam().a, GetParam().b));
    // Checked in both directions, so the comparison has to be symmetric.
    EXPECT_EQ(GetParam().equal, CLed::IsLedCfgEqual(GetParam().b, GetParam().a));
}

INSTANTIATE_TEST_SUITE_P(LedDriver, LedCfgPairs, ::testing::ValuesIn(kCfgPairs),
                         [](const auto& info) { return std::string(info.param.name); });

std::vector<std::string> ThreadNames() {
    std::vector<std::string> names;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        // A thread that ends between the listing and this open simply yields an empty name.
        std::ifstream comm(task.path() / "comm");
        std::string name;
        std::getline(comm, name);
        names.push_back(name);
    }
    return names;
}

bool NoLedThreads() {
    for (const std::string& name : ThreadNames()) {
        if (name == "LedThread" || name == "LedRelease") {
            return false;
        }
    }
    return true;
}

TEST_F(LedDriver, ReleasedWhileStepping) {
    // Lets go of the fixture's own driver first, as its threads would otherwise count in
    // NoLedThreads at the end.
    led.reset();
    // Steps every millisecond: the last owner often lets go while LedThread
    // holds the driver inside a step.
    for (int i = 0; i < 200; ++i) {
        std::shared_ptr<CLed> stepping = CLed::create();
        stepping->FlushLed(1, 1, 1);
        // The delay runs from 0 to 1813 microseconds (37 * 49) and repeats every 50 rounds, so the
        // release at the end of each round falls at many different points of the 1 ms steps.
        std::this_thread::sleep_for(std::chrono::microseconds(37 * (i % 50)));
    }
    EXPECT_TRUE(WaitUntil(NoLedThreads));
}

}  // namespace
