// The program's device factory in a sandbox root: the real object of every
// library built so far, process-wide ones shared, the rest null; the time
// manager and the PPS counter behind the controller's interfaces.

#include "controller/device_factory.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>

#include "controller/korvan_rtk.h"
#include "controller/panel_adapters.h"
#include "controller_test/controller_probe.h"
#include "controller_test/fake_devices.h"
#include "iobase/base_io.h"
#include "iobase/logb_msg.h"
#include "iobase/nmea_msg.h"
#include "net/cmcc_sdk.h"
#include "panel/time_manager.h"
#include "panelui/audio_dev.h"
#include "panelui/menu_radio.h"
#include "radio/radio_factory.h"
#include "testkit/binlog_builder.h"
#include "testkit/mcu_packets.h"
#include "testkit/run_program.h"
#include "testkit/sandbox_root.h"
#include "testkit/temp_dir.h"
#include "web/web_intf.h"

namespace {

// The fake RTC below multiplies this by 1000. The product, 1704067200000, needs a 64-bit long,
// while the seconds alone would still fit in 32 bits.
constexpr long kNewYear2024 = 1704067200;  // 2024-01-01 00:00:00 UTC

// The factory is a member and so is made before SetUp fills the sandbox. Only the calls a test
// makes afterwards run against the finished tree. The root is declared first, so it outlives the
// factory.
class ProgramFactory : public ::testing::Test {
protected:
    void SetUp() override { testkit::BuildSandboxRoot(root.path()); }

    testkit::SysRoot root;
    std::unique_ptr<IDeviceFactory> factory = MakeDeviceFactory();
};

TEST_F(ProgramFactory, BuildsEveryDeviceWhoseLibraryExists) {
    // Each creation is wrapped in a function, so it runs inside the loop under its own label. One
    // null result is then reported by name and the remaining entries are still tried.
    const std::pair<const char*, std::function<bool()>> built[] = {
        {"gnss board", [&] { return factory->CreateGnss(root.path().string()) != nullptr; }},
        {"recorder", [&] { return factory->CreateStaticRecd() != nullptr; }},
        {"ntrip client", [&] { return factory->CreateNtripClient() != nullptr; }},
        {"ntrip server", [&] { return factory->CreateNtripServer() != nullptr; }},
        {"tcp cast", [&] { return factory->CreateNetServer("lo", 0, CONNID_TCP_CAST) != nullptr; }},
        {"modem", [&] { return factory->CreateModem() != nullptr; }},
        {"http", [&] { return factory->CreateHttpClient("") != nullptr; }},
        {"serial out", [&] { return factory->CreateRtkSerial() != nullptr; }},
        {"field book", [&] { return factory->CreateHbManager(root.path().string()) != nullptr; }},
        {"leds", [&] { return factory->CreateLedAdapter() != nullptr; }},
        {"display", [&] { return factory->CreateMainUI(0, 1) != nullptr; }},
        {"voice", [&] { return factory->CreateAudioDev(false) != nullptr; }},
        {"pps", [&] { return factory->PpsCounter() != nullptr; }},
        {"imu", [&] { return factory->CreateImuDevice() != nullptr; }},
        {"tilt", [&] { return factory->CreateTiltCalc(root.path().string(), 0) != nullptr; }},
        {"bubble", [&] { return factory->CreateBubble() != nullptr; }},
        {"tilt statics", [&] { return factory->TiltStatics() != nullptr; }},
        {"vision statics", [&] { return factory->VisionStatics() != nullptr; }},
    };
    for (const auto& [name, made] : built) {
        EXPECT_TRUE(made()) << name;
    }
}

TEST_F(ProgramFactory, ProcessWideObjectsAreTheLibrariesOwn) {
    EXPECT_EQ(CCmccSdk::GetCmccSdk(), factory->GetCmccSdk());
    EXPECT_EQ(CWebIntf::GetWebIntf(), factory->GetWebIntf());
    ASSERT_NE(nullptr, factory->GetTimeManager());
    // A second factory must hand out the very same time manager, which shows that the object
    // belongs to the process and not to the factory that returned it.
    EXPECT_EQ(factory->GetTimeManager(), MakeDeviceFactory()->GetTimeManager());
    // The loop goes one past each end of the valid range: models 0 and 6 must give null, 1 to 5 a
    // radio. The equality check alone would also pass if both sides were null, so the second check
    // pins which models exist.
    for (int model = 0; model <= 6; ++model) {
        EXPECT_EQ(CRadioFactory::GetRadio(model), factory->GetRadio(model)) << "model " << model;
        EXPECT_EQ(model >= 1 && model <= 5, factory->GetRadio(model) != nullptr) << "model " << model;
    }
}

TEST_F(ProgramFactory, TheMenuGetsTheRadiosRangeAndLists) {
    CRadio* radio = factory->GetRadio(1);
    ASSERT_NE(nullptr, radio);
    const MenuRadioInfo info = MenuRadioInfoOf(*radio);
    EXPECT_EQ(radio->MinFreq(), info.minFreq);
    EXPECT_EQ(radio->MaxFreq(), info.maxFreq);
    // This has to be an ASSERT, because the loop below uses the size of the menu's list as its
    // bound when it asks the radio for channels. Channels count from 0, and the frequencies must
    // match exactly.
    ASSERT_EQ(static_cast<size_t>(radio->GetNumChans()), info.freqs.size());
    for (size_t channel = 0; channel < info.freqs.size(); ++channel) {
        EXPECT_EQ(radio->GetFreqByChan(static_cast<int>(channel)), info.freqs[channel]) << "channel " << channel;
    }
    EXPECT_EQ(static_cast<size_t>(radio->GetNumProts()), info.prots.size());
    EXPECT_EQ(static_cast<size_t>(radio->GetNumAirbauds()), info.airBauds.size());
    // Two empty lists would also pass the size comparisons above, so both lists must hold
    // something.
    EXPECT_FALSE(info.prots.empty());
    EXPECT_FALSE(info.airBauds.empty());
}

TEST_F(ProgramFactory, ThePowerKeyOpensTheInputDevice) {
    const auto key = factory->CreateInput("/dev/input/event0");
    ASSERT_NE(nullptr, key);
    EXPECT_GE(key->Open(), 0) << "the sandbox's FIFO";
    EXPECT_EQ(IO_TYPE_KEY, key->GetIoType());
    // The factory returns an object for this path too. The failure shows only when Open gives -1,
    // so callers have to check Open and not just the pointer.
    EXPECT_EQ(-1, factory->CreateInput("/dev/input/event9")->Open());
}

TEST_F(ProgramFactory, ThePpsCounterReadsThePpsDriversFileInMicroseconds) {
    IPpsCounter* pps = factory->PpsCounter();
    EXPECT_EQ(0, pps->GetSysCounterWhenLastPpsArrived()) << "no pulse yet";
    // The driver's figure is in nanoseconds and ends in a newline. Dividing by 1000 gives
    // 1234567.89, and the expected 1234567 shows that the fraction is cut off, not rounded.
    testkit::WriteFile(root.at("/sys/kernel/korvan-pps/sys_counter_in_pps"), "1234567890\n");
    EXPECT_EQ(1234567, pps->GetSysCounterWhenLastPpsArrived());

    // The clock is sampled before the controller exists, so it is a lower bound for the later
    // reading. Both sides are in microseconds: 12 s and 345678901 ns become 12345678.
    timespec before{};
    clock_gettime(CLOCK_MONOTONIC, &before);
    CKorvanRTK controller(MakeDeviceFactory());
    const int64_t tow = controller.GetCurGpsTow();
    EXPECT_GE(tow, before.tv_sec * 1000000LL + before.tv_nsec / 1000) << "the system counter, no offset yet";

    // The GPS time synchronisation takes its PPS from the same file.
    testkit::BinlogBuilder builder;
    builder.milliseconds = 1000;
    std::string bestPosition(72, '\0');
    bestPosition[4] = 16;  // single point
    const std::string log = builder.Log(42, bestPosition);
    ControllerProbe probe(controller);
    // The message is processed on this thread, so the first epoch can be read straight away. The
    // file still holds the pulse written above, hence the same 1234567.
    probe.procLogbMsg(std::make_shared<CLogbMsg>(log.data(), static_cast<int>(log.size()), DEVT_GNSS));
    EXPECT_EQ(1234567, probe.timeSync().epochs[0].ppsCounter);
}

// Without an RTC nothing sets the clock: the time stays invalid.
TEST_F(ProgramFactory, WithoutAnRtcTheTimeManagerLeavesTheClockAlone) {
    ITimeManager* manager = factory->GetTimeManager();
    // tm_year counts from 1900, so 124 is 2024, and the zeroed tm_mon is January. The date itself
    // is valid, so the -1 does not come from a malformed time.
    tm utc{};
    utc.tm_year = 124;
    utc.tm_mday = 1;
    EXPECT_EQ(-1, manager->SetTime(&utc));
    // Synced and IsTimeValid answer different questions: after the refused SetTime the first is
    // true and the second false. Code that needs a usable clock has to ask IsTimeValid.
    EXPECT_TRUE(manager->Synced());
    EXPECT_FALSE(manager->IsTimeValid());
}

// The factory's voice player plays through ALSA, whose file plugin here
// writes the samples to a file. The power-on prompt of the bring-up is
// posted to a device type without worker and never heard.
TEST_F(ProgramFactory, WithVoiceOnAControllerPlaysPromptsThroughTheFactorysPlayer) {
    // ALSA takes its configuration from the environment, so both variables are set before the
    // controller can open a player.
    setenv("ALSA_CONFIG_PATH", RX_ALSA_FILE_CONF, 1);
    const std::filesystem::path played = root.path() / "played.pcm";
    setenv("RX_PCM_FILE", played.c_str(), 1);
    const std::filesystem::path prompts = root.at("/opt/korvan/audio/en");
    std::filesystem::create_directories(prompts);
    // The two prompts differ in pitch, so playing the wrong one would change the samples. Each
    // lasts 0.2 s at 8000 Hz in 16-bit mono, which is 1600 samples or 3200 bytes.
    for (const auto& [file, pitch] : {std::pair{"fixed.wav", "440"}, std::pair{"poweron.wav", "880"}}) {
        ASSERT_EQ(0, testkit::RunProgram({"sox", "-n", "-r", "8000", "-e", "signed", "-b", "16", "-c", "1",
                                          (prompts / file).string(), "synth", "0.2", "sine", pitch}));
    }
    const std::filesystem::path samples = root.path() / "fixed.raw";
    // The raw copy drops the WAV header, because the player should pass on the samples and nothing
    // else.
    ASSERT_EQ(0, testkit::RunProgram({"sox", (prompts / "fixed.wav").string(), "-t", "raw", samples.string()}));

    CKorvanRTK controller(MakeDeviceFactory());
    ControllerProbe probe(controller);
    probe.hasVoice() = 1;
    probe.voiceOn() = 1;
    ASSERT_EQ(0, probe.initAudioDev());
    EXPECT_FALSE(std::filesystem::exists(played)) << "the power-on prompt is dropped";

    Cmd_t prompt{CMD_AUDIO, AUDIO_PROMPT_FIXED, 0, 0, nullptr};
    // The command is handled on this thread and the file is compared right after it, so playback
    // has to be complete when procCommand returns.
    EXPECT_EQ(0, probe.procCommand(&prompt, 0));
    ASSERT_TRUE(std::filesystem::exists(played));
    EXPECT_EQ(testkit::ReadFile(samples), testkit::ReadFile(played));
    controller.CleanupAllDevices();
    EXPECT_EQ(nullptr, probe.audio().load());
}

// A factory whose time manager reads a fake RTC and sets a recorded clock.
class HookedTimeFactory : public controller_test::FakeFactory {
public:
    // The first hook stands in for reading the RTC, in milliseconds with a zero offset, and the
    // second records the seconds instead of touching the system clock. Both return 0 for success.
    // The adapter is built from the manager, so manager_ must stay declared before adapter_.
    HookedTimeFactory()
        : manager_(TimeHooks{[](long* msecs, long* offset) {
                                 *msecs = kNewYear2024 * 1000;
                                 *offset = 0;
                                 return 0;
                             },
                             [this](time_t seconds) {
                                 clockSetTo = seconds;
                                 return 0;
                             }}),
          adapter_(manager_) {}

    ITimeManager* GetTimeManager() override { return &adapter_; }

    // Empty means that the clock was never set, which no time value could express.
    std::optional<time_t> clockSetTo;

private:
    CTimeManager manager_;
    TimeManagerAdapter adapter_;
};

// A controller whose time manager is the hooked factory's, with a time file.
class ControllerTime : public ::testing::Test {
protected:
    // The body runs after the members below are built, so the probe is usable here. The directory
    // is made before the time manager is initialised.
    ControllerTime() {
        std::filesystem::create_directories(root.at("/data/time"));
        probe.initTimeManager();
    }

    testkit::SysRoot root;
    // The controller takes ownership of this object through the unique_ptr below. The raw pointer
    // only keeps it reachable for the tests and must not be deleted here.
    HookedTimeFactory* const hooked = new HookedTimeFactory;
    HookedTimeFactory& factory = *hooked;
    CKorvanRTK controller{std::unique_ptr<IDeviceFactory>(hooked)};
    ControllerProbe probe{controller};
};

TEST_F(ControllerTime, TheTimeIsValidOnceTheFactorysManagerSetTheClock) {
    ASSERT_EQ(factory.GetTimeManager(), probe.timeManager().load());
    EXPECT_FALSE(controller.IsTimeValid());

    tm utc{};
    utc.tm_year = 124;
    utc.tm_mday = 1;
    utc.tm_sec = 5;
    EXPECT_EQ(0, probe.timeManager().load()->SetTime(&utc));
    EXPECT_TRUE(controller.IsTimeValid());
    // The fields are read as UTC: five seconds past midnight on 1 January gives 1704067205,
    // whatever the local time zone.
    EXPECT_EQ(kNewYear2024 + 5, factory.clockSetTo);
}

// The board's first valid RMC sets the clock through the factory's time
// manager; a fix marked void does not, and once synced later ones leave it.
TEST_F(ControllerTime, TheFirstValidRmcSetsTheClockAndLaterOnesDoNot) {
    // The sentence is a temporary that lives until the end of the full expression. That is long
    // enough, because procNmeaMsg handles the message before it returns.
    const auto rmc = [&](std::string_view body) {
        probe.procNmeaMsg(std::make_shared<CNmeaMsg>(testkit::mcu::Nmea(body).c_str(), 0, DEVT_GNSS));
    };

    // The void sentence carries the same time and date as the valid one after it, 00:00:05 on
    // 010124 (day, month, year), so a missing time cannot be why it is ignored.
    rmc("GNRMC,000005.00,V,,,,,,,010124,,,N");
    EXPECT_FALSE(factory.clockSetTo) << "void fix";
    rmc("GNRMC,000005.00,A,3150.1234,N,11710.5678,E,0.01,0.0,010124,,,A");
    EXPECT_EQ(kNewYear2024 + 5, factory.clockSetTo);
    EXPECT_TRUE(controller.IsTimeValid());
    // Clearing the record makes a second setting visible. The next sentence is 62 seconds later
    // and would store 1704067267 if it were used.
    factory.clockSetTo.reset();
    rmc("GNRMC,000107.00,A,3150.1234,N,11710.5678,E,0.01,0.0,010124,,,A");
    EXPECT_FALSE(factory.clockSetTo) << "already synced";
}

}  // namespace
