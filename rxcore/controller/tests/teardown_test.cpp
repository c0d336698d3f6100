// The two teardowns: release order, a second teardown, and devices replaced
// or released while other threads use them.

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "controller/korvan_rtk.h"
#include "controller_test/controller_probe.h"
#include "controller_test/fake_devices.h"
#include "devutil/phg_adapter.h"
#include "imu_adapters.h"
#include "logging/logger_helper.h"
#include "net/cmcc_sdk.h"
#include "testkit/binlog_builder.h"
#include "testkit/phg_fake.h"
#include "testkit/sky_log.h"
#include "testkit/temp_dir.h"

using namespace controller_test;

namespace {

// Runs the controller's teardowns on fake devices and compares the journal they share with the
// expected order of closing and deletion. A test stores fakes into the controller through the
// probe, calls a cleanup and reads the entries. A "deleted" entry appears when the last shared
// owner lets go, so tests give up their own references before the cleanup. Other tests cover
// callbacks that arrive after a release and devices replaced while threads use them.
class TeardownTest : public ::testing::Test {
protected:
    // Every device and link the teardown releases, as a fake.
    void FitAllDevices() {
        // Without the voice flag, the audio cleanup returns -1 and keeps the player.
        probe.hasVoice() = 1;
        probe.mainUI().store(std::make_shared<FakeMainUI>(journal));
        probe.tcpCast().store(std::make_shared<JournalingNetServer>(journal, "tcp cast", CONNID_TCP_CAST));
        probe.ntripCaster().store(std::make_shared<JournalingNetServer>(journal, "ntrip caster", CONNID_NTRIP_CAST));
        probe.netPush().store(std::make_shared<JournalingNtripClient>(journal, "tcp push"));
        probe.ntripClient().store(std::make_shared<JournalingNtripClient>(journal, "ntrip client"));
        probe.ntripServer().store(std::make_shared<JournalingNtripServer>(journal));
        probe.cmcc() = CCmccSdk::GetCmccSdk();
        // The session is started so that a test can see the teardown stop it; a host under
        // .invalid does not resolve.
        probe.cmcc().load()->Start("cmcc.invalid", 8002);
        probe.radio() = &radio;
        probe.audio().store(std::make_shared<FakeAudio>(journal));
        probe.rtkSerial().store(std::make_shared<JournalingRtkSerial>(journal));
        probe.staticRecd().store(std::make_shared<JournalingStaticRecd>(journal));
        probe.deviceInfo().store(std::make_shared<JournalingDeviceInfo>(journal));
        probe.input().store(std::make_shared<FakeChannel>(journal, "input"));
        probe.led().store(std::make_shared<FakeLed>(journal));
        probe.bubble().store(std::make_shared<FakeBubble>(journal));
        // This local and the IMU one below end with the function, which leaves the controller as
        // the owner whose release deletes the device.
        auto tilt = std::make_shared<FakeTiltCalc>(journal);
        // Opened so that the release has something to close and "tilt closed" is journaled.
        tilt->Open(nullptr);
        probe.tiltCalc().store(tilt);
        auto imu = std::make_shared<FakeImuDevice>(journal);
        probe.imuCmdSender().store(std::make_shared<FakeImuCmdSender>(journal));
        probe.imuDev().store(imu);
        probe.hbManager().store(std::make_shared<JournalingHbManager>(journal));
        probe.vc().store(std::make_shared<FakeVisionBridge>(journal));
        // Drops whatever the fitting itself journaled, so the entries start with the teardown.
        journal->Clear();
    }

    // The release order after the display, which each teardown places itself.
    static std::vector<std::string> ReleasedAfterTheDisplay() {
        // The whole order is compared, so a new device in the teardown needs its entries here at
        // the right place. The IMU's channel is a member of the fake IMU device, which puts its
        // deletion between the device's close and its end.
        std::vector<std::string> released = {"tcp cast closed",      "tcp cast deleted", "ntrip caster closed",
                                             "ntrip caster deleted", "tcp push deleted", "ntrip client deleted",
                                             "ntrip server deleted"};
        for (const std::string& entry : RadioReleased()) {
            released.push_back(entry);
        }
        for (const char* entry :
             {"audio deleted", "serial out deleted", "recorder deleted", "device info deleted", "input closed",
              "input deleted", "led deleted", "bubble deleted", "tilt closed", "tilt deleted", "imu sender deleted",
              "imu closed", "imu channel deleted", "imu deleted", "fieldbook deleted", "vision deleted"}) {
            released.push_back(entry);
        }
        return released;
    }
    // The radio driver is kept: every teardown switches it to receive, powers
    // it down, closes it and stops its transmit.
    static std::vector<std::string> RadioReleased() {
        return {"radio SetRxTx 0", "radio HwDown", "radio Close", "radio StopTransmit"};
    }

    // Members are destroyed in reverse order: the probe and the controller go before the radio,
    // which the controller holds by plain pointer. The journal is made before the radio that
    // writes to it.
    testkit::SysRoot root;
    std::shared_ptr<Journal> journal = std::make_shared<Journal>();
    FakeRadio radio{journal};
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
    // Comparing complete lists also catches an entry too many, such as a device closed twice.
    EXPECT_EQ(expected, journal->Entries());
    EXPECT_FALSE(CCmccSdk::GetCmccSdk()->IsStart()) << "the correction service's session stopped";
    EXPECT_EQ(CCmccSdk::GetCmccSdk(), probe.cmcc().load()) << "its wrapper kept";
    EXPECT_EQ(&radio, probe.radio().load()) << "the radio driver kept";

    // The other devices were released by the first call and leave no further entries. The radio is
    // still there, so its four steps are journaled again.
    journal->Clear();
    controller.CleanupAllDevices();
    EXPECT_EQ(RadioReleased(), journal->Entries()) << "a second teardown only takes the radio down again";
}

TEST_F(TeardownTest, BeforeAPowerActionTheDisplayGoesLast) {
    FitAllDevices();
    controller.CleanupDevices();
    // The display is still fitted here, yet the list holds no entry of it: CleanupDevices leaves
    // it for CleanupDisplay.
    EXPECT_EQ(ReleasedAfterTheDisplay(), journal->Entries());
    journal->Clear();
    controller.CleanupDevices();
    EXPECT_EQ(RadioReleased(), journal->Entries());
    journal->Clear();
    controller.CleanupDisplay();
    EXPECT_EQ((std::vector<std::string>{"display closed", "display deleted"}), journal->Entries());
}

TEST_F(TeardownTest, TheVoicePlayerOfADeviceWithoutVoiceIsLeftAlone) {
    probe.audio().store(std::make_shared<FakeAudio>(journal));
    // The flag is not set yet: the cleanup refuses with -1 and the player stays stored.
    EXPECT_EQ(-1, probe.cleanupAudioDev());
    EXPECT_NE(nullptr, probe.audio().load());
    probe.hasVoice() = 1;
    EXPECT_EQ(0, probe.cleanupAudioDev());
    EXPECT_EQ(nullptr, probe.audio().load());
}

TEST_F(TeardownTest, StoppingTheRadioKeepsItPowered) {
    probe.radio() = &radio;
    EXPECT_EQ(0, probe.stopRadio());
    // The same steps as in RadioReleased(), less the "HwDown" that takes the power away.
    EXPECT_EQ((std::vector<std::string>{"radio SetRxTx 0", "radio Close", "radio StopTransmit"}), journal->Entries());
    probe.radio() = nullptr;
    journal->Clear();
    // Without a radio both calls still count as successful.
    EXPECT_EQ(0, probe.stopRadio());
    EXPECT_EQ(0, probe.cleanupRadio());
    EXPECT_TRUE(journal->Entries().empty()) << "nothing without a radio";
}

// The recorder finishes its files (RINEX header, antenna record) before it
// goes: deleted while recording, the files would stay unfinished.
TEST_F(TeardownTest, AnOpenRecordingIsStoppedBeforeTheRecorderGoes) {
    auto recorder = std::make_shared<JournalingStaticRecd>(journal);
    const double antenna[3] = {1.5, 0, 0};
    ASSERT_EQ(0, recorder->Start(CStaticRecd::kFormatRaw | CStaticRecd::kFormatRinex304, 3600, antenna, 1.0, 9, "A1",
                                 "SITE7", 2, root.at("/oem/recording").string(), ""));
    // The recorder must have real logs to work on; two epochs are enough to have it open, which
    // the assertion below confirms.
    testkit::SkyOptions sky;
    sky.epochs = 2;
    const std::string logs = testkit::SkyLog(sky);
    for (const std::string_view log : testkit::SplitLogs(logs)) {
        recorder->Write(log.data(), static_cast<int>(log.size()));
    }
    ASSERT_TRUE(recorder->IsOpen());
    probe.staticRecd().store(recorder);
    // Leaves the controller as the only owner, so the cleanup really deletes the recorder.
    recorder.reset();
    controller.CleanupDevices();
    // A recorder deleted while open would first add "recorder deleted while recording"; the single
    // entry shows that the recording was stopped before.
    EXPECT_EQ((std::vector<std::string>{"recorder deleted"}), journal->Entries());
}

TEST_F(TeardownTest, ReleasingAnOpenTiltCalculationClosesItAndSwitchesTheTiltLedOff) {
    // The LED must be present to be switched off. In the full teardown it goes before the tilt
    // calculation, so no "UpdateTilt" entry appears there.
    probe.led().store(std::make_shared<FakeLed>(journal));
    auto tilt = std::make_shared<FakeTiltCalc>(journal);
    tilt->Open(nullptr);
    probe.tiltCalc().store(tilt);
    // With this reference kept, the calculation would outlive the cleanup and "tilt deleted" would
    // be missing.
    tilt.reset();
    EXPECT_EQ(0, probe.cleanupTiltCalc());
    EXPECT_EQ((std::vector<std::string>{"tilt closed", "led UpdateTilt 0", "tilt deleted"}), journal->Entries());
}

// The algorithm library calls back from threads of its own, the calibration
// progress through the callback it was handed at the calibration's start,
// long after: once the tilt calculation is released, none of its callbacks
// reaches the controller.
TEST_F(TeardownTest, OnceTheTiltCalculationIsReleasedTheLibrarysCallbacksNoLongerReachTheController) {
    // The adapter is pointed at the fake library before it starts. The same path goes to PhgFake,
    // through which the test fires the callbacks.
    setenv("VISION_PHG_LIB_NAME", PHG_FAKE_PATH, 1);
    CPhgAdapter::instance()->Start(RTK_LOG_NAME);
    const testkit::PhgFake library(PHG_FAKE_PATH);
    {
        // The block ends the test's own reference; after it the controller's is the one left, and
        // the cleanup below is the true release.
        const auto tilt = imuglue::MakeTiltCalc(root.path().string(), PHG_METHOD_FUSION);
        tilt->SetMsgRouter(&controller);
        tilt->Open(nullptr);
        const TiltCalibReq_t request{1, {}, {}};
        // Hands the library the progress callback, which the test fires once before the release
        // and once after it.
        tilt->StartCalib(&request);
        probe.tiltCalc().store(tilt);
    }
    int percent = 50;
    const auto progress = [&] {
        // Fired from a separate named thread, as the library would do it, not from the thread that
        // runs the cleanup.
        return testkit::OnNamedThread("PhgCalib", [&] {
            return library.FireCalibProgress(1, reinterpret_cast<char*>(&percent), sizeof percent);
        });
    };
    progress();
    EXPECT_EQ(1u, probe.cmdQueueSize()) << "the progress posted while the calculation is held";

    probe.cleanupTiltCalc();
    progress();
    // The controller was not started, so the first message still waits in the queue: a count of 1
    // means that the second callback added nothing.
    EXPECT_EQ(1u, probe.cmdQueueSize()) << "nothing posted after the release";
    CPhgAdapter::instance()->Stop();
}

// The correction service outlives the controller and calls back from
// threads of its own: once the controller is gone, its data is dropped.
TEST(ControllerEnd, TheCorrectionServiceLetsGoOfTheControllerThatGoes) {
    const testkit::SysRoot root;
    CCmccSdk* const cmcc = CCmccSdk::GetCmccSdk();
    // An array, not a pointer: sizeof counts the literal's closing zero, so four bytes are passed.
    char rtcm[] = "\xd3\x00\x00";
    {
        CKorvanRTK controller{std::make_unique<FakeFactory>()};
        ControllerProbe probe{controller};
        // The link is made in both directions: the controller holds the service, and the service
        // gets the controller as its router. The end of the block destroys the controller while
        // the service lives on.
        probe.cmcc() = cmcc;
        cmcc->MsgRouter(&controller);
        EXPECT_EQ(0, CCmccSdk::cmccRtcmDataUpdate(rtcm, sizeof rtcm)) << "posted to the controller";
    }
    // The result tells the two cases apart: 0 while a router took the data, 1 once there is none.
    EXPECT_EQ(1, CCmccSdk::cmccRtcmDataUpdate(rtcm, sizeof rtcm)) << "dropped: no router";
}

TEST_F(TeardownTest, StopStopsTheCameraTasksAndJoinsTheWorkers) {
    probe.vc().store(std::make_shared<FakeVisionBridge>(journal));
    probe.InitThreadNameMap();
    controller.Start(0);
    controller.Stop();
    // No "vision deleted" follows: Stop ends the camera's tasks but leaves the device to the
    // controller.
    EXPECT_EQ((std::vector<std::string>{"vision StopCamera"}), journal->Entries());
}

// Two threads keep using the IMU command sender while the main thread
// replaces it and releases it with the IMU device: every object lives until
// its last user is done with it (ASan and ThreadSanitizer watch the rest).
TEST_F(TeardownTest, ADeviceReplacedWhileTwoThreadsUseItLivesUntilTheyAreDone) {
    std::atomic<bool> stop{false};
    std::atomic<long> calls{0};
    // One thread passes version data to the controller, the other sets the camera trigger, so two
    // different paths to the sender run against the replacement.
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
        // A call lasts at least 50 microseconds and the pause below at least 200, so replacements
        // often fall into a running call.
        probe.imuCmdSender().store(std::make_shared<FakeImuCmdSender>(journal, std::chrono::microseconds(50)));
        std::this_thread::sleep_for(std::chrono::microseconds(200));
        // Both ways of letting go are tried: round 0 releases its sender through the cleanup,
        // while that of round 1 is replaced by the store in round 2.
        if (round % 2 == 0) {
            probe.cleanupImuDevice();
        }
    }
    // The threads are joined before the last teardown, so no user still holds a sender when the
    // deletions are counted. That teardown releases the sender of round 199, which no later round
    // replaces.
    stop = true;
    first.join();
    second.join();
    controller.CleanupAllDevices();
    EXPECT_GT(calls, 0);
    EXPECT_TRUE(journal->EntriesStartingWith("imu sender deleted while in use").empty());
    // One deletion for each of the 200 rounds: fewer would be a leak. The prefix also matches
    // "deleted while in use", which the line before has ruled out.
    EXPECT_EQ(200U, journal->EntriesStartingWith("imu sender deleted").size());
}

}  // namespace
