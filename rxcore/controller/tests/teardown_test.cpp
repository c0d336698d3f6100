// The two teardowns: release order, a second teardown, and devices replaced
// or released while other threads use them.

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "controller/korvan_rtk.h"
#include "controller_test/controller_probe.h"
#include "controller_test/fake_devices.h"
#include "testkit/temp_dir.h"

using namespace controller_test;

namespace {

class TeardownTest : public ::testing::Test {
protected:
    // Every device and link the teardown releases, as a fake.
    void FitAllDevices() {
        probe.hasVoice() = 1;
        probe.mainUI().store(std::make_shared<FakeMainUI>(journal));
        probe.tcpCast().store(std::make_shared<JournalingNetServer>(journal, "tcp cast", CONNID_TCP_CAST));
        probe.ntripCaster().store(std::make_shared<JournalingNetServer>(journal, "ntrip caster", CONNID_NTRIP_CAST));
        probe.netPush().store(std::make_shared<JournalingNtripClient>(journal, "tcp push"));
        probe.ntripClient().store(std::make_shared<JournalingNtripClient>(journal, "ntrip client"));
        probe.ntripServer().store(std::make_shared<JournalingNtripServer>(journal));
        probe.audio().store(std::make_shared<FakeAudio>(journal));
        probe.deviceInfo().store(std::make_shared<JournalingDeviceInfo>(journal));
        probe.input().store(std::make_shared<FakeChannel>(journal, "input"));
        probe.led().store(std::make_shared<FakeLed>(journal));
        probe.bubble().store(std::make_shared<FakeBubble>(journal));
        auto tilt = std::make_shared<FakeTiltCalc>(journal);
        tilt->Open(nullptr);
        probe.tiltCalc().store(tilt);
        auto imu = std::make_shared<FakeImuDevice>(journal);
        probe.imuCmdSender().store(std::make_shared<FakeImuCmdSender>(journal));
        probe.imuDev().store(imu);
        probe.hbManager().store(std::make_shared<JournalingHbManager>(journal));
        probe.vc().store(std::make_shared<FakeVisionBridge>(journal));
        journal->Clear();
    }

    // The release order after the display, which each teardown places itself.
    static std::vector<std::string> ReleasedAfterTheDisplay() {
        return {"tcp cast closed",     "tcp cast deleted",     "ntrip caster closed",  "ntrip caster deleted",
                "tcp push deleted",    "ntrip client deleted", "ntrip server deleted", "audio deleted",
                "device info deleted", "input closed",         "input deleted",        "led deleted",
                "bubble deleted",      "tilt closed",          "tilt deleted",         "imu sender deleted",
                "imu closed",          "imu channel deleted",  "imu deleted",          "fieldbook deleted",
                "vision deleted"};
    }

    testkit::SysRoot root;
    std::shared_ptr<Journal> journal = std::make_shared<Journal>();
    CKorvanRTK controller{std::make_unique<FakeFactory>()};
    ControllerProbe probe{controller};
};

TEST_F(TeardownTest, AfterASignalTheDisplayGoesRightAfterTheBoard) {
    FitAllDevices();
    controller.CleanupAllDevices();
    std::vector<std::string> expected = {"display closed", "display deleted"};
    for (const std::string& entry : ReleasedAfterTheDisplay()) {
        expected.push_back(entry);
    }
    EXPECT_EQ(expected, journal->Entries());

    journal->Clear();
    controller.CleanupAllDevices();
    EXPECT_TRUE(journal->Entries().empty()) << "a second teardown releases nothing";
}

TEST_F(TeardownTest, BeforeAPowerActionTheDisplayGoesLast) {
    FitAllDevices();
    controller.CleanupDevices();
    EXPECT_EQ(ReleasedAfterTheDisplay(), journal->Entries());
    journal->Clear();
    controller.CleanupDevices();
    EXPECT_TRUE(journal->Entries().empty());
    controller.CleanupDisplay();
    EXPECT_EQ((std::vector<std::string>{"display closed", "display deleted"}), journal->Entries());
}

TEST_F(TeardownTest, TheVoicePlayerOfADeviceWithoutVoiceIsLeftAlone) {
    probe.audio().store(std::make_shared<FakeAudio>(journal));
    EXPECT_EQ(-1, probe.cleanupAudioDev());
    EXPECT_NE(nullptr, probe.audio().load());
    probe.hasVoice() = 1;
    EXPECT_EQ(0, probe.cleanupAudioDev());
    EXPECT_EQ(nullptr, probe.audio().load());
}

TEST_F(TeardownTest, ReleasingAnOpenTiltCalculationClosesItAndSwitchesTheTiltLedOff) {
    probe.led().store(std::make_shared<FakeLed>(journal));
    auto tilt = std::make_shared<FakeTiltCalc>(journal);
    tilt->Open(nullptr);
    probe.tiltCalc().store(tilt);
    tilt.reset();
    EXPECT_EQ(0, probe.cleanupTiltCalc());
    EXPECT_EQ((std::vector<std::string>{"tilt closed", "led UpdateTilt 0", "tilt deleted"}), journal->Entries());
}

TEST_F(TeardownTest, StopStopsTheCameraTasksAndJoinsTheWorkers) {
    probe.vc().store(std::make_shared<FakeVisionBridge>(journal));
    probe.InitThreadNameMap();
    controller.Start(0);
    controller.Stop();
    EXPECT_EQ((std::vector<std::string>{"vision StopCamera"}), journal->Entries());
}

// Two threads keep using the IMU command sender while the main thread
// replaces it and releases it with the IMU device: every object lives until
// its last user is done with it (ASan and ThreadSanitizer watch the rest).
TEST_F(TeardownTest, ADeviceReplacedWhileTwoThreadsUseItLivesUntilTheyAreDone) {
    std::atomic<bool> stop{false};
    std::atomic<long> calls{0};
    const auto use = [&](bool data) {
        while (!stop) {
            if (data) {
                controller.SendData(std::make_shared<CDataMsg>("v1", 2, DATA_TYPE_MCU_VERSION, 0, 0));
            } else {
                controller.SetCameraTrigger(1, 10);
            }
            ++calls;
        }
    };
    std::thread first(use, true);
    std::thread second(use, false);
    for (int round = 0; round < 200; ++round) {
        probe.imuDev().store(std::make_shared<FakeImuDevice>(journal));
        probe.imuCmdSender().store(std::make_shared<FakeImuCmdSender>(journal, std::chrono::microseconds(50)));
        std::this_thread::sleep_for(std::chrono::microseconds(200));
        if (round % 2 == 0) {
            probe.cleanupImuDevice();
        }
    }
    stop = true;
    first.join();
    second.join();
    controller.CleanupAllDevices();
    EXPECT_GT(calls, 0);
    EXPECT_TRUE(journal->EntriesStartingWith("imu sender deleted while in use").empty());
    EXPECT_EQ(200U, journal->EntriesStartingWith("imu sender deleted").size());
}

}  // namespace
