// lampctl as a program, in a sandbox root whose sysfs GPIO lines are watched.
#include <gtest/gtest.h>
#include <signal.h>

#include <thread>

#include "taskkit/gcc12_string_warnings.h"
#include "testkit/gpio_watch.h"
#include "testkit/peer_runner.h"
#include "testkit/run_program.h"
#include "testkit/temp_dir.h"
#include "testkit/wait_until.h"

using testkit::GpioWatch;
using testkit::PeerProgram;
using testkit::ReadFile;
using testkit::RunProgram;
using testkit::SysRoot;
using testkit::WaitUntil;

namespace {

using namespace std::chrono_literals;

constexpr int kLedGpio[] = {441, 484, 487, 488, 490};

class Lampctl : public ::testing::Test {
protected:
    RX_GCC12_STRING_WARNINGS_OFF
    int Run(std::vector<std::string> args) {
        // The program path becomes argv[0]; args is taken by value, so the caller's list, such as
        // a Refusal row, stays as it was.
        args.insert(args.begin(), LAMPCTL_PATH);
        return RunProgram(args, output);
    }
    RX_GCC12_STRING_WARNINGS_ON
    std::string Output() const { return ReadFile(output); }
    bool OutputHas(const std::string& text) const { return Output().find(text) != std::string::npos; }

    // root must stay the first member: gpio and output are initialised from it, and it is
    // destroyed after them.
    SysRoot root;
    GpioWatch gpio{root, {std::begin(kLedGpio), std::end(kLedGpio)}};
    std::filesystem::path output = root / "lampctl.out";
};

// Sends the signal and waits for the program to end on its own (it lights
// the LEDs and waits a second first); its exit status.
int StopWith(PeerProgram& program, int signal) {
    kill(program.pid(), signal);
    // An EXPECT, because an ASSERT cannot be used in a function that returns a value; after a
    // timeout Stop() is still called.
    EXPECT_TRUE(WaitUntil([&] { return !program.Running(); }));
    return program.Stop();
}

struct Refusal {
    std::vector<std::string> args;
    const char* text;
};

TEST_F(Lampctl, RefusesBadArguments) {
    // The rows cover too few words, text that is not a number, trailing letters, a value above the
    // 32-bit int maximum 2147483647, and numbers outside the accepted LED and switch ranges. The
    // "0" row also shows that omitted times are reported as -1.
    const Refusal refusals[] = {
        {{"1"}, "please input: led no Id, led switch id, <led flush on ms>, <led flush off ms>\n"},
        {{"abc", "1"}, "Invalid argument\n"},
        {{"12abc", "1"}, "Invalid argument\n"},
        {{"1", "2", "99999999999"}, "Numerical result out of range\n"},
        {{"0", "1"}, "ledNo=0, ledSwitch=1, lightOnMs=-1, lightOffMs=-1\nledNo or switch is invaild\n"},
        {{"32", "1"}, "ledNo or switch is invaild\n"},
        {{"1", "4"}, "ledNo or switch is invaild\n"},
    };
    for (const Refusal& refusal : refusals) {
        const std::string args = testing::PrintToString(refusal.args);
        // An exit status keeps only the low 8 bits, so -1 arrives as 255.
        EXPECT_EQ(255, Run(refusal.args)) << args;
        EXPECT_TRUE(OutputHas(refusal.text)) << args << "\n" << Output();
    }
    // The watch spans all the runs, so one check after the loop shows that no refused call wrote
    // to a line.
    EXPECT_TRUE(gpio.Writes().empty());
}

TEST_F(Lampctl, SteadyStateLightsAnLedOfUnknownState) {
    EXPECT_EQ(0, Run({"1", "1"}));
    // Comparing the whole history demands exactly one write, not merely a final value of 1.
    EXPECT_EQ(std::vector<int>{1}, gpio.Values(441));
    EXPECT_FALSE(OutputHas("led app exit..."));
}

TEST_F(Lampctl, FlashRunsUntilInterruptedThenLightsTheAppLeds) {
    PeerProgram lampctl({LAMPCTL_PATH, "1", "2", "0", "0"}, output);
    ASSERT_TRUE(lampctl.started());
    // Two writes must exist before begin() + 2 is formed below, hence the ASSERT.
    ASSERT_TRUE(WaitUntil([&] { return gpio.Values(441).size() >= 2; }));
    const std::vector<int> flashed = gpio.Values(441);
    EXPECT_EQ((std::vector<int>{1, 0}), std::vector<int>(flashed.begin(), flashed.begin() + 2));
    EXPECT_EQ(0, StopWith(lampctl, SIGINT));
    for (const int line : {441, 484, 487, 488}) {
        EXPECT_EQ(1, gpio.Value(line)) << line;
    }
    EXPECT_EQ(0, gpio.Value(490)) << "LED 4 untouched";
    for (const char* text :
         {"ledNo=1, ledSwitch=2, lightOnMs=0, lightOffMs=0\n", "led flush, lightOnMs=500, lightOffMs=500\n",
          "led app recieve signal 2(Interrupt), stop running...\n", "led app exit...\n"}) {
        EXPECT_TRUE(OutputHas(text)) << text << "\n" << Output();
    }
}

TEST_F(Lampctl, MarqueeIgnoresSigpipeAndStopsOnSigterm) {
    PeerProgram lampctl({LAMPCTL_PATH, "3", "3", "50", "50"}, output);
    // Seeing the line lit proves that the program is already running its pattern; a SIGPIPE
    // arriving before it had set up its signal handling would end it by default.
    ASSERT_TRUE(WaitUntil([&] { return !gpio.Values(484).empty() && gpio.Values(484).back() == 1; }));
    kill(lampctl.pid(), SIGPIPE);
    // 200 ms spans several 50 ms steps, time enough for a fatal signal to show.
    std::this_thread::sleep_for(200ms);
    EXPECT_TRUE(lampctl.Running());
    EXPECT_EQ(0, StopWith(lampctl, SIGTERM));
    EXPECT_TRUE(OutputHas("led marquee, lightOnMs=50, lightOffMs=50\n")) << Output();
    EXPECT_TRUE(OutputHas("led app recieve signal 15(Terminated), stop running...\n")) << Output();
    EXPECT_FALSE(OutputHas("signal 13"));
}

}  // namespace
