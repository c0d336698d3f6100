// The radio set-ups with the real Satel driver against its simulated modem
// on a pseudo-terminal at RADIO_UART, the modem open and close with a
// recording adapter, and a base's paced serial link.

#include <gtest/gtest.h>
#include <termios.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "config/device_info_store.h"
#include "config/rtk_cfg.h"
#include "controller/korvan_rtk.h"
#include "controller_test/configure.h"
#include "controller_test/controller_probe.h"
#include "controller_test/fake_devices.h"
#include "controller_test/mode_fakes.h"
#include "iobase/cmd_msg.h"
#include "iobase/data_msg.h"
#include "iobase/uart.h"
#include "net/modem_adapter.h"
#include "radio/radio_factory.h"
#include "radio/rtk_serial.h"
#include "testkit/output_capture.h"
#include "testkit/pty_pair.h"
#include "testkit/radio_sim.h"
#include "testkit/rtcm3_msm_frame.h"
#include "testkit/temp_dir.h"

using controller_test::Configure;
using Lines = std::vector<std::string>;
using namespace std::chrono_literals;

namespace {

// The radio model number that makes the factory return the Satel driver. The tests also use 1 for
// a second driver, and 0, 6 and -1 for numbers that have none.
constexpr int kSatel = 2;

// Records every switch and data call; its status is the test's.
class RecordingModem : public CModemAdapter {
public:
    // Writes the whole request as one line, so a test can compare complete calls: cfun 1 with a
    // data call, APN cmnet, user usr and password pwd becomes "Switch 1 call [cmnet,usr,pwd] 0".
    // It reports success whatever it is given.
    bool Switch(const ModemInitData& init) override {
        calls.push_back("Switch " + std::to_string(init.cfun) + " " + (init.dataCall ? "call" : "nocall") + " [" +
                        init.apn + "," + init.usr + "," + init.pswd + "] " + std::to_string(init.authType));
        return true;
    }
    bool SetupDataCall(const std::string& apn, const std::string& usr, const std::string& pswd, int auth) override {
        calls.push_back("SetupDataCall [" + apn + "," + usr + "," + pswd + "] " + std::to_string(auth));
        return true;
    }
    bool RequestAllStatus() override {
        calls.push_back("RequestAllStatus");
        return true;
    }
    int GetStat() override { return status; }

    Lines calls;
    int status = -1;
};

// Takes the radio drivers from the real CRadioFactory and the rest from the fakes. Every
// CreateModem() returns the same adapter, so controllers built with the same modem all record into
// one list, and a test clears that list or expects the calls to add up.
class RadioFactory : public controller_test::FakeFactory {
public:
    explicit RadioFactory(std::shared_ptr<RecordingModem> modem) : modem_(std::move(modem)) {}
    CRadio* GetRadio(int model) override { return CRadioFactory::GetRadio(model); }
    std::shared_ptr<CModemAdapter> CreateModem() override { return modem_; }

private:
    std::shared_ptr<RecordingModem> modem_;
};

// Cuts the driver's waits to 1 ms, and the mini drain to 20 ms. A timing not set here keeps the
// default of RadioTimings. A driver needs these after initRadio() has selected it and before a
// set-up runs.
RadioTimings ShortTimings() {
    RadioTimings timings;
    timings.cfgSettle = timings.dataSettle = timings.miniSettle = 1ms;
    timings.miniDrain = 20ms;
    timings.swInit = 1ms;
    timings.escapePause = timings.linkPause = 1ms;
    return timings;
}

// One controller with the Satel driver on a pseudo-terminal. The constructor selects the driver
// but runs no set-up, so each test can change the configuration first and then call initRadioOut()
// or initRadioIn() itself.
class RadioCellularTest : public ::testing::Test {
protected:
    RadioCellularTest() {
        // RADIO_UART's default device, in the sandbox, is the line.
        std::filesystem::create_directories(root.path() / "dev");
        // The link lets the configured path /dev/ttyHS5 lead to the pseudo-terminal inside the
        // sandbox root. It must exist before a set-up opens the port.
        std::filesystem::create_symlink(line.slavePath(), root.path() / "dev/ttyHS5");
        probe.rtkCfg() = CRtkCfg::GetInstance();
        probe.InitThreadNameMap();
        // Messages for these two destinations are read back later: Cells() looks at the Wi-Fi
        // queue and the rover test at the radio queue.
        probe.keepMessagesFor(DEVT_WIFI);
        probe.keepMessagesFor(DEVT_RADIO);
        // The module number has to be set before initRadio(), which chooses the driver by it and
        // afterwards keeps the one it has.
        probe.radioModule() = kSatel;
        probe.initRadio();
        if (CRadio* radio = probe.radio()) {
            radio->SetTimings(ShortTimings());
        }
    }
    // The factory returns the same driver object for the same model, so the driver outlives this
    // controller. It is stopped and its port detached here, while the members are still alive;
    // otherwise the next test would get a driver tied to a line that is gone. The pointer is read
    // before cleanupRadio(), so detaching does not depend on what that leaves in the controller.
    ~RadioCellularTest() override {
        if (CRadio* radio = probe.radio()) {
            probe.cleanupRadio();
            radio->SetDataIo(nullptr);
        }
    }

    // What the modem received, one command per write.
    Lines Sent() {
        // The simulator gets 50 ms to take in what the driver wrote. An empty result therefore
        // means that nothing arrived within that time.
        std::this_thread::sleep_for(50ms);
        return sim.Commands();
    }
    // Each queued message as "command/sub id", the form kCellOpen and kCellClose are built in.
    Lines Cells() { return probe.queuedMessageCommands(DEVT_WIFI); }
    // Returns a termios constant, not a bit rate: compare it with B38400, not with 38400.
    speed_t LineSpeed() const {
        const termios settings = line.SlaveSettings();
        return cfgetospeed(&settings);
    }

    // The order of these members matters, as they are built from top to bottom and destroyed in
    // reverse. The simulator needs the line, the controller's factory needs the modem, and the
    // probe needs the controller.
    testkit::SysRoot root;
    testkit::PtyPair line;
    testkit::SatelSim sim{line};
    std::shared_ptr<RecordingModem> modem = std::make_shared<RecordingModem>();
    CKorvanRTK controller{std::make_unique<RadioFactory>(modem)};
    ControllerProbe probe{controller};
};

const std::string kCellOpen = std::to_string(CMD_CELL) + "/" + std::to_string(CELL_CMD_OPEN);
const std::string kCellClose = std::to_string(CMD_CELL) + "/" + std::to_string(CELL_CMD_CLOSE);

// Asking the factory again gives the very driver the controller holds. Changing the module number
// to 1 afterwards has no effect on a controller that already has a driver.
TEST_F(RadioCellularTest, TheDriverComesFromTheFactoryForFittedModulesOnly) {
    EXPECT_EQ(CRadioFactory::GetRadio(kSatel), probe.radio().load());
    CRadio* first = probe.radio();
    probe.radioModule() = 1;
    probe.initRadio();
    EXPECT_EQ(first, probe.radio().load()) << "an existing driver is kept";

    // A new controller is needed here, since the fixture's would keep its driver whatever the
    // module number. Not finding a driver leaves the pointer null, so the same controller can
    // serve all three numbers.
    CKorvanRTK other{std::make_unique<RadioFactory>(modem)};
    ControllerProbe otherProbe{other};
    for (const int module : {0, 6, -1}) {
        otherProbe.radioModule() = module;
        otherProbe.initRadio();
        EXPECT_EQ(nullptr, otherProbe.radio().load()) << module;
    }
}

// Channel 255 selects the free frequency: 461.125 goes out with five decimals as 461.12500, for
// transmission alone. Power setting 2 becomes 1000 and protocol 10 becomes 20 on the modem.
// CALLSIGN_ON is 30, but with no text to send the call sign is switched off with SL@C=0.
TEST_F(RadioCellularTest, TheBaseSetUpTunesTheFreeFrequencyAndDropsACallSignWithoutText) {
    Configure({{"RADIO_BCHAN", "255"},
               {"RADIO_BFREQ", "461.125"},
               {"RADIO_BPOWER", "2"},
               {"RADIO_BPROT", "10"},
               {"CALLSIGN_ON", "30"},
               {"CALLSIGN_ID", ""}});
    testkit::OutputCapture output(STDOUT_FILENO);
    EXPECT_EQ(0, probe.initRadioOut());
    EXPECT_EQ((Lines{"SL%V?", "SL@P=1000\r\n", "SL@S=20\r\n", "SL&FT=461.12500\r\n", "SL@C=0\r\n"}), Sent())
        << "revision, power, protocol, the transmit frequency, the call sign off";
    EXPECT_EQ(B38400, LineSpeed());
    EXPECT_NE(std::string::npos, output.Take().find("Radio initialized as tx with uart port: /dev/ttyHS5."));
}

// A channel number, here 0, tunes both directions to 457.55000, where the free frequency sets the
// transmit side alone. That makes six commands instead of five. The call sign command carries the
// 30 from CALLSIGN_ON and the text.
TEST_F(RadioCellularTest, TheBaseSetUpTunesAChannelAndSendsACallSign) {
    Configure({{"RADIO_BCHAN", "0"}, {"RADIO_BPOWER", "1"}, {"CALLSIGN_ON", "30"}, {"CALLSIGN_ID", "DL1ABC"}});
    EXPECT_EQ(0, probe.initRadioOut());
    const Lines sent = Sent();
    // The count is asserted because the checks below index into the list.
    ASSERT_EQ(6U, sent.size()) << ::testing::PrintToString(sent);
    EXPECT_EQ("SL&FT=457.55000\r\n", sent[3]);
    EXPECT_EQ("SL&FR=457.55000\r\n", sent[4]);
    EXPECT_EQ("SL@C=1,30,DL1ABC\r\n", sent[5]);
}

// RADIO_BPROT's default 0 is no Satel protocol id: the modem gets its
// code 0, the Satel protocol at 9600 bit/s, and the base sends at that rate.
TEST_F(RadioCellularTest, TheBaseSetUpOnTheDefaultProtocolSendsAtTheSatelRate) {
    EXPECT_EQ(0, probe.initRadioOut());
    // The protocol is the third command, after the revision query and the power.
    EXPECT_EQ("SL@S=0\r\n", Sent().at(2));
    EXPECT_EQ(816, probe.radio().load()->MaxSpeed());
    EXPECT_TRUE(probe.radio().load()->dataTimerDisarmed()) << "the paced send timer runs";
}

// A modem that refuses the air rate leaves the paced output no budget: such
// a transmitter would only fill its queue, so the set-up fails instead.
TEST_F(RadioCellularTest, ABaseWhoseModemRefusesTheAirRateIsNotStarted) {
    sim.AnswerAlways("ERROR\r\n");
    // The fixture's controller already holds the Satel driver and would keep it, so module 1 needs
    // a controller of its own. That one starts without configuration or short timings, and both
    // are set here before the set-up.
    CKorvanRTK harxon{std::make_unique<RadioFactory>(modem)};
    ControllerProbe harxonProbe{harxon};
    harxonProbe.rtkCfg() = CRtkCfg::GetInstance();
    harxonProbe.radioModule() = 1;
    harxonProbe.initRadio();
    CRadio* radio = harxonProbe.radio();
    ASSERT_NE(nullptr, radio);
    radio->SetTimings(ShortTimings());
    testkit::OutputCapture output(STDOUT_FILENO);
    EXPECT_EQ(-1, harxonProbe.initRadioOut());
    EXPECT_EQ(0, radio->MaxSpeed());
    EXPECT_FALSE(radio->dataTimerDisarmed()) << "no paced send timer";
    const std::string log = output.Take();
    EXPECT_NE(std::string::npos, log.find("Radio has no air rate, transmitter not started.")) << log;
    EXPECT_EQ(std::string::npos, log.find("Radio initialized as tx")) << log;
    // The fixture's destructor detaches its own driver and knows nothing of this one. It has to be
    // released here, before the pseudo-terminal goes.
    harxonProbe.cleanupRadio();
    radio->SetDataIo(nullptr);
}

// The receiving side sends no power and no call sign: after the revision query come the protocol
// and the receive frequency. Channel 255 again selects the free frequency, 433.125 written as
// 433.12500.
TEST_F(RadioCellularTest, TheRoverSetUpListensOnItsFrequencyAndHandsCorrectionsOn) {
    Configure({{"RADIO_RCHAN", "255"}, {"RADIO_RFREQ", "433.125"}, {"RADIO_RPROT", "10"}});
    EXPECT_EQ(0, probe.initRadioIn());
    EXPECT_EQ((Lines{"SL%V?", "SL@S=20\r\n", "SL&FR=433.12500\r\n"}), Sent());
    // Written at the modem's end of the line, the frame reaches the driver as if it had come over
    // the air. It arrives asynchronously, so the loop polls for up to 5 s, and the assertion after
    // it reports a frame that never came.
    line.Write(testkit::Rtcm3MsmFrame(1077, 100.0, 60));
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (probe.msgQueueItems(DEVT_RADIO).empty() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(10ms);
    }
    ASSERT_EQ(1U, probe.msgQueueItems(DEVT_RADIO).size()) << "the frame reaches the controller as a radio message";
}

// The configuration says 115200 and the device information 38400. The set-up opens the line at
// 38400 and also writes that value back, so the stored text and the cached number are both
// checked.
TEST_F(RadioCellularTest, TheRadioModulesOwnBaudReplacesRadioBaud) {
    Configure({{"RADIO_BAUD", "115200"}});
    probe.deviceInfo().store(std::make_shared<CDeviceInfoStore>());  // a blank block: 38400
    ASSERT_EQ(38400, probe.deviceInfo().load()->RadioSBaud());
    EXPECT_EQ(0, probe.initRadioIn());
    EXPECT_EQ(B38400, LineSpeed());
    CRtkCfg* cfg = CRtkCfg::GetInstance();
    EXPECT_EQ("38400", cfg->GetCfg("RADIO_BAUD"));
    EXPECT_EQ(38400, cfg->RADIO_BAUD.load());
}

// Two refusals that differ in the log: an empty port is reported as a failure, while a controller
// without a driver returns -1 silently.
TEST_F(RadioCellularTest, NoPortOrNoDriverRefusesTheSetUps) {
    // The store reads an empty value as absent: only the cache can be empty.
    CRtkCfg::GetInstance()->RADIO_UART.Set("");
    testkit::OutputCapture output(STDOUT_FILENO);
    EXPECT_EQ(-1, probe.initRadioOut());
    EXPECT_EQ(-1, probe.initRadioIn());
    EXPECT_NE(std::string::npos, output.Take().find("Radio Initialize Failed"));
    EXPECT_TRUE(Sent().empty());

    // The configuration is a single shared instance, so the port is put back. The controller below
    // never runs initRadio() and thus has no driver, which leaves the missing driver as the reason
    // for its refusal.
    CRtkCfg::GetInstance()->RADIO_UART.Set("/dev/ttyHS5");
    CKorvanRTK noRadio{std::make_unique<controller_test::FakeFactory>()};
    ControllerProbe noRadioProbe{noRadio};
    noRadioProbe.rtkCfg() = CRtkCfg::GetInstance();
    EXPECT_EQ(-1, noRadioProbe.initRadioOut());
    EXPECT_EQ(-1, noRadioProbe.initRadioIn());
    // The first Take() already removed the earlier failure text, so this one sees the output since
    // then.
    EXPECT_EQ(std::string::npos, output.Take().find("Radio Initialize Failed")) << "silent";
}

// A port refused at open, a device another channel has or a file that is
// no terminal, fails the set-ups in the log; nothing reaches the device.
TEST_F(RadioCellularTest, APortRefusedAtOpenFailsTheSetUps) {
    // Holds the same device under another channel's name. The refusal names that holder, which is
    // how the log check below tells it from the refusal of the plain file.
    CUart board((root.path() / "dev/ttyHS5").string());
    board.SetName("COM2");
    ASSERT_EQ(0, board.Open());
    testkit::OutputCapture output(STDOUT_FILENO);
    EXPECT_EQ(-1, probe.initRadioOut());
    EXPECT_EQ(-1, probe.initRadioIn());
    // The first holder is released before the second half, which points the port at an ordinary
    // file. Two set-ups for each of the two ports give two refusals of each kind and four failure
    // lines.
    board.Close();
    testkit::WriteFile(root.path() / "dev/ttyHS9", "");
    CRtkCfg::GetInstance()->RADIO_UART.Set("/dev/ttyHS9");
    EXPECT_EQ(-1, probe.initRadioOut());
    EXPECT_EQ(-1, probe.initRadioIn());
    const std::string log = output.Take();
    EXPECT_EQ(2U, testkit::CountOf(log, "refused: the device is open on COM2")) << log;
    EXPECT_EQ(2U, testkit::CountOf(log, "ttyHS9 refused: not a terminal.")) << log;
    EXPECT_EQ(4U, testkit::CountOf(log, "Radio Initialize Failed")) << log;
    EXPECT_EQ(std::string::npos, log.find("Radio initialized")) << log;
    EXPECT_TRUE(Sent().empty());
    CRtkCfg::GetInstance()->RADIO_UART.Set("/dev/ttyHS5");
}

// The start calls no modem function itself but posts a cellular command to the Wi-Fi worker's
// queue: 1 posts an open, 0 a close, and 2 nothing. Each value gets a new controller, so its queue
// holds that case's message alone.
TEST_F(RadioCellularTest, ModemOnDecidesWhatTheStartPosts) {
    const std::pair<const char*, Lines> cases[] = {{"1", {kCellOpen}}, {"0", {kCellClose}}, {"2", {}}};
    for (const auto& [modemOn, posted] : cases) {
        Configure({{"MODEM_ON", modemOn}});
        CKorvanRTK fresh{std::make_unique<RadioFactory>(modem)};
        ControllerProbe freshProbe{fresh};
        freshProbe.rtkCfg() = CRtkCfg::GetInstance();
        freshProbe.InitThreadNameMap();
        freshProbe.keepMessagesFor(DEVT_WIFI);
        EXPECT_EQ(0, freshProbe.initModem());
        EXPECT_EQ(modem, freshProbe.modem().load());
        EXPECT_EQ(posted, freshProbe.queuedMessageCommands(DEVT_WIFI)) << "MODEM_ON " << modemOn;
    }
}

// A data call is requested when there is an APN or when changed settings are pending. With an
// empty APN the flag alone decides: false gives "nocall", true gives "call". The open clears the
// flag, and it creates the adapter itself, as initModem() has not run here.
TEST_F(RadioCellularTest, TheOpenAsksForADataCallOnlyWithAnApnOrPendingSettings) {
    struct Case {
        const char* apn;
        bool pending;
        std::string call;
    };
    const Case cases[] = {
        {"cmnet", false, "Switch 1 call [cmnet,usr,pwd] 0"},
        {"", false, "Switch 1 nocall [,usr,pwd] 0"},
        {"", true, "Switch 1 call [,usr,pwd] 0"},
    };
    for (const Case& c : cases) {
        // MODEM_ON starts at 0 in each case, so the 1 found afterwards was written by the open.
        Configure({{"CELL_USR", "usr"}, {"CELL_PWD", "pwd"}, {"MODEM_ON", "0"}});
        CRtkCfg* cfg = CRtkCfg::GetInstance();
        // An empty APN is removed rather than stored, since the store reads an empty value as
        // absent.
        c.apn[0] == '\0' ? cfg->RemoveCfg("CELL_APN") : cfg->PutCfg("CELL_APN", std::string(c.apn));
        modem->calls.clear();
        probe.modemCfgPending() = c.pending;
        probe.openModem();
        EXPECT_EQ((Lines{c.call}), modem->calls) << c.apn << " " << c.pending;
        EXPECT_FALSE(probe.modemCfgPending());
        EXPECT_EQ(1, cfg->MODEM_ON.load()) << "the open is kept";
    }
}

// A close without an adapter does nothing and creates none. After initModem() it sends cfun 0 with
// empty credentials and leaves MODEM_ON at 1, unlike an open, which writes the setting. The one
// queued message is the open that initModem() posted; the close adds none.
TEST_F(RadioCellularTest, TheCloseSwitchesTheRadioOffAndKeepsModemOn) {
    Configure({{"MODEM_ON", "1"}});
    probe.closeModem();
    EXPECT_TRUE(modem->calls.empty()) << "no adapter yet";
    probe.initModem();
    probe.closeModem();
    EXPECT_EQ((Lines{"Switch 0 nocall [,,] 0"}), modem->calls);
    EXPECT_EQ(1, CRtkCfg::GetInstance()->MODEM_ON.load());
    EXPECT_EQ((Lines{kCellOpen}), Cells());
}

// Five commands give three modem calls. The first status finds no adapter, the open creates it,
// the second status is passed on, and the close switches it off. The unknown sub id 7 also returns
// 0 but reaches no modem function.
TEST_F(RadioCellularTest, CellularCommandsOpenRefreshAndCloseTheModem) {
    Configure({{"CELL_APN", "cmnet"}, {"MODEM_ON", "0"}});
    testkit::OutputCapture output(STDOUT_FILENO);
    for (const int sub :
         std::initializer_list<int>{CELL_CMD_STATUS, CELL_CMD_OPEN, CELL_CMD_STATUS, CELL_CMD_CLOSE, 7}) {
        Cmd_t command{CMD_CELL, sub, 0, 0, nullptr};
        EXPECT_EQ(0, probe.procCommand(&command, 0)) << sub;
    }
    EXPECT_EQ((Lines{"Switch 1 call [cmnet,,] 0", "RequestAllStatus", "Switch 0 nocall [,,] 0"}), modem->calls)
        << "no adapter for the first status";
    const std::string log = output.Take();
    EXPECT_LT(log.find("open modem..."), log.find("close modem...")) << log;
}

// The sub ids run in this order on one driver, so the stop has an open port to close. The driver
// itself stays with the controller. The unknown sub id 9 is logged and returns 0.
TEST_F(RadioCellularTest, RadioCommandsRunTheSetUpsAndStops) {
    testkit::OutputCapture output(STDOUT_FILENO);
    for (const int sub : std::initializer_list<int>{RADIO_CMD_INIT, RADIO_CMD_INIT_IN, RADIO_CMD_STOP, 9}) {
        Cmd_t command{CMD_RADIO, sub, 0, 0, nullptr};
        EXPECT_EQ(0, probe.procCommand(&command, 0)) << sub;
    }
    EXPECT_FALSE(probe.radio().load()->IsOpen()) << "stopped";
    EXPECT_FALSE(Sent().empty()) << "set up as receiver";
    const std::string log = output.Take();
    EXPECT_NE(std::string::npos, log.find("Radio command: 9")) << log;
    EXPECT_NE(std::string::npos, log.find("Radio initialized as rx with uart port")) << log;
}

// ---- Field-book link events ----

// A field-book link event through the dispatcher; no payload when null.
void LinkEvent(ControllerProbe& probe, int sub, const std::array<int32_t, 3>* event) {
    // The command's payload is a pointer to non-const bytes, so it points at this copy and not at
    // the caller's table. The copy lives until the end of this function, which is long enough
    // because procCommand() runs the command before it returns.
    std::array<int32_t, 3> copy = event != nullptr ? *event : std::array<int32_t, 3>{};
    Cmd_t command{CMD_BT, sub, 0, event != nullptr ? static_cast<int>(sizeof copy) : 0,
                  event != nullptr ? reinterpret_cast<char*>(copy.data()) : nullptr};
    EXPECT_EQ(0, probe.procCommand(&command, 0));
}

// A network connection may be anyone's: it is announced when it logs in,
// and only the end of one that did log in has a prompt.
TEST_F(RadioCellularTest, LinkEventsPromptAndKeepTheWifiLossTime) {
    probe.keepMessagesFor(DEVT_AUDIO);
    struct Case {
        const char* what;
        int sub;
        std::optional<std::array<int32_t, 3>> event;
        int64_t before;
        bool lossSet;  // the time is now, else `after`
        int64_t after;
        bool prompted;
    };
    // In a disconnect the three numbers are the server, the connection id and the reason for the
    // close. The 77 is a mark: where it is still there afterwards, the event left the loss time
    // alone. A Wi-Fi client closed by its peer clears it to 0, and a read failure sets it to the
    // current time.
    const Case cases[] = {
        {"Wi-Fi client closed by the peer", BT_CMD_DISCONNECTED, std::array<int32_t, 3>{1, 0x5001, 1}, 77, false, 0,
         true},
        {"Wi-Fi client read failure", BT_CMD_DISCONNECTED, std::array<int32_t, 3>{1, 0x5001, 3}, 0, true, 0, true},
        {"Wi-Fi client closed for room, not logged in", BT_CMD_DISCONNECTED, std::array<int32_t, 3>{1, 0x5001, 5}, 77,
         false, 77, false},
        {"Wi-Fi session replaced by its field book", BT_CMD_DISCONNECTED, std::array<int32_t, 3>{1, 0x5001, 6}, 0,
         false, 0, true},
        {"Bluetooth client: prompt only", BT_CMD_DISCONNECTED, std::array<int32_t, 3>{0, 0x1001, 3}, 77, false, 77,
         true},
        {"serial client without payload", BT_CMD_DISCONNECTED, std::nullopt, 77, false, 77, true},
        {"Wi-Fi client connected: no login yet", BT_CMD_CONNECTED, std::array<int32_t, 3>{0x5000, 0x5002, 0}, 77, false,
         77, false},
        {"Bluetooth client connected: no login yet", BT_CMD_CONNECTED, std::array<int32_t, 3>{0x1000, 0x1002, 0}, 77,
         false, 77, false},
        {"serial client created", BT_CMD_CONNECTED, std::nullopt, 77, false, 77, true},
    };
    for (const Case& c : cases) {
        probe.linkLostTime() = c.before;
        // The audio queue is never emptied between cases, so each one compares with the length
        // before its own event.
        const size_t prompts = probe.msgQueueItems(DEVT_AUDIO).size();
        LinkEvent(probe, c.sub, c.event ? &*c.event : nullptr);
        if (c.lossSet) {
            // The loss time is taken from the clock while the command runs, hence the tolerance of
            // 5 s.
            EXPECT_NEAR(static_cast<double>(std::time(nullptr)), static_cast<double>(probe.linkLostTime()), 5.0)
                << c.what;
        } else {
            EXPECT_EQ(c.after, probe.linkLostTime().load()) << c.what;
        }
        const auto queued = probe.msgQueueItems(DEVT_AUDIO);
        // This must stop the test on a mismatch, because the prompt is then read from the back of
        // the queue.
        ASSERT_EQ(prompts + (c.prompted ? 1 : 0), queued.size()) << c.what;
        if (c.prompted) {
            const int expected = c.sub == BT_CMD_CONNECTED ? AUDIO_PROMPT_BTCONN : AUDIO_PROMPT_BTDISCONN;
            EXPECT_EQ(expected, std::dynamic_pointer_cast<CCmdMsg>(queued.back())->SubId()) << c.what;
        }
    }
}

// A base on the paced serial link (4) sends the board's corrections through
// the paced output's steps, once: not again by the plain serial output.
TEST(PacedSerialBaseLink, TheBoardsCorrectionsLeaveTheLineOnceOnTheOutputsSteps) {
    // The controller is declared before the board and the line, so it outlives both. That is why
    // its pointers to the serial link and the board are cleared at the end.
    CKorvanRTK controller{std::make_unique<controller_test::FakeFactory>()};
    ControllerProbe probe{controller};
    controller_test::RecordingBoard board{std::make_shared<controller_test::Journal>()};
    probe.gnss().store(board.board());
    testkit::PtyPair serialLine;
    auto serial = std::make_shared<CRtkSerial>();
    serial->SetDataIo(new CUart(serialLine.slavePath()));
    serial->Reset();
    // The speed is set before StartTransmit(), which starts the paced output on the attached port.
    serial->SetSpeed(115200);
    ASSERT_EQ(0, serial->StartTransmit());
    probe.rtkSerial().store(serial);
    probe.workMode() = WORK_MODE_BASE;
    probe.baseLink() = 4;
    // The plain serial output is switched on for corrections as well. With base link 4 active the
    // same bytes could therefore leave twice, which is what this test rules out.
    probe.outSerial() = 1;
    probe.outMask() = LOGOUT_DIFF;

    std::string rtcm;
    // Five epochs with one GPS, one GLONASS and one BeiDou message each make 15 frames, the number
    // expected in diffCount() below.
    for (int epoch = 0; epoch < 5; ++epoch) {
        for (const int number : {1074, 1084, 1124}) {
            const std::string frame = testkit::Rtcm3MsmFrame(number, 100.0 + epoch, 90);
            rtcm += frame;
            probe.procDiffData(std::make_shared<CDataMsg>(frame.data(), static_cast<int>(frame.size()), DATA_TYPE_RTCM3,
                                                          0, DEVT_GNSS));
        }
    }
    EXPECT_TRUE(serialLine.Read(rtcm.size()) == rtcm) << "paced onto the line byte for byte";
    // After the exact number of bytes, 300 ms without another one shows that no second copy
    // follows.
    EXPECT_EQ("", serialLine.Read(1, 300ms)) << "once";
    EXPECT_EQ(15, probe.diffCount().load());
    // With the controller's reference gone, the local pointer is left to release the link, and
    // being declared after the line it goes first.
    probe.rtkSerial().store(nullptr);
    probe.gnss().store(nullptr);
}

}  // namespace
