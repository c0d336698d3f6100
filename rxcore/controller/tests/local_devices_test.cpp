// The receiver's own devices as the controller brings them up: LEDs, the
// power key (a real key channel on a FIFO), the dormant display and voice
// player, the key and voice events, and the stand-alone checks.

#include <gtest/gtest.h>
#include <linux/input-event-codes.h>

#include "config/rtk_cfg.h"
#include "controller/korvan_rtk.h"
#include "controller_test/controller_probe.h"
#include "controller_test/fake_devices.h"
#include "panel/input.h"
#include "testkit/input_event_writer.h"
#include "testkit/temp_dir.h"
#include "testkit/wait_until.h"

using namespace controller_test;
using namespace std::chrono_literals;

namespace {

constexpr char kKeyDevice[] = "/dev/input/event0";

// Hands out fakes of the panel devices (the key: a real key channel with a
// short hold) and journals what it was asked for.
class PanelFactory : public FakeFactory {
public:
    explicit PanelFactory(std::shared_ptr<Journal> journal) : journal_(std::move(journal)) {}

    std::shared_ptr<CLedInterface> CreateLedAdapter() override {
        journal_->Add("factory CreateLedAdapter");
        return std::make_shared<FakeLed>(journal_);
    }
    std::shared_ptr<CBaseIo> CreateInput(const std::string& path) override {
        journal_->Add("factory CreateInput " + path);
        return std::make_shared<CInput>(path, kHold);
    }
    std::shared_ptr<IMainUI> CreateMainUI(int language, int model) override {
        auto display = std::make_shared<FakeMainUI>(journal_);
        display->language = language;
        display->model = model;
        return display;
    }
    std::shared_ptr<IAudioDev> CreateAudioDev(bool flag) override {
        journal_->Add(std::string("factory CreateAudioDev ") + (flag ? "external" : "alsa"));
        return std::make_shared<FakeAudio>(journal_);
    }

    static constexpr auto kHold = 300ms;

private:
    std::shared_ptr<Journal> journal_;
};

class LocalDevices : public ::testing::Test {
protected:
    int Run(int cmdId, int subId) {
        Cmd_t cmd{cmdId, subId, 0, 0, nullptr};
        return probe.procCommand(&cmd, 0);
    }

    testkit::SysRoot root;
    std::shared_ptr<Journal> journal = std::make_shared<Journal>();
    CKorvanRTK controller{std::make_unique<PanelFactory>(journal)};
    ControllerProbe probe{controller};
};

TEST_F(LocalDevices, TheLedAdapterIsMadeOnceAndStartedEachTime) {
    EXPECT_EQ(0, probe.initLedStat());
    EXPECT_EQ(0, probe.initLedStat());
    EXPECT_EQ((std::vector<std::string>{"factory CreateLedAdapter", "led AppStart", "led AppStart"}),
              journal->Entries());
}

TEST_F(LocalDevices, AKeyThatCannotBeOpenedStaysInItsSlotUnopened) {
    EXPECT_EQ(-1, probe.initInput()) << "no input device in the root";
    const auto key = probe.input().load();
    ASSERT_NE(nullptr, key);
    EXPECT_FALSE(key->IsOpen());

    testkit::InputEventWriter device(root.at(kKeyDevice));
    EXPECT_EQ(0, probe.checkInput());
    EXPECT_TRUE(key->IsOpen()) << "the check reopens a closed key";
    EXPECT_EQ(key, probe.input().load());
}

TEST_F(LocalDevices, HoldingThePowerKeyPowersOffWithTheLedsAndTheDisplayTold) {
    testkit::InputEventWriter device(root.at(kKeyDevice));
    probe.led().store(std::make_shared<FakeLed>(journal));
    probe.mainUI().store(std::make_shared<FakeMainUI>(journal));
    ASSERT_EQ(0, probe.initInput());
    const auto first = probe.input().load();
    ASSERT_EQ(0, probe.initInput()) << "a second bring-up replaces the key";
    EXPECT_NE(first, probe.input().load());
    journal->Clear();

    device.Key(KEY_POWER, 1);
    ASSERT_TRUE(testkit::WaitUntil([&] { return probe.runStatus() != 0; }));
    EXPECT_EQ(1, probe.runStatus());
    EXPECT_TRUE(testkit::WaitUntil([&] { return journal->Entries().size() >= 2; }));
    EXPECT_EQ((std::vector<std::string>{"display event 1003", "led AppStop"}), journal->Entries());
}

TEST_F(LocalDevices, KeyEventsGoToTheDisplayOrArePoweroffOrAreLogged) {
    EXPECT_EQ(0, Run(CMD_BTN, UI_KEY_FUNCTION)) << "no display, no voice: nothing";
    probe.mainUI().store(std::make_shared<FakeMainUI>(journal));
    EXPECT_EQ(0, Run(CMD_BTN, UI_KEY_FUNCTION));
    EXPECT_EQ(0, Run(CMD_BTN, UI_KEY_SELECT));
    EXPECT_EQ(0, Run(CMD_BTN, 4242));
    EXPECT_EQ((std::vector<std::string>{"display event 1000", "display event 1001"}), journal->Entries());
    EXPECT_EQ(0, probe.runStatus());
    EXPECT_EQ(0, Run(CMD_BTN, UI_EVENT_POWEROFF));
    EXPECT_EQ(1, probe.runStatus());
}

TEST_F(LocalDevices, TheStaticKeyTogglesTheStoredModeAndAsksForTheRecording) {
    std::filesystem::create_directories(root.at("/data/misc/korvan"));
    probe.rtkCfg() = CRtkCfg::GetInstance();
    struct Case {
        int before;
        int after;
    };
    for (const Case c : {Case{0, 1}, Case{1, 0}, Case{2, 0}, Case{7, 7}}) {
        probe.rtkCfg()->Put_STATIC_MODE(c.before);
        const size_t queued = probe.cmdQueueSize();
        EXPECT_EQ(0, Run(CMD_BTN, UI_EVENT_STATIC_RECD));
        EXPECT_EQ(c.after, probe.rtkCfg()->STATIC_MODE) << "from " << c.before;
        EXPECT_EQ(queued + 1, probe.cmdQueueSize()) << "SYS_CMD_STATIC_RECD posted";
    }
    EXPECT_NE(std::string::npos, testkit::ReadFile(root.at("/data/misc/korvan/rtk.conf")).find("STATIC_MODE=7"))
        << "flushed";
}

TEST_F(LocalDevices, PromptsPlayOnlyWithVoiceOnAndAPlayer) {
    probe.audio().store(std::make_shared<FakeAudio>(journal));
    EXPECT_EQ(0, Run(CMD_AUDIO, 13));
    probe.hasVoice() = 1;
    EXPECT_EQ(0, Run(CMD_AUDIO, 13));
    probe.voiceOn() = 1;
    EXPECT_EQ(0, Run(CMD_AUDIO, 13));
    EXPECT_EQ((std::vector<std::string>{"audio play 13"}), journal->Entries());
}

// Start-up leaves display and voice player out; the bring-up operations are
// there to be enabled.
TEST_F(LocalDevices, AStartedControllerHasNeitherDisplayNorVoicePlayer) {
    probe.hasVoice() = 1;
    controller.Init();
    controller.Start(0);
    EXPECT_EQ(nullptr, probe.mainUI().load());
    EXPECT_EQ(nullptr, probe.audio().load());
    controller.Stop();
    controller.CleanupAllDevices();
}

TEST_F(LocalDevices, TheDisplayIsBuiltFedAndOpenedInOrder) {
    probe.rtkCfg() = CRtkCfg::GetInstance();
    probe.rtkCfg()->LANG_SET = 1;
    probe.gnssBoard() = 9;
    probe.hasTilt() = 0;
    probe.hasRadio() = 1;
    probe.hasVoice() = 1;
    probe.deviceInfo().store(std::make_shared<CDeviceInfoStore>());
    FakeRadio radio(journal);
    probe.radio() = &radio;
    EXPECT_EQ(0, probe.initMainUI(2));
    const auto display = std::dynamic_pointer_cast<FakeMainUI>(probe.mainUI().load());
    ASSERT_NE(nullptr, display);
    EXPECT_EQ(1, display->language);
    EXPECT_EQ(2, display->model);
    EXPECT_EQ(&controller, display->router);
    EXPECT_EQ((std::vector<std::string>{"display radio info " + std::to_string(radio.GetNumChans()) + " channels",
                                        "display device id 00000000", "display board 9", "display capability 111011",
                                        "display wifi by app 1", "display router", "display opened"}),
              journal->Entries());
}

TEST_F(LocalDevices, TheVoicePlayerNeedsTheVoiceCapability) {
    EXPECT_EQ(-1, probe.initAudioDev());
    EXPECT_TRUE(journal->Entries().empty());

    probe.hasVoice() = 1;
    EXPECT_EQ(0, probe.initAudioDev());
    EXPECT_EQ(0, probe.initAudioDev()) << "kept, not made again";
    EXPECT_EQ((std::vector<std::string>{"factory CreateAudioDev alsa", "audio language 0"}), journal->Entries());
    EXPECT_EQ(0U, probe.msgQueueSize(DEVT_AUDIO)) << "the power-on prompt is dropped: DEVT_AUDIO has no worker";
}

TEST_F(LocalDevices, TheRadioCheckResetsAClosedPort) {
    FakeRadio radio(journal);
    probe.radio() = &radio;
    EXPECT_EQ(0, probe.checkRadio());
    EXPECT_EQ(0, probe.checkRadio());
    EXPECT_EQ((std::vector<std::string>{"radio Reset"}), journal->Entries()) << "the second finds it open";
}

}  // namespace
