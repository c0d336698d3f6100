// The power key on a FIFO standing in for the input event device, with a
// recording router. Hold times are scaled down except in one real 3 s hold.
#include "panel/input.h"

#include <gtest/gtest.h>
#include <linux/input-event-codes.h>
#include <unistd.h>

#include <thread>

#include "iobase/rtk_types.h"
#include "testkit/input_event_writer.h"
#include "testkit/output_capture.h"
#include "testkit/recording_router.h"
#include "testkit/temp_dir.h"
#include "testkit/wait_until.h"

using testkit::CountOf;
using testkit::InputEventWriter;
using testkit::OutputCapture;
using testkit::RecordingRouter;
using testkit::SysRoot;
using testkit::WaitUntil;

namespace {

using namespace std::chrono_literals;
using Via = RecordingRouter::Via;

constexpr char kDevice[] = "/dev/input/event0";
constexpr int kPressed = 1;
constexpr int kReleased = 0;
constexpr int kRepeated = 2;

class PowerKey : public ::testing::Test {
protected:
    // A key sequence fits easily into the hold time, even on a loaded machine.
    static constexpr auto kHold = 500ms;

    // The router is attached before Open, because a press already waiting can start a hold as soon
    // as the device is open. The ASSERT leaves only this helper, not the calling test.
    void OpenKey(std::chrono::milliseconds hold = kHold) {
        key = std::make_unique<CInput>(kDevice, hold);
        key->MsgRouter(&router);
        ASSERT_GE(key->Open(), 0);
    }
    size_t Commands() const { return router.Arrivals(Via::kSendCmd).size(); }
    // Waits for a command that must not come.
    void ExpectNoCommandWithin(std::chrono::milliseconds time) {
        std::this_thread::sleep_for(time);
        // Counts from the start of the test, so a command that came before the wait fails it too.
        EXPECT_EQ(0u, Commands());
    }

    // The order of these members matters. The writer needs the root's path, and the key comes last
    // so that it is destroyed first: its expiry thread is joined while the router still exists.
    SysRoot root;
    InputEventWriter writer{root.at(kDevice)};
    RecordingRouter router;
    OutputCapture out{STDOUT_FILENO};
    std::unique_ptr<CInput> key;
};

TEST_F(PowerKey, HeldThreeSecondsPowersOffOnceFromTheTimerThread) {
    OpenKey(CInput::kPowerKeyHold);
    // Taken before the press is written, so the measured time cannot come out shorter than the
    // real hold.
    const auto pressed = std::chrono::steady_clock::now();
    writer.Key(KEY_POWER, kPressed);
    ASSERT_TRUE(router.WaitFor(Via::kSendCmd, 1, 20s));
    EXPECT_GE(std::chrono::steady_clock::now() - pressed, CInput::kPowerKeyHold);
    const auto arrival = router.Arrivals(Via::kSendCmd).front();
    const auto& command = dynamic_cast<CCmdMsg&>(*arrival.msg);
    EXPECT_EQ(CMD_BTN, command.CmdId());
    EXPECT_EQ(UI_EVENT_POWEROFF, command.SubId());
    // The name RunExpiries gives its thread, which shows that the command did not come from the
    // thread reading the device.
    EXPECT_EQ("InputTimer", arrival.thread);
    // Leaves time for a second command, which a repeating timer or a doubled expiry would send.
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(1u, Commands());
    EXPECT_NE(std::string::npos, out.Peek().find("PWR Timer Expires, Poweroff."));
}

// Guards the order inside Open: were the handle set before the timers exist, this press could be
// dispatched with nothing to arm and be lost.
TEST_F(PowerKey, APressWaitingWhenTheDeviceOpensStartsTheHold) {
    writer.Key(KEY_POWER, kPressed);
    OpenKey();
    ASSERT_TRUE(router.WaitFor(Via::kSendCmd, 1, 20s));
    EXPECT_EQ(1u, CountOf(out.Peek(), "Start PWR Timer."));
}

TEST_F(PowerKey, EarlyReleaseSendsNothing) {
    OpenKey();
    writer.Key(KEY_POWER, kPressed);
    writer.Key(KEY_POWER, kReleased);
    // Waits 1500 ms, well past the 500 ms at which the hold would have run out.
    ExpectNoCommandWithin(3 * kHold);
    EXPECT_EQ(1u, CountOf(out.Peek(), "Stop PWR Timer."));
}

TEST_F(PowerKey, AutoRepeatDisarmsLikeARelease) {
    OpenKey();
    writer.Key(KEY_POWER, kPressed);
    // The value 2 takes the same branch in Dispatch as a release, so the hold ends although the
    // key is still down.
    writer.Key(KEY_POWER, kRepeated);
    ExpectNoCommandWithin(3 * kHold);
}

TEST_F(PowerKey, SecondPressRestartsTheHold) {
    OpenKey();
    writer.Key(KEY_POWER, kPressed);
    writer.Key(KEY_POWER, kReleased);
    // Taken after the first press and before the second, so the check below fails if the deadline
    // still counts from the first.
    const auto secondPress = std::chrono::steady_clock::now();
    writer.Key(KEY_POWER, kPressed);
    ASSERT_TRUE(router.WaitFor(Via::kSendCmd, 1));
    EXPECT_GE(std::chrono::steady_clock::now() - secondPress, kHold);
    // Another 1000 ms would reveal a command left over from the first press.
    std::this_thread::sleep_for(2 * kHold);
    EXPECT_EQ(1u, Commands());
}

// Calls Dispatch directly, so each query sees its effect without waiting. The queries return true
// while a hold is being timed and false otherwise, whatever their names suggest.
TEST_F(PowerKey, TimerQueriesTellWhileAHoldIsTimed) {
    // Long enough that the timer cannot run out during the test and change the answers.
    OpenKey(20s);
    EXPECT_FALSE(key->prTimerDisarmed());
    const std::string press = InputEventWriter::Record(EV_KEY, KEY_POWER, kPressed);
    const std::string release = InputEventWriter::Record(EV_KEY, KEY_POWER, kReleased);
    ASSERT_EQ(0, key->Dispatch(press.data(), static_cast<int>(press.size())));
    EXPECT_TRUE(key->prTimerDisarmed());
    EXPECT_FALSE(key->fnTimerDisarmed()) << "no key arms the function-key timer";
    ASSERT_EQ(0, key->Dispatch(release.data(), static_cast<int>(release.size())));
    EXPECT_FALSE(key->prTimerDisarmed());
    ASSERT_EQ(0, key->Dispatch(press.data(), static_cast<int>(press.size())));
    // Closed with the timer armed: the query must then cope with having no timers at all.
    EXPECT_EQ(0, key->Close());
    EXPECT_FALSE(key->prTimerDisarmed()) << "deleted with the channel";
}

TEST_F(PowerKey, OtherKeysAndSyncRecordsOnlyLog) {
    OpenKey();
    writer.Key(KEY_VOLUMEUP, kPressed);  // 115
    writer.Event(EV_SYN, SYN_REPORT, 0);
    // The records are handled on another thread. Only when both are logged does the missing timer
    // line below prove anything.
    ASSERT_TRUE(WaitUntil([&] { return CountOf(out.Peek(), "Get Input Event:") == 2; }));
    const std::string log = out.Peek();
    EXPECT_NE(std::string::npos, log.find("Get Input Event: type->1, code->115, value->1"));
    EXPECT_NE(std::string::npos, log.find("Get Input Event: type->0, code->0, value->0"));
    EXPECT_EQ(std::string::npos, log.find("PWR Timer"));
    ExpectNoCommandWithin(2 * kHold);
}

TEST_F(PowerKey, DispatchTakesWholeRecordsOnly) {
    // Never opened, so it has no descriptor and no timers; Dispatch must work on the bytes alone.
    CInput input("/nowhere");
    const std::string bytes = InputEventWriter::Record(EV_KEY, KEY_VOLUMEUP, kPressed) +
                              InputEventWriter::Record(EV_SYN, SYN_REPORT, 0) + "\x01\x02";
    // Two records of 24 bytes and a tail of 2, which must not be logged as a third.
    ASSERT_EQ(50u, bytes.size());
    EXPECT_EQ(0, input.Dispatch(bytes.data(), static_cast<int>(bytes.size())));
    EXPECT_EQ(-1, input.Dispatch(nullptr, 24));
    EXPECT_EQ(-1, input.Dispatch(bytes.data(), 0));
    EXPECT_EQ(2u, CountOf(out.Peek(), "Get Input Event:"));
    char record[24];
    EXPECT_EQ(-1, input.Read(record, sizeof record)) << "not open";
    EXPECT_EQ(-1, input.Write(record, sizeof record));
}

TEST_F(PowerKey, WriterGoneClosesTheChannelOnce) {
    OpenKey();
    // With no writer left the FIFO reports end of file, so Read returns 0 and EventCB closes the
    // channel.
    writer.Close();
    ASSERT_TRUE(WaitUntil([&] { return !key->IsOpen(); }));
    // End of file stays readable, so a channel still being watched would log its failure again
    // within this time.
    std::this_thread::sleep_for(100ms);
    const std::string log = out.Peek();
    EXPECT_EQ(1u, CountOf(log, "close fd:")) << log;
    EXPECT_EQ(1u, CountOf(log, "Read failed, close.")) << log;
}

// Close removed the timers and ended their thread, so the hold works again only if reopening
// builds a new set.
TEST_F(PowerKey, HoldAfterCloseAndResetPowersOff) {
    OpenKey();
    EXPECT_EQ(0, key->Close());
    EXPECT_FALSE(key->IsOpen());
    ASSERT_GE(key->Reset(), 0);
    writer.Key(KEY_POWER, kPressed);
    ASSERT_TRUE(router.WaitFor(Via::kSendCmd, 1));
    EXPECT_EQ(UI_EVENT_POWEROFF, dynamic_cast<CCmdMsg&>(*router.Arrivals(Via::kSendCmd).front().msg).SubId());
}

TEST_F(PowerKey, ReopenForgetsAHeldKey) {
    OpenKey();
    writer.Key(KEY_POWER, kPressed);
    // Makes sure the hold is running before the reset; otherwise the test could pass without a
    // timer ever being armed.
    ASSERT_TRUE(WaitUntil([&] { return out.Peek().find("Start PWR Timer.") != std::string::npos; }));
    ASSERT_GE(key->Reset(), 0);
    ExpectNoCommandWithin(3 * kHold);
}

TEST_F(PowerKey, MissingDeviceFailsToOpen) {
    CInput input("/dev/input/event7");
    EXPECT_EQ(-1, input.Open());
    EXPECT_FALSE(input.IsOpen());
    EXPECT_NE(std::string::npos, out.Peek().find("Input open fail"));
    // Close must also succeed on an input that never opened, with no descriptor to close and no
    // thread to join.
    EXPECT_EQ(0, input.Close());
}

}  // namespace
