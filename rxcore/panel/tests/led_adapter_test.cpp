/*
 * Drives a CLedAdapter through a table of status updates and checks which LED requests come out on
 * the other side. Each case runs its steps against a RecordingDriver, which turns requests into
 * text, while the captured standard output shows what a lock refused. Test and adapter share the
 * driver, so its list can be read once the steps are done. Two further tests do without the table:
 * one has no driver at all, the other uses the real driver on GPIO files in a sandbox root.
 */
#include "panel/led_adapter.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>

#include "testkit/gpio_watch.h"
#include "testkit/output_capture.h"
#include "testkit/temp_dir.h"
#include "testkit/wait_until.h"

using testkit::GpioWatch;
using testkit::OutputCapture;
using testkit::SysRoot;
using testkit::WaitUntil;

namespace {

// Keeps every request as text: "light <group> <event>",
// "flash <group> <on> <off>", "marquee <group> <on> <off>".
class RecordingDriver : public ILedDriver {
public:
    void LightLed(uint32_t group, LED_Event event) override {
        // The event is written as its number: "light 1 0" switches group 1 off, "light 1 1"
        // switches it on.
        calls.push_back("light " + std::to_string(group) + " " + std::to_string(event));
    }
    void FlushLed(uint32_t group, uint32_t onMs, uint32_t offMs) override { Timed("flash", group, onMs, offMs); }
    void MarqueeLed(uint32_t group, uint32_t onMs, uint32_t offMs) override { Timed("marquee", group, onMs, offMs); }

    std::vector<std::string> calls;

private:
    void Timed(const char* kind, uint32_t group, uint32_t onMs, uint32_t offMs) {
        calls.push_back(std::string(kind) + " " + std::to_string(group) + " " + std::to_string(onMs) + " " +
                        std::to_string(offMs));
    }
};

struct AdapterCase {
    // Becomes part of the test name, so it must be unique and hold only letters, digits and
    // underscores.
    const char* name;
    std::function<void(CLedAdapter&)> steps;
    // Compared as a whole: a missing, extra or reordered request fails the case.
    std::vector<std::string> calls;
    std::vector<std::string> lines;  // log lines expected
};

// Groups are bit masks: 1 satellites, 2 corrections, 4 solution, 8 static recording, 16 battery.
// So 15 addresses the first four (1+2+4+8) and 31 all five.
const AdapterCase kCases[] = {
    {"SatellitesNoneTwice",
     [](CLedAdapter& a) {
         a.UpdateSat(0);
         a.UpdateSat(0);
     },
     {"light 1 0"},
     {}},
    {"SatellitesFewThenMany",
     [](CLedAdapter& a) {
         // 3 and 2 share the pattern of 500 ms on and 4500 ms off, so the 2 requests nothing; 4
         // crosses over to 500/500, which 12 keeps.
         a.UpdateSat(3);
         a.UpdateSat(2);
         a.UpdateSat(4);
         a.UpdateSat(12);
     },
     {"flash 1 500 4500", "flash 1 500 500"},
     {}},
    {"CorrectionsNoneThenSome",
     [](CLedAdapter& a) {
         a.UpdateDiffData(0);
         a.UpdateDiffData(3);
         a.UpdateDiffData(1);
     },
     {"light 2 0", "flash 2 500 500"},
     {}},
    {"SolutionSinglePointTwice",
     [](CLedAdapter& a) {
         a.UpdateRtkStat(1);
         a.UpdateRtkStat(1);
     },
     {"light 4 0"},
     {}},
    {"SolutionFloatThenFixed",
     [](CLedAdapter& a) {
         a.UpdateRtkStat(5);
         a.UpdateRtkStat(4);
         a.UpdateRtkStat(2);
     },
     {"flash 4 500 500", "light 4 1", "light 4 0"},
     {}},
    {"StaticRecording",
     [](CLedAdapter& a) {
         a.UpdateSRecd(1);
         a.UpdateSRecd(2);
         a.UpdateSRecd(0);
         a.UpdateSRecd(-1);
     },
     {"light 8 1", "light 8 0"},
     {}},
    {"BatteryLevels",
     [](CLedAdapter& a) {
         // 15 gives the quick flash, 25 the slow one and 26 a steady light, so the upper limit of
         // the slow flash lies between 25 and 26.
         a.UpdateBat(15);
         a.UpdateBat(25);
         a.UpdateBat(26);
         a.UpdateBat(26);
     },
     {"flash 16 166 166", "flash 16 500 1000", "light 16 1"},
     {}},
    {"GnssUpdateLocksTheAppLeds",
     [](CLedAdapter& a) {
         a.GnssUpdStart();
         // Refused while the update holds the LEDs, and not remembered either: the same 10 after
         // GnssUpdStop still counts as a change and starts the flash.
         a.UpdateSat(10);
         a.GnssUpdStart();
         a.GnssUpdStop();
         a.UpdateSat(10);
     },
     {"marquee 15 500 500", "light 15 0", "flash 1 500 500"},
     {"led satellite locked", "led[0] locked, return"}},
    {"InputUnchangedDuringUpdateStaysOff",
     [](CLedAdapter& a) {
         a.UpdateSat(5);
         a.ImuUpdStart();
         a.ImuUpdStop();
         // This 5 was accepted before the marquee, so repeating it is no change and requests
         // nothing, although the LEDs were switched off in between.
         a.UpdateSat(5);
     },
     {"flash 1 500 500", "marquee 15 250 250", "light 15 0"},
     {}},
    {"AppStopLocksForGood",
     [](CLedAdapter& a) {
         a.AppStart();
         // Sends two requests, all four on and then off, and leaves the four locked; the updates
         // below end in log lines only.
         a.AppStop();
         a.UpdateSRecd(1);
         a.UpdateSat(5);
         a.UpdateDiffData(1);
         a.UpdateRtkStat(4);
         a.GnssUpdStart();
     },
     {"light 15 0", "light 15 1", "light 15 0"},
     {"led static locked", "led satellite locked", "led diffdata locked", "led solution locked",
      "led[0] locked, return"}},
    {"AllLedsLockTheBattery",
     [](CLedAdapter& a) {
         a.SetAllLedsOn();
         a.UpdateBat(50);
         a.SetAllLedsOn();
         a.SetAllLedsOff();
         a.UpdateBat(50);
     },
     {"light 31 1", "light 31 0", "light 16 1"},
     {"led power locked", "led[0] locked, return"}},
    {"AppLedLocksLeaveTheBattery",
     [](CLedAdapter& a) {
         a.LockAllAppLed(true);
         a.UpdateSat(5);
         a.UpdateSRecd(1);
         // The battery is outside the app group, so it still gets its request under this lock.
         a.UpdateBat(50);
         a.LockAllAppLed(false);
         a.UpdateSat(5);
     },
     {"light 16 1", "flash 1 500 500"},
     {"led satellite locked", "led static locked"}},
    {"AllLedLocksTakeTheBatteryToo",
     [](CLedAdapter& a) {
         a.LockAllLed(true);
         a.UpdateBat(50);
         a.GnssUpdStart();
         a.LockAllLed(false);
         a.UpdateBat(50);
     },
     {"light 16 1"},
     {"led power locked", "led[0] locked, return"}},
    {"TiltAndFieldBookChangeNothing",
     [](CLedAdapter& a) {
         a.UpdateTilt(1);
         a.UpdateBtStat(1);
         a.SetMode(2);
     },
     {},
     {}},
};

// GoogleTest finds this overload through the argument's type and prints the case name in place of
// the struct's raw bytes.
void PrintTo(const AdapterCase& c, std::ostream* os) { *os << c.name; }

class LedAdapterCases : public ::testing::TestWithParam<AdapterCase> {};

TEST_P(LedAdapterCases, RequestsOnlyChangedPatterns) {
    const AdapterCase& c = GetParam();
    auto driver = std::make_shared<RecordingDriver>();
    CLedAdapter adapter(driver);
    OutputCapture out(STDOUT_FILENO);
    c.steps(adapter);
    const std::string log = out.Take();
    EXPECT_EQ(c.calls, driver->calls);
    // The log lines are only searched for, so their order and any additional output do not matter.
    for (const std::string& line : c.lines) {
        EXPECT_NE(std::string::npos, log.find(line)) << line << "\n" << log;
    }
}

INSTANTIATE_TEST_SUITE_P(LedAdapter, LedAdapterCases, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(LedAdapter, WithoutDriverEverythingFails) {
    CLedAdapter adapter(nullptr);
    CLedInterface& leds = adapter;
    // The list is evaluated completely, left to right, before the first result is checked.
    for (const int result :
         {leds.GnssUpdStart(), leds.GnssUpdStop(), leds.AppStart(), leds.AppStop(), leds.SetAllLedsOn(),
          leds.SetAllLedsOff(), leds.UpdateBat(50), leds.UpdateSat(5), leds.UpdateDiffData(1), leds.UpdateRtkStat(4),
          leds.UpdateTilt(0), leds.UpdateBtStat(1), leds.UpdateSRecd(1), leds.ImuUpdStart(), leds.ImuUpdStop(),
          adapter.LockAllAppLed(true), adapter.LockAllLed(false)}) {
        EXPECT_EQ(-1, result);
    }
    // SetMode succeeds even without a driver, whereas UpdateTilt and UpdateBtStat fail above
    // although they request nothing with one either.
    EXPECT_EQ(0, leds.SetMode(1));
}

TEST(LedAdapter, AppStopShowsTheAppLedsThenLocksThem) {
    SysRoot root;
    GpioWatch gpio(root, {441, 484, 487, 488, 490});
    CLedAdapter adapter;  // the real driver
    const int appLeds[] = {441, 484, 487, 488};
    EXPECT_EQ(0, adapter.AppStart());
    // The watch reads a file after its write: let it see the dark LEDs first.
    for (const int line : appLeds) {
        EXPECT_TRUE(WaitUntil([&] { return !gpio.Values(line).empty(); })) << line;
    }
    EXPECT_EQ(0, adapter.AppStop());
    for (const int line : appLeds) {
        EXPECT_TRUE(WaitUntil([&] { return gpio.Values(line).size() >= 3; })) << line;
        EXPECT_EQ((std::vector<int>{0, 1, 0}), gpio.Values(line)) << line;
    }
    OutputCapture out(STDOUT_FILENO);
    // A locked update still returns 0; only the log line tells that it was dropped.
    EXPECT_EQ(0, adapter.UpdateSat(8));
    EXPECT_NE(std::string::npos, out.Take().find("led satellite locked"));
}

}  // namespace
