// The radio's power and mode lines, its channel, the direct send and the
// traffic dumps.
#include <gtest/gtest.h>

#include <filesystem>

#include "config/disk_manager.h"
#include "radio_test_kit.h"
#include "testkit/pty_tap.h"
#include "testkit/recording_router.h"

namespace {

using namespace radio_test;
using Clock = std::chrono::steady_clock;
using testkit::PtyPair;
using testkit::PtyTap;

// Checks the radio's power and mode lines by their values and the time each switch takes, then its
// byte path over a pseudo-terminal whose far end a PtyTap records. A direct send depends on three
// states, data mode, running transmission and an open channel, so the tests set them explicitly
// before sending. The dump tests call GenerateDebugLogPath before LogDump and then find the
// written files by their name prefix, RADIOTX_ or RADIORX_.
class RadioLines : public ::testing::Test {
protected:
    RadioRoot root;
    TestRadio radio;
};

TEST_F(RadioLines, InitPowersUpInDataModeAndDownSwitchesBothOff) {
    auto start = Clock::now();
    radio.HwInit();
    EXPECT_GE(Clock::now() - start, 200ms) << "each line change is followed by 100 ms";
    EXPECT_EQ(1, root.Line(CRadio::kPowerLine));
    EXPECT_EQ(1, root.Line(CRadio::kModeLine));
    EXPECT_EQ(1, radio.IsPowered());

    // A known mode is set first, so the -1 that CfgMode gives at the end is the work of HwDown.
    radio.SetDataMode();
    start = Clock::now();
    radio.HwDown();
    EXPECT_GE(Clock::now() - start, 200ms);
    EXPECT_EQ(0, root.Line(CRadio::kPowerLine));
    EXPECT_EQ(0, root.Line(CRadio::kModeLine));
    EXPECT_EQ(0, radio.IsPowered());
    EXPECT_EQ(-1, radio.CfgMode()) << "the mode is unknown once powered down";
}

TEST_F(RadioLines, ResetCyclesPowerAndEndsPoweredInDataMode) {
    const auto start = Clock::now();
    radio.HwReset();
    // Twice the 200 ms bound of HwInit and of HwDown, in keeping with a full power-down followed
    // by a power-up.
    EXPECT_GE(Clock::now() - start, 400ms);
    EXPECT_EQ(1, root.Line(CRadio::kPowerLine));
    EXPECT_EQ(1, root.Line(CRadio::kModeLine));
}

class RadioChannel : public ::testing::Test {
protected:
    void SetUp() override { radio.SetDataIo(OpenUart(line)); }

    // The radio is declared last and so destroyed first, while the line its channel uses and the
    // root still exist.
    RadioRoot root;
    PtyPair line;
    TestRadio radio;
};

TEST_F(RadioChannel, SendWritesOnlyInDataModeWhileTransmissionRuns) {
    struct Case {
        const char* what;
        bool dataMode;
        bool started;
        bool open;
        int result;
    };
    // Each row sets all three states, so nothing carries over from the row before. With the
    // channel open, a wrong mode or a stopped transmission gives 0; only the fourth row returns
    // the 5 bytes written. The last row shows that a closed channel gives -1 even when mode and
    // transmission would let the send through.
    const Case cases[] = {
        {"configuration mode, stopped", false, false, true, 0},        {"data mode, stopped", true, false, true, 0},
        {"configuration mode, started", false, true, true, 0},         {"data mode, started", true, true, true, 5},
        {"data mode, started, channel closed", true, true, false, -1},
    };
    PtyTap tap(line);
    for (const Case& c : cases) {
        c.dataMode ? radio.SetDataMode() : radio.SetCfgMode();
        c.started ? radio.StartTransmit() : radio.StopTransmit();
        c.open ? radio.Open() : radio.Close();
        EXPECT_EQ(c.result, radio.Send("hello", 5)) << c.what;
        // Reopening the port discards what the far end has not read yet.
        EXPECT_TRUE(tap.WaitForBytes(c.result > 0 ? 5 : 0)) << c.what;
    }
    // The last row left the channel closed but data mode and transmission on. Once it is open
    // again, each -1 below can only come from the null pointer or the zero length.
    radio.Open();
    EXPECT_EQ(-1, radio.Send(nullptr, 5));
    EXPECT_EQ(-1, radio.Send("hello", 0));
    radio.StopTransmit();
    // Gives a byte wrongly written by a refused send time to reach the tap before the total is
    // compared.
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ("hello", tap.Bytes()) << "one case wrote";
}

TEST_F(RadioChannel, SendWithoutAChannelIsRefused) {
    radio.SetDataIo(nullptr);
    // Mode and transmission both permit a send here, so the -1 is due to the missing channel
    // alone.
    radio.SetDataMode();
    radio.StartTransmit();
    EXPECT_EQ(-1, radio.Send("hello", 5));
    EXPECT_FALSE(radio.IsOpen());
    char buffer[8];
    EXPECT_EQ(-1, radio.Recv(buffer, sizeof buffer));
}

TEST_F(RadioChannel, OpenCloseAndResetKeepTheChannelAndClearTheStatus) {
    EXPECT_TRUE(radio.IsOpen());
    radio.Close();
    EXPECT_FALSE(radio.IsOpen());
    radio.Open();
    EXPECT_TRUE(radio.IsOpen());
    radio.Reset();
    EXPECT_TRUE(radio.IsOpen());
    line.Write("abc");
    // Zero-filled, so the three bytes read are followed by a terminator for EXPECT_STREQ.
    char buffer[8] = {};
    EXPECT_TRUE(WaitUntil([&] { return radio.Recv(buffer, sizeof buffer) > 0; }));
    EXPECT_STREQ("abc", buffer);
}

TEST_F(RadioChannel, DumpsHoldExactlyTheBytesOfEachDirection) {
    CDiskManager::GenerateDebugLogPath();
    testkit::RecordingRouter router;
    radio.SetDataIo(nullptr);  // the set-up's channel lets go of the line
    auto* uart = OpenUart(line);
    radio.SetDataIo(uart);
    // The router is in place before asynchronous reading starts, so the first bytes received
    // already have somewhere to go.
    uart->MsgRouter(&router);
    uart->SetAsync(IO_WAIT_READ, true);
    // Role 255 covers both directions; under role 1 no transmit dump would appear, as the next
    // test shows.
    radio.SetRxTx(255);
    radio.SetDataMode();
    radio.StartTransmit();
    radio.dataTimerStop();  // paced steps by hand
    ASSERT_EQ(0, radio.LogDump(true, "ignored"));

    PtyTap tap(line);
    radio.Send("direct;", 7);
    std::shared_ptr<CDataMsg> paced = Filler(120, 'p');
    radio.SendDataMsg(paced);
    radio.NewDataTimerExpireProc();
    line.Write("received bytes");
    ASSERT_TRUE(router.WaitForMessages(1));
    // 7 bytes of the direct send plus 120 from the one paced step.
    ASSERT_TRUE(tap.WaitForBytes(127));
    // Gives the content of the first file with the prefix, or an empty string while there is none,
    // so it can be polled before the file exists.
    const auto dumped = [](const std::string& prefix) {
        for (const auto& entry : std::filesystem::directory_iterator(CDiskManager::GetRadioDumpPath())) {
            const std::string name = entry.path().filename().string();
            EXPECT_TRUE(name.ends_with(".bin")) << name;
            if (name.starts_with(prefix)) {
                return testkit::ReadFile(entry.path());
            }
        }
        return std::string();
    };
    // The channel hands what it read to the router first and to its dump
    // worker after: the received bytes are in the file only when it wrote them.
    ASSERT_TRUE(WaitUntil([&] { return dumped("RADIORX_") == "received bytes"; })) << dumped("RADIORX_");
    radio.LogDump(false, "");
    EXPECT_EQ("direct;" + std::string(120, 'p'), dumped("RADIOTX_")) << "complete once switched off";
    EXPECT_EQ("received bytes", dumped("RADIORX_"));
}

TEST_F(RadioChannel, AReceiveRoleDumpsNoTransmittedBytes) {
    CDiskManager::GenerateDebugLogPath();
    radio.SetRxTx(1);
    radio.LogDump(true, "");
    radio.SetDataMode();
    radio.StartTransmit();
    // Channel, mode and transmission all allow this send, so only the receive role can keep a
    // RADIOTX_ file from appearing.
    radio.Send("x", 1);
    radio.LogDump(false, "");
    for (const auto& entry : std::filesystem::directory_iterator(CDiskManager::GetRadioDumpPath())) {
        EXPECT_FALSE(entry.path().filename().string().starts_with("RADIOTX_"));
    }
}

}  // namespace
