// The receiver's own devices as the controller brings them up: LEDs, the
// power key (a real key channel on a FIFO), the dormant display and voice
// player, the key and voice events, and the stand-alone checks.

#include <gtest/gtest.h>
#include <linux/input-event-codes.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>

#include "config/device_info_store.h"
#include "config/rtk_cfg.h"
#include "controller/korvan_rtk.h"
#include "controller_test/configure.h"
#include "controller_test/controller_probe.h"
#include "controller_test/fake_devices.h"
#include "controller_test/fieldbook_links.h"
#include "controller_test/mode_fakes.h"
#include "controller_test/open_recording.h"
#include "controller_test/recording_gnss.h"
#include "gnss/static_recd.h"
#include "iobase/cmd_msg.h"
#include "iobase/uart.h"
#include "panel/input.h"
#include "static_start.h"
#include "testkit/input_event_writer.h"
#include "testkit/output_capture.h"
#include "testkit/pty_pair.h"
#include "testkit/sandbox_root.h"
#include "testkit/temp_dir.h"
#include "testkit/wait_until.h"

using namespace controller_test;
using namespace std::chrono_literals;

namespace {

// The path is looked up inside the sandbox root, and it must be the one the controller opens for
// its power key.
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
    // A real key channel, so the tests cover the reading of input events and the timing of the
    // hold, not only the reaction to them.
    std::shared_ptr<CBaseIo> CreateInput(const std::string& path) override {
        journal_->Add("factory CreateInput " + path);
        return std::make_shared<CInput>(path, kHold);
    }
    // Writes no journal entry of its own; the arguments are kept in the fake, where the display
    // test reads them.
    std::shared_ptr<IMainUI> CreateMainUI(int language, int model) override {
        auto display = std::make_shared<FakeMainUI>(journal_);
        display->language = language;
        display->model = model;
        return display;
    }
    // The journal names the kind of player that was asked for: "external" for true, "alsa" for
    // false.
    std::shared_ptr<IAudioDev> CreateAudioDev(bool flag) override {
        journal_->Add(std::string("factory CreateAudioDev ") + (flag ? "external" : "alsa"));
        return std::make_shared<FakeAudio>(journal_);
    }
    // The recorder is the real class, so the recording tests see its actual state and files.
    std::shared_ptr<CStaticRecd> CreateStaticRecd() override {
        journal_->Add("factory CreateStaticRecd");
        return std::make_shared<CStaticRecd>();
    }

    // How long the key must stay down before the hold counts, short enough for a test to wait for
    // it.
    static constexpr auto kHold = 300ms;

private:
    std::shared_ptr<Journal> journal_;
};

class LocalDevices : public ::testing::Test {
protected:
    // Calls the command handler directly in the test's thread, past the queue, so its effects can
    // be checked as soon as it returns.
    int Run(int cmdId, int subId) {
        Cmd_t cmd{cmdId, subId, 0, 0, nullptr};
        return probe.procCommand(&cmd, 0);
    }

    // Declared first, so the sandbox root is in place before the controller is built and is
    // removed only after the controller is gone.
    testkit::SysRoot root;
    std::shared_ptr<Journal> journal = std::make_shared<Journal>();
    CKorvanRTK controller{std::make_unique<PanelFactory>(journal)};
    ControllerProbe probe{controller};
};

TEST_F(LocalDevices, TheLedAdapterIsMadeOnceAndStartedEachTime) {
    EXPECT_EQ(0, probe.initLedStat());
    EXPECT_EQ(0, probe.initLedStat());
    // One factory entry and two starts: the second call reuses the adapter but still starts it.
    EXPECT_EQ((std::vector<std::string>{"factory CreateLedAdapter", "led AppStart", "led AppStart"}),
              journal->Entries());
}

TEST_F(LocalDevices, AKeyThatCannotBeOpenedStaysInItsSlotUnopened) {
    EXPECT_EQ(-1, probe.initInput()) << "no input device in the root";
    // The key object stays in its slot after the failed open. That is what later lets checkInput
    // open it without making a new one.
    const auto key = probe.input().load();
    ASSERT_NE(nullptr, key);
    EXPECT_FALSE(key->IsOpen());

    // Creating the writer makes the input device appear in the root, as if the hardware had turned
    // up late.
    testkit::InputEventWriter device(root.at(kKeyDevice));
    EXPECT_EQ(0, probe.checkInput());
    EXPECT_TRUE(key->IsOpen()) << "the check reopens a closed key";
    // The same object is still in the slot, so the check reopened the key and did not replace it.
    EXPECT_EQ(key, probe.input().load());
}

TEST_F(LocalDevices, HoldingThePowerKeyPowersOffWithTheLedsAndTheDisplayTold) {
    testkit::InputEventWriter device(root.at(kKeyDevice));
    probe.led().store(std::make_shared<FakeLed>(journal));
    probe.mainUI().store(std::make_shared<FakeMainUI>(journal));
    ASSERT_EQ(0, probe.initInput());
    // Kept so the comparison below can tell a new key object from a reused one. The hold that
    // follows must then be reported by the replacement.
    const auto first = probe.input().load();
    ASSERT_EQ(0, probe.initInput()) << "a second bring-up replaces the key";
    EXPECT_NE(first, probe.input().load());
    // Drops the factory entries of the two bring-ups, so that the final comparison sees only the
    // power-off.
    journal->Clear();

    // Only the press is sent, without a release. The power-off must come from the key having been
    // down for kHold.
    device.Key(KEY_POWER, 1);
    ASSERT_TRUE(testkit::WaitUntil([&] { return probe.runStatus() != 0; }));
    EXPECT_EQ(1, probe.runStatus());
    // The key is handled on another thread, and the run status may change before both devices have
    // been told, so the test waits for two entries before comparing them.
    EXPECT_TRUE(testkit::WaitUntil([&] { return journal->Entries().size() >= 2; }));
    EXPECT_EQ((std::vector<std::string>{"display event 1003", "led AppStop"}), journal->Entries());
}

TEST_F(LocalDevices, KeyEventsGoToTheDisplayOrArePoweroffOrAreLogged) {
    EXPECT_EQ(0, Run(CMD_BTN, UI_KEY_FUNCTION)) << "no display, no voice: nothing";
    probe.mainUI().store(std::make_shared<FakeMainUI>(journal));
    EXPECT_EQ(0, Run(CMD_BTN, UI_KEY_FUNCTION));
    EXPECT_EQ(0, Run(CMD_BTN, UI_KEY_SELECT));
    // An unknown key is accepted with 0 and leaves no entry with the display.
    EXPECT_EQ(0, Run(CMD_BTN, 4242));
    EXPECT_EQ((std::vector<std::string>{"display event 1000", "display event 1001"}), journal->Entries());
    // Shows that none of the ordinary keys has touched the run status before the power-off event
    // sets it to 1.
    EXPECT_EQ(0, probe.runStatus());
    EXPECT_EQ(0, Run(CMD_BTN, UI_EVENT_POWEROFF));
    EXPECT_EQ(1, probe.runStatus());
}

TEST_F(LocalDevices, TheStaticKeyTogglesTheStoredModeAndAsksForTheRecording) {
    // The handler flushes the setting, and the directory of rtk.conf has to exist for that.
    std::filesystem::create_directories(root.at("/data/misc/korvan"));
    probe.rtkCfg() = CRtkCfg::GetInstance();
    struct Case {
        int before;
        int after;
    };
    // Mode 0 is switched to 1, both recording modes 1 and 2 go to 0, and a value outside these,
    // here 7, is left alone. The request is posted in each of the four cases.
    for (const Case c : {Case{0, 1}, Case{1, 0}, Case{2, 0}, Case{7, 7}}) {
        probe.rtkCfg()->Put_STATIC_MODE(c.before);
        // The controller is not started, so nothing takes commands from the queue. It keeps
        // growing from case to case, and the size has to be read anew each time.
        const size_t queued = probe.cmdQueueSize();
        EXPECT_EQ(0, Run(CMD_BTN, UI_EVENT_STATIC_RECD));
        EXPECT_EQ(c.after, probe.rtkCfg()->STATIC_MODE) << "from " << c.before;
        EXPECT_EQ(queued + 1, probe.cmdQueueSize()) << "SYS_CMD_STATIC_RECD posted";
    }
    // 7 is the value of the last case, so it is the one the file must hold after the loop.
    EXPECT_NE(std::string::npos, testkit::ReadFile(root.at("/data/misc/korvan/rtk.conf")).find("STATIC_MODE=7"))
        << "flushed";
}

TEST_F(LocalDevices, PromptsPlayOnlyWithVoiceOnAndAPlayer) {
    probe.audio().store(std::make_shared<FakeAudio>(journal));
    // The player is there, but the capability and the voice setting are added one at a time. Three
    // calls with a single journal entry prove that both are needed.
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
    // With the capability on, an empty player slot cannot be put down to the receiver having no
    // voice.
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
    // The language has to come from the stored setting and the model from the argument of
    // initMainUI; the different values 1 and 2 would reveal a mix-up.
    probe.rtkCfg()->LANG_SET = 1;
    probe.gnssBoard() = 9;
    probe.hasTilt() = 0;
    probe.hasRadio() = 1;
    probe.hasVoice() = 1;
    probe.deviceInfo().store(std::make_shared<CDeviceInfoStore>());
    FakeRadio radio(journal);
    probe.radio() = &radio;
    EXPECT_EQ(0, probe.initMainUI(2));
    // The slot holds the interface, so the cast is needed to reach the fields that only the fake
    // has.
    const auto display = std::dynamic_pointer_cast<FakeMainUI>(probe.mainUI().load());
    ASSERT_NE(nullptr, display);
    EXPECT_EQ(1, display->language);
    EXPECT_EQ(2, display->model);
    EXPECT_EQ(&controller, display->router);
    // The order is part of the check: the display gets its data and the router before it is
    // opened, so it does not come up without them.
    EXPECT_EQ((std::vector<std::string>{"display radio info " + std::to_string(radio.GetNumChans()) + " channels",
                                        "display device id 00000000", "display board 9", "display capability 111011",
                                        "display wifi by app 1", "display router", "display opened"}),
              journal->Entries());
}

TEST_F(LocalDevices, TheVoicePlayerNeedsTheVoiceCapability) {
    // The refusal comes before the factory is asked, which the empty journal confirms.
    EXPECT_EQ(-1, probe.initAudioDev());
    EXPECT_TRUE(journal->Entries().empty());

    probe.hasVoice() = 1;
    EXPECT_EQ(0, probe.initAudioDev());
    EXPECT_EQ(0, probe.initAudioDev()) << "kept, not made again";
    // Two successful calls leave one creation and one language setting, so the second call does
    // not set up the player again.
    EXPECT_EQ((std::vector<std::string>{"factory CreateAudioDev alsa", "audio language 0"}), journal->Entries());
    EXPECT_EQ(0U, probe.msgQueueSize(DEVT_AUDIO)) << "the power-on prompt is dropped: DEVT_AUDIO has no worker";
}

TEST_F(LocalDevices, TheRadioCheckResetsAClosedPort) {
    FakeRadio radio(journal);
    probe.radio() = &radio;
    // checkRadio returns 0 whether or not it had to act; only the journal tells a reset from a
    // plain pass.
    EXPECT_EQ(0, probe.checkRadio());
    EXPECT_EQ(0, probe.checkRadio());
    EXPECT_EQ((std::vector<std::string>{"radio Reset"}), journal->Entries()) << "the second finds it open";
}

TEST_F(LocalDevices, TheBoardCheckResetsABoardWhoseDataPortIsClosed) {
    testkit::PtyPair line;
    RecordingBoard board(journal);
    const auto gnss = board.board();
    // The port is real but has not been opened, which is the state the check must find and repair
    // on the pseudo-terminal.
    gnss->SetDataIo(new CUart(line.slavePath()));
    probe.gnss().store(gnss);
    EXPECT_EQ(0, probe.checkGnss());
    EXPECT_EQ(0, gnss->GetStat()) << "the data port is open again";
    EXPECT_EQ((std::vector<std::string>{"board port closed"}), journal->Entries()) << "the command port reopened too";

    journal->Clear();
    EXPECT_EQ(0, probe.checkGnss());
    EXPECT_TRUE(journal->Entries().empty()) << "a board with its data port open is left alone";
    // An empty slot must be passed over without an error.
    probe.gnss().store(nullptr);
    EXPECT_EQ(0, probe.checkGnss()) << "no board";
}

// ---- Board initialisation request, recorder, engine settings ----

TEST_F(LocalDevices, TheBoardInitialisationIsPostedToTheCommandThread) {
    EXPECT_EQ(0, probe.initGnss());
    // The controller's threads are not running, so the posted request stays in the queue and can
    // be inspected.
    const auto posted = probe.cmdQueueItems();
    ASSERT_EQ(1U, posted.size());
    EXPECT_EQ(CMD_SYS, posted[0]->CmdId());
    EXPECT_EQ(SYS_CMD_INIT_GNSS, posted[0]->SubId());
    EXPECT_EQ(DEVT_GNSS, posted[0]->MsgDst());
    // The request carries no data; its command and sub-command say everything.
    EXPECT_EQ(0, posted[0]->Size());
}

TEST_F(LocalDevices, AManualRecordingDoesNotSurviveARestartAnAutomaticOneDoes) {
    std::filesystem::create_directories(root.at("/data/misc/korvan"));
    probe.rtkCfg() = CRtkCfg::GetInstance();
    // Mode 2 is the manual recording and falls back to 0, while 1 is the automatic one and is
    // kept, as is 0.
    for (const auto& [before, after] : std::vector<std::pair<int, int>>{{2, 0}, {1, 1}, {0, 0}}) {
        probe.rtkCfg()->Put_STATIC_MODE(before);
        // Puts the starting mode into the file first. Finding STATIC_MODE=0 there after starting
        // from 2 then proves that initStaticRecd wrote the change out and not just to memory.
        probe.rtkCfg()->Flush();
        EXPECT_EQ(0, probe.initStaticRecd());
        EXPECT_EQ(after, probe.rtkCfg()->STATIC_MODE) << "from " << before;
        EXPECT_NE(std::string::npos,
                  testkit::ReadFile(root.at("/data/misc/korvan/rtk.conf")).find("STATIC_MODE=" + std::to_string(after)))
            << "from " << before;
    }
    EXPECT_NE(nullptr, probe.staticRecd().load());
    EXPECT_EQ((std::vector<std::string>{"factory CreateStaticRecd"}), journal->Entries()) << "made once, then kept";
}

TEST_F(LocalDevices, EngineSettingsAreFilledOnlyForAnOnboardEngineOnItsBoards) {
    // Boards 1, 8 and 9 get the settings when the engine is on board. Board 8 without an engine,
    // and boards 2 and 0 with one, must leave them untouched.
    const struct {
        int onboard;
        int board;
        bool filled;
    } cases[] = {{1, 1, true}, {1, 8, true}, {1, 9, true}, {1, 2, false}, {1, 0, false}, {0, 8, false}};
    for (const auto& c : cases) {
        // Cleared for each case; otherwise the values of a filled case would still be there when a
        // later one expects none.
        probe.onboardRtkCfg() = {};
        probe.onboardRtk() = c.onboard;
        probe.gnssBoard() = c.board;
        // Returns 0 whether or not anything was filled in, so the result alone does not show which
        // way was taken.
        EXPECT_EQ(0, probe.initKorvanRtk());
        const OnboardRtkCfg_t& cfg = probe.onboardRtkCfg();
        SCOPED_TRACE(testing::Message() << "engine " << c.onboard << ", board " << c.board);
        if (!c.filled) {
            EXPECT_EQ(nullptr, cfg.context);
            // The element at index 6 is 1000 in filled settings, so a 0 here shows that the
            // parameters were not written.
            EXPECT_EQ(0, cfg.params[6]);
            continue;
        }
        EXPECT_EQ((std::vector<int32_t>{1, 1, 1, 1, 0, 1, 1000, 1000, 1000, 1000, 100, 1000}),
                  std::vector<int32_t>(std::begin(cfg.params), std::end(cfg.params)));
        EXPECT_EQ(&CKorvanRTK::ZentaRtkNmeaCallback, cfg.nmeaCallback);
        EXPECT_EQ(&CKorvanRTK::ZentaRtkLogbCallback, cfg.logbCallback);
        EXPECT_EQ(&CKorvanRTK::ZentaRtkDebugCallback, cfg.debugCallback);
        EXPECT_EQ(&controller, cfg.context);
    }
}

// ---- What a static recording starts with ----

TEST(StaticStart, TheAntennaHeightByMeasurementTypeAndReference) {
    const struct {
        int type;
        int reference;
        double measured;
        double recorded;
    } cases[] = {
        {0, 1, 0.12, 0.06425}, {0, 2, 0.12, 0.0}, {0, 2, 0.13, 0.0}, {0, 2, 1.5, std::sqrt(2.2331)},
        {1, 2, 2.0, 1.93575},  {1, 0, 2.0, 2.0},  {1, 1, 2.0, 2.0},  {2, 2, 1.2, 1.2},
        {2, 0, 1.2, 1.26425},
    };
    for (const auto& c : cases) {
        // The heights go through a square root and sums of decimal fractions, so they are compared
        // with a tolerance and not for equality.
        EXPECT_NEAR(c.recorded, StaticAntennaHeight(c.type, c.reference, c.measured), 1e-6)
            << "type " << c.type << ", reference " << c.reference << ", measured " << c.measured;
    }
}

TEST(StaticStart, TheReceiverCodeByBoardType) {
    // Boards 1, 8 and 9 share code 6, and boards 2, 5 and 6 share code 5. The others tried, 0, 3
    // and 12, fall back to 9.
    const std::pair<int, int> cases[] = {{1, 6}, {8, 6}, {9, 6}, {2, 5}, {5, 5}, {6, 5}, {0, 9}, {3, 9}, {12, 9}};
    for (const auto& [board, code] : cases) {
        EXPECT_EQ(code, StaticReceiverCode(board)) << "board " << board;
    }
}

TEST(StaticStart, SettingsGiveDurationFormatsIntervalAndStation) {
    testkit::SysRoot root;
    std::filesystem::create_directories(root.at("/data/misc/korvan"));
    // RECORD_TIME "0060" must give 60 minutes, which is 3600 seconds; read as octal it would be 48
    // minutes, or 2880. The two format settings 1 and 4 are combined into 5. Type 2 with reference
    // 2 leaves the height of 1.8 as measured.
    controller_test::Configure({{"RECORD_TIME", "0060"},
                                {"STATIC_KVNFMT", "1"},
                                {"STATIC_RNXFMT", "4"},
                                {"STATIC_FREQ", "0.5"},
                                {"ANT_POSREF", "2"},
                                {"ANTH_TYPE", "2"},
                                {"ANT_HEIGHT", "1.8"},
                                {"STATION_ID", "PIER3"}});
    // A reference to the single settings object, so the later Configure calls show through it
    // without fetching it again.
    CRtkCfg& cfg = *CRtkCfg::GetInstance();
    StaticStartArgs args = ReadStaticStartArgs(cfg, 5, "1234567");
    EXPECT_EQ(3600, args.durationSeconds);
    EXPECT_EQ(5, args.formats);
    EXPECT_DOUBLE_EQ(0.5, args.interval);
    EXPECT_EQ(2, args.antennaRef);
    EXPECT_DOUBLE_EQ(1.8, args.antennaHeight);
    EXPECT_EQ(5, args.receiverCode);
    EXPECT_EQ("PIER3", args.stationId);
    // Only "%20" is the encoded blank; the "01" behind it belongs to the name.
    controller_test::Configure({{"STATION_ID", "BASE%2001"}});
    EXPECT_EQ("BASE 01", ReadStaticStartArgs(cfg, 5, "1234567").stationId) << "as rtk.conf keeps a blank";

    cfg.RemoveCfg("STATION_ID");
    cfg.UpdateCache();
    cfg.STATION_ID.Set("");
    // A record time that is not a number must give a duration of 0 and not stop the other
    // arguments from being read.
    controller_test::Configure({{"RECORD_TIME", "abc"}});
    args = ReadStaticStartArgs(cfg, 8, "1234567");
    EXPECT_EQ("1234567", args.stationId) << "an empty station id is the device id";
    EXPECT_EQ(0, args.durationSeconds);
    EXPECT_EQ(6, args.receiverCode);
}

// ---- Starting and stopping a recording ----

class StaticRecording : public LocalDevices {
protected:
    StaticRecording() {
        testkit::BuildSandboxRoot(root.path());
        probe.rtkCfg() = CRtkCfg::GetInstance();
        controller_test::Configure({{"STATIC_KVNFMT", "1"}, {"STATIC_MODE", "1"}});
        probe.led().store(std::make_shared<FakeLed>(journal));
    }
    std::shared_ptr<CStaticRecd> recorder = std::make_shared<CStaticRecd>();
};

TEST_F(StaticRecording, WithoutRecorderAStartIsZeroAndStartsNothing) {
    // A missing recorder is not an error, but the start time must stay 0 so that nothing takes a
    // recording to be running.
    EXPECT_EQ(0, probe.startStaticRecd(true));
    EXPECT_EQ(0, probe.srecdStartTime());
    EXPECT_EQ(0, probe.startStaticRecd(false));
}

TEST_F(StaticRecording, ARestartStopsFirstAndAStopEndsIt) {
    probe.staticRecd().store(recorder);
    // A leftover count that the start has to clear.
    probe.srecdLedCnt() = 7;
    testkit::OutputCapture console(STDOUT_FILENO);
    EXPECT_EQ(0, probe.startStaticRecd(true));
    EXPECT_TRUE(recorder->IsStarted());
    EXPECT_NE(0, probe.srecdStartTime());
    EXPECT_EQ(0, probe.srecdLedCnt());
    // The second start finds the recorder running. It must end that recording before it begins the
    // next, which the order of the messages below shows.
    EXPECT_EQ(0, probe.startStaticRecd(true));
    EXPECT_TRUE(recorder->IsStarted());
    // Peek leaves the captured text in place, because the count at the end needs the whole output.
    const std::string started = console.Peek();
    const auto first = started.find("Start static data recording...");
    const auto stop = started.find("Stop static data recording...");
    ASSERT_NE(std::string::npos, stop) << started;
    EXPECT_LT(first, stop);
    // Searching from the stop message onwards finds the second start, not the first one again.
    EXPECT_NE(std::string::npos, started.find("Start static data recording...", stop)) << started;

    EXPECT_EQ(0, probe.startStaticRecd(false));
    EXPECT_FALSE(recorder->IsStarted());
    EXPECT_EQ(0, probe.srecdStartTime());

    // A marker value: a stop that finds nothing to stop must return before it resets the start
    // time.
    probe.srecdStartTime() = 42;
    EXPECT_EQ(0, probe.startStaticRecd(false)) << "nothing records";
    EXPECT_EQ(42, probe.srecdStartTime()) << "left as it was";
    // One stop message comes from the restart and one from the explicit stop. A third would mean
    // that the idle stop did some work.
    EXPECT_EQ(2U, testkit::CountOf(console.Take(), "Stop static data recording..."))
        << "the second stop had nothing to stop";
}

TEST_F(StaticRecording, AFailedStartIsReportedAndStillStamped) {
    probe.staticRecd().store(recorder);
    // A plain file in place of the record directory keeps the recorder from creating its folders,
    // so the start has to fail.
    std::filesystem::remove_all(root.at("/oem/record"));
    std::ofstream(root.at("/oem/record")) << "not a directory";
    testkit::OutputCapture console(STDOUT_FILENO);
    EXPECT_LT(probe.startStaticRecd(true), 0);
    EXPECT_TRUE(console.WaitFor("Start static data recording failed..."));
    // The start time is set although the start failed, so a non-zero value does not prove that a
    // recording is running.
    EXPECT_NE(0, probe.srecdStartTime());
}

TEST_F(StaticRecording, ReportsGoOnlyToALoggedInFieldBook) {
    probe.staticRecd().store(recorder);
    controller_test::FieldBookLinks links{controller};
    links.AttachTo(probe);
    // This recording keeps running, so the first case below is a restart with a client logged in.
    EXPECT_EQ(0, probe.startStaticRecd(true)) << "no client: no report";
    auto client = links.Connect(2);
    ASSERT_TRUE(links.Login(client.connId));
    controller_test::Configure({{"MASK_ELEV", "15"}});
    // A start reports the mode "auto", which matches the STATIC_MODE of 1 set by the fixture, and
    // a stop reports "off".
    const struct {
        bool start;
        const char* mode;
    } cases[] = {{true, "auto"}, {false, "off"}};
    for (const auto& c : cases) {
        EXPECT_EQ(0, probe.startStaticRecd(c.start));
        // Takes the next report and passes over other kinds of items. The first report must be the
        // recording state and the second the elevation mask.
        const auto staticcfg = client.peer->NextWhere(
            [](const testkit::FieldBookItem& item) { return item.kind == testkit::FieldBookItem::Kind::kReport; });
        ASSERT_TRUE(staticcfg);
        // rfind with position 0 can match only at the start, so this checks the beginning of the
        // report and leaves the fields after the mode open.
        EXPECT_EQ(0U, staticcfg->Body().rfind(std::string("staticcfg,") + c.mode + ",", 0)) << staticcfg->Body();
        const auto cutoff = client.peer->NextWhere(
            [](const testkit::FieldBookItem& item) { return item.kind == testkit::FieldBookItem::Kind::kReport; });
        ASSERT_TRUE(cutoff);
        EXPECT_EQ("ecutoff,15", cutoff->Body());
    }
}

// ---- The resets ----

class Resets : public StaticRecording {
protected:
    Resets() {
        // Cuts the wait that belongs to a board reset to a millisecond.
        probe.gnssInitTimings().resetWait = std::chrono::milliseconds(1);
        probe.mainUI().store(std::make_shared<FakeMainUI>(journal));
    }
    // A board whose data port is open; its factory reset is journaled.
    std::shared_ptr<RecordingGnss> Board() {
        auto board = std::make_shared<RecordingGnss>(journal, 21000);
        probe.gnss().store(board);
        return board;
    }
};

TEST_F(Resets, OtherKindsOnlyLog) {
    // With a board and a display in place, a reset carried out by mistake would leave a journal
    // entry.
    Board();
    for (const int kind : {2, -1, 99}) {
        testkit::OutputCapture console(STDOUT_FILENO);
        probe.sysReset(kind);
        EXPECT_TRUE(console.WaitFor("System Reset:" + std::to_string(kind) + "!!!"));
    }
    EXPECT_TRUE(journal->Entries().empty()) << testing::PrintToString(journal->Entries());
}

TEST_F(Resets, TheBoardResetTellsTheDisplayAndSkipsABoardWithItsPortClosed) {
    const auto board = Board();
    probe.sysReset(1);
    EXPECT_EQ((std::vector<std::string>{"display event 1005", "gnss FactoryRst"}), journal->Entries());

    // Commands could still reach the board on a command port; the closed
    // data port keeps the reset from being sent at all.
    journal->Clear();
    FakeChannel commands(journal, "command port");
    board->SetCmdIo(&commands);
    // Takes away the data port only. The command port stays usable, so the missing reset must be
    // due to the check of the data port.
    board->SetDataIo(nullptr);
    probe.sysReset(1);
    EXPECT_EQ((std::vector<std::string>{"display event 1005"}), journal->Entries());
    // The channel is a local object declared after the board and is destroyed before it, so the
    // board must not keep the pointer.
    board->SetCmdIo(nullptr);
}

TEST_F(Resets, TheFullResetReleasesStopsResetsAndClearsInOrder) {
    // One hardware key and one ordinary setting, so the end of the test can tell what the reset
    // keeps from what it returns to its default.
    controller_test::Configure({{"GNSS_BOARD", "5"}, {"MASK_ELEV", "25"}});
    const auto stored = root.at("/oem/record/static/old/a.kvn");
    std::filesystem::create_directories(stored.parent_path());
    std::ofstream(stored) << "x";
    Board();
    // The slots are the only owners of these three objects. The "deleted" entries therefore appear
    // when the controller lets go of them.
    probe.ntripClient().store(std::make_shared<JournalingNtripClient>(journal, "ntrip client"));
    probe.ntripServer().store(std::make_shared<JournalingNtripServer>(journal));
    probe.rtkSerial().store(std::make_shared<JournalingRtkSerial>(journal));
    auto tilt = std::make_shared<FakeTiltCalc>(journal);
    // Opened first, so that there is something for the reset to close.
    tilt->Open(nullptr);
    probe.tiltCalc().store(tilt);
    // A recording in progress, which the reset has to stop before the stored data is removed.
    const auto recording = OpenRecording(root.at("/oem/record/static/run"));
    probe.staticRecd().store(recording);
    journal->Clear();

    testkit::OutputCapture console(STDOUT_FILENO);
    probe.sysReset(0);
    const auto entries = journal->Entries();
    // The order to keep: the network and serial outputs go first, then tilt and the LEDs, then the
    // display is told, and the board is reset last.
    const std::vector<std::string> expected{"ntrip client deleted", "ntrip server deleted", "serial out deleted",
                                            "tilt closed",          "led UpdateTilt 0",     "led AppStop",
                                            "display event 1004",   "gnss FactoryRst"};
    std::vector<std::string> seen;
    // Other entries may lie between the expected ones, so they are filtered out first. A repeated
    // or misplaced expected entry still fails the comparison.
    std::ranges::copy_if(entries, std::back_inserter(seen),
                         [&](const std::string& e) { return std::ranges::find(expected, e) != expected.end(); });
    EXPECT_EQ(expected, seen) << testing::PrintToString(entries);
    EXPECT_FALSE(recording->IsStarted());
    EXPECT_TRUE(console.WaitFor("Stop static data recording..."));
    EXPECT_FALSE(std::filesystem::exists(stored)) << "stored data removed";
    // Only the contents may disappear: the directory must be there again for the next recording.
    EXPECT_TRUE(std::filesystem::is_directory(root.at("/oem/record/static"))) << "storage tree recreated";
    CRtkCfg& cfg = *CRtkCfg::GetInstance();
    EXPECT_EQ("5", cfg.GetCfg("GNSS_BOARD")) << "a hardware key is kept";
    EXPECT_NE("25", cfg.GetCfg("MASK_ELEV")) << "back to its default";
}

}  // namespace
