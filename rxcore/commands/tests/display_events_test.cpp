// The front-panel menu's setting events and status queries, called as the
// menu calls them, with fake radio, modem, board and link objects in the
// controller's slots.

#include <unistd.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "command_fixture.h"
#include "controller/panel_adapters.h"
#include "controller_test/configure.h"
#include "controller_test/mode_fakes.h"
#include "net/modem_adapter.h"
#include "panelui/display.h"
#include "panelui/frame_buffer.h"
#include "panelui/main_ui.h"
#include "radio/radio.h"
#include "testkit/output_capture.h"
#include "testkit/panel_fonts.h"

namespace {

using commands_test::CommandTest;
using commands_test::Lines;
using controller_test::Configure;
using testkit::OutputCapture;

// A radio that takes only the listed air bauds and records each baud it
// was asked about; its channels lie at 400 + channel MHz within 410..470.
class BaudRadio : public CRadio {
public:
    bool IsOpen() override { return open; }
    int GetRxTx() override { return role; }
    double MinFreq() override { return 410.0; }
    double MaxFreq() override { return 470.0; }
    // Channel 20 gives 420 MHz, inside the range. Channel 5 gives 405 MHz, below MinFreq, which
    // the frequency query test uses for its out-of-range case.
    double GetFreqByChan(int channel) override { return 400.0 + channel; }
    // The baud is recorded before it is judged, so refused bauds appear in asked too and a test
    // can check the order of the whole search. The protocol argument plays no part in the answer.
    bool CheckProtBaud(int, int baud) override {
        asked.push_back(baud);
        return accepted.contains(baud);
    }

    bool open = true;
    int role = 1;  // receive
    // Empty unless a test fills it, and then no baud is accepted.
    std::set<int> accepted;
    std::vector<int> asked;
};

// A modem with a state fixed at construction that keeps a copy of each PIN it is given. Its SIM
// state is not overridden, so a query for it gets the answer of CModemAdapter itself.
class PinModem : public CModemAdapter {
public:
    explicit PinModem(int status) : status_(status) {}
    int GetStat() override { return status_; }
    int SetSIMPin(std::string& pin) override {
        pins.push_back(pin);
        return 0;
    }
    std::vector<std::string> pins;

private:
    const int status_;
};

// Counts the serial outputs the controller asks for.
class SerialCountingFactory : public controller_test::FakeFactory {
public:
    // Only a reference is kept: the counter belongs to the fixture, which can still read and reset
    // it after the factory has been handed over.
    explicit SerialCountingFactory(std::atomic<int>& created) : created_(created) {}
    std::shared_ptr<CRtkSerial> CreateRtkSerial() override {
        // The request is counted and answered with null, so a test that needs a serial object in
        // the controller's slot has to put one there itself.
        ++created_;
        return nullptr;
    }

private:
    std::atomic<int>& created_;
};

// Builds the real menu over a memory framebuffer of the panel's size.
class MemoryPanelFactory : public controller_test::FakeFactory {
public:
    explicit MemoryPanelFactory(std::shared_ptr<MemoryFrameBuffer> framebuffer)
        : framebuffer_(std::move(framebuffer)) {}
    std::shared_ptr<IMainUI> CreateMainUI(int language, int model) override {
        // The inner function captures its own copy of the shared pointer, so the framebuffer stays
        // alive for it regardless of the factory. A display made by it draws on the same memory
        // the test reads.
        return std::make_shared<MainUIAdapter>(std::make_unique<CMainUI>(
            language, model, [fb = framebuffer_] { return std::make_unique<CDisplay>(0, fb); }));
    }

private:
    const std::shared_ptr<MemoryFrameBuffer> framebuffer_;
};

// Fixture that calls the controller's procUICmd directly, as the menu does. Event sends an id
// without a buffer. Query sends a prefilled buffer and returns it, and TextQuery and IntQuery read
// an answer from it, so a query that writes nothing can be told from one that answers.
class DisplayEventsTest : public CommandTest {
protected:
    // CommandTest is constructed before serialsCreated, so the factory's constructor may only bind
    // the reference. Counting has to wait until the fixture is complete.
    DisplayEventsTest() : CommandTest(std::make_unique<SerialCountingFactory>(serialsCreated)) {}

    int Event(int id) { return probe.procUICmd(id, nullptr, 0); }
    // A query into a buffer of `size` bytes filled with 0x5A first.
    std::vector<char> Query(int id, size_t size, int32_t input = 0x5A5A5A5A) {
        std::vector<char> buffer(size, 0x5A);
        // Some queries read an argument from the start of the buffer and write their answer over
        // it. The default input equals the fill pattern, so it leaves the buffer as it was; a
        // buffer under four bytes has no room for an argument and gets none.
        if (size >= sizeof input) {
            std::memcpy(buffer.data(), &input, sizeof input);
        }
        probe.procUICmd(id, buffer.data(), static_cast<int>(size));
        return buffer;
    }
    std::string TextQuery(int id, size_t size = 32) {
        const std::vector<char> buffer = Query(id, size);
        // The fill pattern holds no zero byte, so finding no terminator within size means no text
        // was written. The check also keeps the string constructor from reading past the end of
        // the buffer.
        return std::memchr(buffer.data(), '\0', size) != nullptr ? std::string(buffer.data()) : "<untouched>";
    }
    int32_t IntQuery(int id, int32_t input = 0x5A5A5A5A) {
        // The buffer has eight bytes, more than an integer answer needs, and only the first four
        // are looked at. An unanswered query therefore returns the input it was given.
        const std::vector<char> buffer = Query(id, 8, input);
        int32_t value = 0;
        std::memcpy(&value, buffer.data(), sizeof value);
        return value;
    }
    std::string ConfigFile() { return testkit::ReadFile(root.at("/data/misc/korvan/rtk.conf")); }

    std::atomic<int> serialsCreated{0};
    // Four bytes of 0x5A give the same integer in either byte order, so this matches the fill that
    // Query uses.
    static constexpr int32_t kUntouched = 0x5A5A5A5A;
};

TEST_F(DisplayEventsTest, SimPinGoesToAModemThatIsUp) {
    Configure({{"SIM_PIN", "4711"}});
    for (const int status : {2, -1}) {
        SCOPED_TRACE(status);
        // A new modem for each state starts with no recorded PINs, so the second round cannot see
        // the PIN from the first.
        const auto modem = std::make_shared<PinModem>(status);
        probe.modem().store(modem);
        EXPECT_EQ(0, Event(UI_EVENT_SIM_PIN));
        // With state 2 the PIN arrives once; with -1 nothing is sent. The event returns 0 either
        // way, so the recorded PINs are what tells the cases apart.
        EXPECT_EQ(status >= 0 ? std::vector<std::string>{"4711"} : std::vector<std::string>{}, modem->pins);
    }
}

TEST_F(DisplayEventsTest, VoiceFollowsTheSettingOnlyWithVoiceHardware) {
    Configure({{"VOICE_ON", "1"}});
    struct Case {
        int hasVoice;
        int voiceOn;
        const char* log;
    };
    for (const Case& c : {Case{0, 0, "Voice Unsupported"}, Case{1, 1, "Voice ON"}}) {
        probe.hasVoice() = c.hasVoice;
        // The flag starts at the opposite of the expected value, so the event has to change it in
        // both cases. The setting stays on throughout, and without voice hardware the flag must
        // still go from 1 to 0.
        probe.voiceOn() = 1 - c.voiceOn;
        OutputCapture console(STDOUT_FILENO);
        Event(UI_EVENT_VOICE);
        EXPECT_NE(std::string::npos, console.Take().find(c.log)) << c.log;
        EXPECT_EQ(c.voiceOn, probe.voiceOn());
    }
}

TEST_F(DisplayEventsTest, AddressListsTakeNewEntriesOnly) {
    struct Case {
        const char* name;
        int event;
        const char* addressKey;
        const char* portKey;
        const char* listKey;
        std::string address;
        std::string list;
        std::string expected;
    };
    const Case cases[] = {
        {"PartOfALongerEntry", UI_EVENT_ADD_TCP_BASE, "TEMP_TCPBADDR", "TEMP_TCPBPORT", "TCP_BLIST", "10.0.0.1",
         "10.0.0.1:2101", "10.0.0.1:2101"},
        {"NewEntryJoined", UI_EVENT_ADD_TCP_ROVER, "TEMP_TCPRADDR", "TEMP_TCPRPORT", "TCP_RLIST", "10.0.0.2",
         "10.0.0.1:2101", "10.0.0.1:2101;10.0.0.2:21"},
        {"NewBaseCaster", UI_EVENT_ADD_KVNNET_BASE, "TEMP_KVNBADDR", "TEMP_KVNBPORT", "KVNNET_BLIST", "caster.example",
         "caster.example:2201", "caster.example:2201;caster.example:21"},
        {"NewRoverCaster", UI_EVENT_ADD_KVNNET_ROVER, "TEMP_KVNRADDR", "TEMP_KVNRPORT", "KVNNET_RLIST",
         "caster.example", "a:1", "a:1;caster.example:21"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Configure({{c.addressKey, c.address}, {c.portKey, "21"}, {c.listKey, c.list}});
        Event(c.event);
        EXPECT_EQ(c.expected, probe.rtkCfg()->GetCfg(c.listKey));
        // What the store holds is on disk: a reload finds it.
        EXPECT_NE(std::string::npos, ConfigFile().find(std::string(c.listKey) + "=" + c.expected));
    }
}

TEST_F(DisplayEventsTest, AnEmptyListTakesTheEntry) {
    Configure({{"TEMP_TCPBADDR", "10.0.0.3"}, {"TEMP_TCPBPORT", "21"}});
    probe.rtkCfg()->Put_TCP_BLIST("");
    Event(UI_EVENT_ADD_TCP_BASE);
    // The first entry stands alone, with no semicolon in front of it.
    EXPECT_EQ("10.0.0.3:21", probe.rtkCfg()->GetCfg("TCP_BLIST"));
    EXPECT_NE(std::string::npos, ConfigFile().find("TCP_BLIST=10.0.0.3:21"));
}

TEST_F(DisplayEventsTest, AnEmptyAddressAddsNothing) {
    Configure({{"TCP_BLIST", "10.0.0.1:2101"}, {"TEMP_TCPBPORT", "21"}});
    // With the key removed there is no address, while the port is still set. A port on its own
    // must not become an entry.
    probe.rtkCfg()->RemoveCfg("TEMP_TCPBADDR");
    OutputCapture console(STDOUT_FILENO);
    Event(UI_EVENT_ADD_TCP_BASE);
    // The missing log line shows that the event stopped before the point where it announces an
    // addition, and the list below is unchanged.
    EXPECT_EQ(std::string::npos, console.Take().find("Add TCP Base address"));
    EXPECT_EQ("10.0.0.1:2101", probe.rtkCfg()->GetCfg("TCP_BLIST"));
}

TEST_F(DisplayEventsTest, BaudChecksWalkTheCycle) {
    BaudRadio radio;
    probe.radio() = &radio;
    Configure({{"RADIO_BBAUD", "9600"}, {"RADIO_RBAUD", "19200"}});
    // Taken after the configuration is set, so that the comparison below shows whether the event
    // wrote anything.
    const std::string before = ConfigFile();

    Event(UI_EVENT_RADIO_BASE_CHECK1);  // no pair taken: round and back
    // The cycle is 4800, 9600, 14400, 19200 and back to 4800. Starting at 9600, four refusals
    // bring the walk round with each baud asked once. The setting and the file must then stay as
    // they were.
    EXPECT_EQ((std::vector<int>{9600, 14400, 19200, 4800}), radio.asked);
    EXPECT_EQ(9600, probe.rtkCfg()->RADIO_BBAUD);
    EXPECT_EQ(before, ConfigFile());

    radio.accepted = {9600};
    // Cleared so that the second walk is checked on its own.
    radio.asked.clear();
    // The rover event starts from RADIO_RBAUD and stores the first baud the radio takes. The new
    // value has to reach both the cached member and the file.
    Event(UI_EVENT_RADIO_ROVER_CHECK2);  // 19200 wraps to 4800, then 9600
    EXPECT_EQ((std::vector<int>{19200, 4800, 9600}), radio.asked);
    EXPECT_EQ(9600, probe.rtkCfg()->RADIO_RBAUD);
    EXPECT_NE(std::string::npos, ConfigFile().find("RADIO_RBAUD=9600"));
}

TEST_F(DisplayEventsTest, ProtocolBaudPairIsAnsweredInPlace) {
    BaudRadio radio;
    radio.accepted = {14400};
    probe.radio() = &radio;
    struct Case {
        uint32_t baud;
        uint32_t answered;
    };
    // 9600 is refused and the next step of the cycle, 14400, is taken; 14400 itself is kept. 7200
    // is not a step of the cycle, so it comes back unchanged although the radio would take 14400.
    for (const Case c : {Case{7200, 7200}, Case{9600, 14400}, Case{14400, 14400}}) {
        radio.asked.clear();
        // The payload is the protocol followed by the baud, eight bytes in all. The answer
        // replaces only the second value.
        std::array<uint32_t, 2> pair{2, c.baud};
        probe.procUICmd(UI_EVENT_RADIO_PROT_BAUD, reinterpret_cast<char*>(pair.data()), sizeof pair);
        EXPECT_EQ(2U, pair[0]);
        EXPECT_EQ(c.answered, pair[1]) << c.baud;
    }
    // A payload too short for the pair is not read.
    uint32_t protocolOnly = 2;
    radio.asked.clear();
    probe.procUICmd(UI_EVENT_RADIO_PROT_BAUD, reinterpret_cast<char*>(&protocolOnly), sizeof protocolOnly);
    EXPECT_TRUE(radio.asked.empty());
}

TEST_F(DisplayEventsTest, SerialOutputStaysWithTheCorrectionsOnASerialBase) {
    struct Case {
        const char* name;
        int workMode;
        int baseLink;
        bool kept;
    };
    // The serial port belongs to the corrections only when the work mode is base and the base link
    // is 4. The rover row keeps link 4 to show that the link alone does not decide it.
    for (const Case& c : {Case{"SerialBase", WORK_MODE_BASE, 4, true}, Case{"RadioBase", WORK_MODE_BASE, 1, false},
                          Case{"Rover", WORK_MODE_ROVER, 4, false}}) {
        SCOPED_TRACE(c.name);
        probe.workMode() = c.workMode;
        probe.baseLink() = c.baseLink;
        // The counter lives as long as the fixture, so it is reset to count this round only.
        serialsCreated = 0;
        Configure({{"SERIALOUT_ON", "1"}, {"USER_UART", "/dev/ttyS9"}});
        Event(UI_EVENT_SERIAL_OUT);
        // The output flag follows the setting in all three cases. What differs is whether the
        // controller asks the factory for a serial object.
        EXPECT_EQ(1, probe.outSerial());
        EXPECT_EQ(c.kept ? 0 : 1, serialsCreated.load());

        // The factory answers with null, so a serial object is placed here to see what switching
        // off does with it: it must survive on a serial base and be dropped otherwise.
        probe.rtkSerial().store(std::make_shared<controller_test::JournalingRtkSerial>(journal));
        Configure({{"SERIALOUT_ON", "0"}});
        Event(UI_EVENT_SERIAL_OUT);
        EXPECT_EQ(0, probe.outSerial());
        EXPECT_EQ(c.kept, probe.rtkSerial().load() != nullptr);
        // Emptied by hand because the serial base keeps its object, which would otherwise carry
        // over into the next round.
        probe.rtkSerial().store(nullptr);
    }
}

TEST_F(DisplayEventsTest, NmeaOutputSwitchesTheBoardAndReports) {
    controller_test::RecordingBoard board(journal);
    probe.gnss().store(board.board());
    // Serial output is the only one switched on, which shows that one output is enough to turn the
    // board's NMEA on. Once it goes off as well, none is left and the board is switched off.
    Configure({{"SERIALOUT_ON", "1"}, {"BTOUT_ON", "0"}, {"TCPCAST_ON", "0"}, {"TCPPUSH_ON", "0"}});
    Event(UI_EVENT_NMEA_OUT);
    Configure({{"SERIALOUT_ON", "0"}});
    Event(UI_EVENT_NMEA_OUT);
    EXPECT_EQ((Lines{"board SetNmeaOut 1 cfg", "board SetNmeaOut 0"}),
              journal->EntriesStartingWith("board SetNmeaOut"));
    const Lines reports = Waiting(loggedIn);
    ASSERT_EQ(2U, reports.size());
    // Only the start of the first report is compared, since more fields follow the word on. The
    // off report has none and is compared whole.
    EXPECT_EQ(0U, reports[0].rfind("#nmeaout,on,", 0)) << reports[0];
    EXPECT_EQ("#nmeaout,off", reports[1]);
}

TEST_F(DisplayEventsTest, UpgradeEventsPostToTheNetworkWorker) {
    Event(UI_EVENT_UPGRADE_START);
    // The check is a query, but like the start event it is expected to leave a command in the
    // queue.
    Query(UI_QUERY_UPGRADE_CHECK, 4);
    const auto commands = probe.cmdQueueItems();
    // This has to stop the test on a mismatch, because the loop below uses the queue's size to
    // index the two entries of subIds.
    ASSERT_EQ(2U, commands.size());
    const int subIds[] = {NET_CMD_UPGRADE_DOWNLOAD, NET_CMD_UPGRADE_CHECK};
    for (size_t i = 0; i < commands.size(); ++i) {
        EXPECT_EQ(CMD_NET, commands[i]->CmdId());
        EXPECT_EQ(subIds[i], commands[i]->SubId());
        EXPECT_EQ(DEVT_NET, commands[i]->MsgDst());
        EXPECT_EQ(CONNID_HTTP, commands[i]->MsgSrc());
    }
}

TEST_F(DisplayEventsTest, UnknownIdsOnlyLog) {
    OutputCapture console(STDOUT_FILENO);
    EXPECT_EQ(0, Event(2999));
    // The text is matched letter for letter, so it must change together with the log line.
    EXPECT_NE(std::string::npos, console.Take().find("unknwon ui event 2999"));
    EXPECT_TRUE(probe.cmdQueueItems().empty());
}

TEST_F(DisplayEventsTest, RadioQueriesNeedAnOpenRadioInRange) {
    BaudRadio radio;
    probe.radio() = &radio;
    Configure({{"RADIO_RCHAN", "20"},
               {"RADIO_BCHAN", "5"},
               {"RADIO_BPOWER", "3"},
               {"RADIO_RBAUD", "19200"},
               {"RADIO_RPROT", "2"}});
    EXPECT_EQ(1, IntQuery(UI_QUERY_RADIO_OPEN));
    // The radio is receiving, so the rover channel 20 is shown, and 400 + 20 gives 420.0000.
    EXPECT_EQ(20, IntQuery(UI_QUERY_RADIO_CHANNEL));
    EXPECT_EQ("420.0000", TextQuery(UI_QUERY_RADIO_FREQ));
    EXPECT_EQ("2W", TextQuery(UI_QUERY_RADIO_POWER));
    EXPECT_EQ("KORVAN", TextQuery(UI_QUERY_RADIO_PROTOCOL));
    EXPECT_EQ("19200", TextQuery(UI_QUERY_RADIO_AIRBAUD));

    radio.role = 2;  // transmitting: the base channel, 405 MHz, lies below the range
    EXPECT_EQ(5, IntQuery(UI_QUERY_RADIO_CHANNEL));
    EXPECT_EQ("<untouched>", TextQuery(UI_QUERY_RADIO_FREQ));
    // Channel 255 takes the frequency from RADIO_BFREQ instead of the driver, whose formula would
    // give 655 MHz, outside the range.
    Configure({{"RADIO_BCHAN", "255"}, {"RADIO_BFREQ", "455.125"}});
    EXPECT_EQ("455.1250", TextQuery(UI_QUERY_RADIO_FREQ));

    radio.open = false;
    for (const int id : {UI_QUERY_RADIO_OPEN, UI_QUERY_RADIO_CHANNEL, UI_QUERY_RADIO_FREQ, UI_QUERY_RADIO_POWER,
                         UI_QUERY_RADIO_PROTOCOL, UI_QUERY_RADIO_AIRBAUD}) {
        // The text queries can be checked as integers here too, because a text answer would
        // overwrite the first four bytes.
        EXPECT_EQ(kUntouched, IntQuery(id)) << id;
    }
}

// The panel's memory, made before the controller whose factory draws on it.
struct PanelMemory {
    static constexpr int kWidth = 128;
    static constexpr int kHeight = 96;
    const std::shared_ptr<MemoryFrameBuffer> framebuffer = std::make_shared<MemoryFrameBuffer>(kWidth, kHeight, 1);
};

// The menu the controller brings up asks the controller itself: its radio
// power line shows the stored power 3 as "2W".
class PanelEndToEndTest : protected PanelMemory, public CommandTest {
protected:
    // PanelMemory comes first in the list of bases, so its framebuffer exists when this argument
    // is evaluated. With the bases swapped, the pointer would be read before it was initialised.
    PanelEndToEndTest() : CommandTest(std::make_unique<MemoryPanelFactory>(framebuffer)) {
        testkit::InstallPanelFonts(root);
        // The label string@power is looked up in the string file written next, and the answer to
        // query 3033 is drawn after it. Both files must be in place before the test starts the
        // menu.
        testkit::WriteFile(root.at("/data/misc/korvan/xml/main_adv.xml"),
                           R"(<MAINUI><ITEM name="string@power" type="query" id="3033"/></MAINUI>)");
        testkit::WriteFile(root.at("/data/misc/korvan/xml/string_en.xml"), "<STRING><power>Power:</power></STRING>");
    }

    // The panel's image with the one line drawn as the current one.
    static std::vector<uint8_t> CurrentLineImage(const std::string& text) {
        // The expected image is drawn by the same display class on separate memory of the same
        // size, so the comparison does not depend on how the fonts look.
        auto scratch = std::make_shared<MemoryFrameBuffer>(kWidth, kHeight, 1);
        CDisplay display(0, scratch);
        display.Open(0);
        display.DrawText(text.c_str(), 0, 0, true, -1, 255);
        display.Flush();
        display.Close();
        return scratch->Image();
    }
};

TEST_F(PanelEndToEndTest, TheRadioPowerLineShowsTheControllersAnswer) {
    Configure({{"RADIO_BPOWER", "3"}, {"LANG_SET", "0"}});
    BaudRadio radio;
    probe.radio() = &radio;
    // The menu is brought up only after the settings and the radio are in place, because its query
    // reaches both through the controller.
    ASSERT_EQ(0, probe.initMainUI(1));
    ASSERT_NE(nullptr, probe.mainUI().load());
    EXPECT_EQ(CurrentLineImage("Power:2W"), framebuffer->Image());
    // The radio is local to this test and the menu's query reaches it through the controller, so
    // the menu is closed while the radio still exists.
    probe.mainUI().load()->Close();
}

TEST_F(DisplayEventsTest, LinkStatusByLinkType) {
    struct Case {
        int query;
        int32_t link;
        int32_t up;
    };
    const Case cases[] = {
        {UI_QUERY_ROVER_LINK_STAT, LINK_UART, 1},    {UI_QUERY_BASE_LINK_STAT, LINK_UART, 1},
        {UI_QUERY_ROVER_LINK_STAT, LINK_PDACMCC, 0}, {UI_QUERY_ROVER_LINK_STAT, LINK_CORS, 0},
        {UI_QUERY_ROVER_LINK_STAT, LINK_RADIO, 0},   {UI_QUERY_ROVER_LINK_STAT, LINK_CMCC, 0},
        {UI_QUERY_ROVER_LINK_STAT, LINK_PDACORS, 1},  // the logged-in field book is connected
    };
    for (const Case& c : cases) {
        // The link type goes in through the first four bytes of the buffer and the status comes
        // back in the same place. A serial link counts as up with nothing connected.
        EXPECT_EQ(c.up, IntQuery(c.query, c.link)) << c.query << " link " << c.link;
    }
}

TEST_F(DisplayEventsTest, QueriesStayWithinTheCallersBuffer) {
    // A null buffer or no size: nothing, not even the board type.
    EXPECT_EQ(0, probe.procUICmd(UI_QUERY_GNSS_BOARD, nullptr, 4));
    std::array<char, 4> small{'a', 'b', 'c', 'd'};
    probe.procUICmd(UI_QUERY_GNSS_BOARD, small.data(), 0);
    EXPECT_EQ((std::array<char, 4>{'a', 'b', 'c', 'd'}), small);
    // An integer needs four bytes.
    probe.procUICmd(UI_QUERY_GNSS_BOARD, small.data(), 3);
    EXPECT_EQ((std::array<char, 4>{'a', 'b', 'c', 'd'}), small);

    // The serial number needs 16 bytes.
    EXPECT_EQ("<untouched>", TextQuery(UI_QUERY_SERIAL_NUMBER, 15));
    EXPECT_EQ("KVN42601234", TextQuery(UI_QUERY_SERIAL_NUMBER, 17));
    EXPECT_EQ("519-00A1175", TextQuery(UI_QUERY_PART_NUMBER, 17));
    EXPECT_EQ("V1.0", TextQuery(UI_QUERY_HW_VERSION, 9));
    // A text answer is cut to the buffer and terminated.
    probe.outSerial() = 1;
    Configure({{"SERIALOUT_BAUD", "115200"}});
    EXPECT_EQ("115200 8N1", TextQuery(UI_QUERY_SERIAL_PORT));
    // Four bytes hold three characters and the terminator, so 115200 8N1 is cut to 115.
    EXPECT_EQ("115", TextQuery(UI_QUERY_SERIAL_PORT, 4));
}

TEST_F(DisplayEventsTest, ModemQueriesNeedAModemThatIsUp) {
    // Without a modem the two queries differ: whether it is on is answered with 0, while the SIM
    // query leaves the buffer alone.
    EXPECT_EQ(0, IntQuery(UI_QUERY_MODEM_ON));
    EXPECT_EQ(kUntouched, IntQuery(UI_QUERY_MODEM_SIM));
    probe.modem().store(std::make_shared<PinModem>(2));
    EXPECT_EQ(1, IntQuery(UI_QUERY_MODEM_ON));
    EXPECT_EQ(-1, IntQuery(UI_QUERY_MODEM_SIM));             // the adapter's SIM state before any refresh
    EXPECT_EQ(kUntouched, IntQuery(UI_QUERY_MODEM_SIGNAL));  // no SIM ready
}

}  // namespace
