// "radiocfg", "radiofreq" and "modemcfg" from a logged-in field book: the
// reports, the radio's list edits and the modem settings and switching.

#include <string>
#include <vector>

#include "command_fixture.h"
#include "commands/report_frame.h"
#include "iobase/cmd_msg.h"
#include "net/modem_adapter.h"
#include "radio/radio.h"
#include "taskkit/gcc12_string_warnings.h"

namespace {

using commands_test::CommandTest;
using commands_test::Lines;

// Four channels (the last one outside the range), the list edits recorded.
class ListRadio : public CRadio {
public:
    bool IsOpen() override { return open; }
    int GetRxTx() override { return role; }
    double MinFreq() override { return 410.0; }
    double MaxFreq() override { return 470.0; }
    int GetNumChans() override { return 4; }
    // The index is not checked, so a caller has to stay below GetNumChans(). Channel 4 in the
    // radiocfg cases is the first one past the end, and the report expected there carries no
    // frequency.
    double GetFreqByChan(int channel) override { return kChannels[channel]; }
    int UserAddFreqList(double* values, int n) override { return Record("user", values, n); }
    int UserAddDefaultFreq(double* values, int n) override { return Record("default", values, n); }

    bool open = true;
    int role = 1;
    Lines edits;
    int written = 0;  // what the list edits return: -1 when the file is not written

private:
    // 405.0 lies below MinFreq(), so the radiofreq report is expected to list three of these four
    // values. Changing a value here also changes kFreqList and the radiocfg reports for channels 0
    // and 1.
    static constexpr double kChannels[] = {457.55, 460.05, 405.0, 463.125};
    RX_GCC12_STRING_WARNINGS_OFF
    int Record(const char* list, const double* values, int n) {
        // An edit becomes one text, the list name followed by the values with two decimals, such
        // as "user 460.00 461.00". With n at 0 only the name remains, which is how a cleared list
        // shows up.
        std::string edit = list;
        for (int i = 0; i < n; ++i) {
            edit += " " + rxreport::Fixed(values[i], 2);
        }
        // Recorded before the result is returned, so an edit that reports failure still appears in
        // the list.
        edits.push_back(edit);
        return written;
    }
    RX_GCC12_STRING_WARNINGS_ON
};

class ModemRecorder : public CModemAdapter {
public:
    bool SetupDataCall(const std::string& apn, const std::string& usr, const std::string& pswd, int auth) override {
        // Empty settings leave just the commas, as in "SetupDataCall [,,] 0", so a call without
        // APN can be told from no call at all.
        calls.push_back("SetupDataCall [" + apn + "," + usr + "," + pswd + "] " + std::to_string(auth));
        return true;
    }
    int GetStat() override { return status; }

    Lines calls;
    int status = 2;
};

class RadioModemCmdsTest : public CommandTest {
protected:
    // The probe gets the address of the fixture's own radio, so a test can change the fields of
    // radio between commands and the next command meets the new state.
    RadioModemCmdsTest() : CommandTest(std::make_unique<controller_test::FakeFactory>(), {DEVT_WIFI}) {
        probe.radioModule() = 2;
        probe.radio() = &radio;
    }
    // Reading does not empty the queue: a later call returns the earlier messages too, so the
    // expected lists grow through a test.
    Lines Cells() { return probe.queuedMessageCommands(DEVT_WIFI); }
    // The text comes from the values of RADIO_RPROT, and the transmitting cases, which set
    // RADIO_BPROT, are compared with it as well.
    static std::string Protocol(int value) { return CRtkCfg::GetValStr(CRtkCfg::GetCfgID("RADIO_RPROT"), value); }

    ListRadio radio;
};

// The acknowledgement names the keyword and its first field.
const std::string kFreqList = "#radiofreq,457.5500,460.0500,463.1250";
// The word brings its own dash and keeps the case in which it was typed: "-CLEAR" gives
// "<radiofreq-CLEAR OK", and an empty word gives the plain acknowledgement.
Lines FreqReport(const std::string& word) { return {kFreqList, "<radiofreq" + word + " OK"}; }

TEST_F(RadioModemCmdsTest, RadiocfgReportsTheRadioInForce) {
    struct Case {
        const char* what;
        int module;
        bool open;
        int role;
        std::vector<std::pair<const char*, std::string>> keys;
        std::string report;
    };
    // The order matters, because settings stay stored from one case to the next. "receiving on a
    // channel" sets only the channel and still expects protocol 1 and 19200 from the case before
    // it; the last transmitting case likewise relies on the channel, speed and power set earlier.
    const Case cases[] = {
        {"no radio module", 0, true, 1, {}, "#radiocfg,none"},
        {"closed", 2, false, 1, {}, "#radiocfg,off"},
        {"receiving on the free frequency",
         2,
         true,
         1,
         {{"RADIO_RPROT", "1"}, {"RADIO_RCHAN", "255"}, {"RADIO_RFREQ", "433.125"}, {"RADIO_RBAUD", "19200"}},
         "#radiocfg,on," + Protocol(1) + ",255,433.1250,19200"},
        {"receiving on a channel",
         2,
         true,
         1,
         {{"RADIO_RCHAN", "1"}},
         "#radiocfg,on," + Protocol(1) + ",1,460.0500,19200"},
        {"receiving beyond the channels",
         2,
         true,
         1,
         {{"RADIO_RCHAN", "4"}},
         "#radiocfg,on," + Protocol(1) + ",4,19200"},
        {"transmitting with a call sign",
         2,
         true,
         2,
         {{"RADIO_BPROT", "0"},
          {"RADIO_BCHAN", "0"},
          {"RADIO_BBAUD", "9600"},
          {"RADIO_BPOWER", "2"},
          {"CALLSIGN_ON", "30"},
          {"CALLSIGN_ID", "DL1ABC"}},
         "#radiocfg,on," + Protocol(0) + ",0,457.5500,9600,2,on,DL1ABC,1"},
        {"transmitting, call sign without text",
         2,
         true,
         2,
         {{"CALLSIGN_ID", "none"}, {"CALLSIGN_ON", "0"}},
         "#radiocfg,on," + Protocol(0) + ",0,457.5500,9600,2,off"},
        {"neither", 2, true, 0, {}, "#radiocfg,on,"},
    };
    for (const Case& c : cases) {
        for (const auto& [key, value] : c.keys) {
            CRtkCfg::GetInstance()->PutCfg(key, value);
        }
        // Has to follow the PutCfg calls and precede the command, so that the cached settings
        // match the ones just stored.
        CRtkCfg::GetInstance()->UpdateCache();
        probe.radioModule() = c.module;
        radio.open = c.open;
        radio.role = c.role;
        EXPECT_EQ((Lines{c.report, "<radiocfg OK"}), Exchange("radiocfg")) << c.what;
    }
}

RX_GCC12_STRING_WARNINGS_OFF
TEST_F(RadioModemCmdsTest, RadiofreqEditsTheListsWithinTheRadiosRange) {
    std::string thirtyOne = "radiofreq add";
    // Gives 430 to 460, all within 410 to 470, so a missing value can only come from the limit on
    // their number.
    for (int i = 0; i < 31; ++i) {
        thirtyOne += " " + std::to_string(430 + i);
    }
    struct Case {
        std::string line;
        Lines answer;
        Lines edits;
    };
    // Values outside 410 to 470 are dropped one by one: "400 415.5 999 420" leaves 415.50 and
    // 420.00. If none is left, as with 999 alone, the radio is not called but the answer is still
    // OK. The double space in "460  461" yields 460.00 twice. "CLEAR" is accepted in capitals,
    // while "Add" is refused.
    const Case cases[] = {
        {"radiofreq", FreqReport(""), {}},
        {"radiofreq add 999", FreqReport("-add"), {}},
        {"radiofreq add 460  461", FreqReport("-add"), {"user 460.00 460.00 461.00"}},
        {"radiofreq default 400 415.5 999 420", FreqReport("-default"), {"default 415.50 420.00"}},
        {"radiofreq clear", FreqReport("-clear"), {"user"}},
        {"radiofreq clear default", FreqReport("-clear"), {"default"}},
        {"radiofreq CLEAR DEFAULT", FreqReport("-CLEAR"), {"default"}},
        {"radiofreq Add 460", {"<radiofreq-Add NG Invalid param."}, {}},
        // A value that is no number or not finite refuses the whole list.
        {"radiofreq add 460 nan", {"<radiofreq-add NG Invalid param."}, {}},
        {"radiofreq default 415.5 1e999", {"<radiofreq-default NG Invalid param."}, {}},
        {"radiofreq add 460 461MHz", {"<radiofreq-add NG Invalid param."}, {}},
    };
    for (const Case& c : cases) {
        radio.edits.clear();
        // The reported list stays the same after an edit, since ListRadio records edits without
        // applying them to its channels.
        EXPECT_EQ(c.answer, Exchange(c.line)) << c.line;
        EXPECT_EQ(c.edits, radio.edits) << c.line;
    }
    radio.edits.clear();
    EXPECT_EQ(FreqReport("-add"), Exchange(thirtyOne));
    // Stops the test here if no edit arrived, as the next lines read edits[0].
    ASSERT_EQ(1U, radio.edits.size());
    EXPECT_EQ(std::string::npos, radio.edits[0].find("460.00")) << "the 31st value is dropped";
    // 459 is the 30th value and the last one kept.
    EXPECT_NE(std::string::npos, radio.edits[0].find("459.00"));

    // The radio is still set here, so the module number alone causes the refusal.
    for (const int module : {0, 3, 6}) {
        probe.radioModule() = module;
        EXPECT_EQ((Lines{"<radiofreq-add NG Not support."}), Exchange("radiofreq add 460")) << module;
    }
    // Back to the supported module, so that the missing radio is the only reason left for
    // refusing.
    probe.radioModule() = 2;
    probe.radio() = nullptr;
    EXPECT_EQ((Lines{"<radiofreq-clear NG Not support."}), Exchange("radiofreq clear"));
    EXPECT_EQ((Lines{"<radiofreq OK"}), Exchange("radiofreq")) << "no report without a radio";
}

// A list file the radio cannot write leaves its channels as they were: the
// command is refused, without the report of the list.
TEST_F(RadioModemCmdsTest, RadiofreqIsRefusedWhenTheListFileIsNotWritten) {
    radio.written = -1;
    for (const std::string word : {"add", "default"}) {
        EXPECT_EQ((Lines{"<radiofreq-" + word + " NG Not saved"}), Exchange("radiofreq " + word + " 460")) << word;
    }
    EXPECT_EQ((Lines{"<radiofreq-clear NG Not saved"}), Exchange("radiofreq clear"));
    EXPECT_EQ((Lines{"<radiofreq-clear NG Not saved"}), Exchange("radiofreq clear default"));
    // Each of the four commands reached the radio before it was refused; both forms of clear pass
    // no values.
    EXPECT_EQ((Lines{"user 460.00", "default 460.00", "user", "default"}), radio.edits);
}
RX_GCC12_STRING_WARNINGS_ON

TEST_F(RadioModemCmdsTest, ModemcfgStoresTheTextsAndSwitchesTheModem) {
    CRtkCfg* cfg = CRtkCfg::GetInstance();
    // Same "command/subcommand" form as the entries that Cells() is compared with.
    const std::string cellOpen = std::to_string(CMD_CELL) + "/" + std::to_string(CELL_CMD_OPEN);
    const std::string cellClose = std::to_string(CMD_CELL) + "/" + std::to_string(CELL_CMD_CLOSE);

    EXPECT_EQ((Lines{"<modemcfg-cmnet OK"}), Exchange("modemcfg cmnet on usr pwd"));
    EXPECT_EQ("cmnet", cfg->GetCfg("CELL_APN"));
    EXPECT_EQ("usr", cfg->GetCfg("CELL_USR"));
    EXPECT_EQ("pwd", cfg->GetCfg("CELL_PWD"));
    EXPECT_EQ(1, cfg->MODEM_ON.load());
    EXPECT_EQ((Lines{cellOpen}), Cells()) << "no modem yet: opened";

    // An APN stored before still asks for the data call, without APN.
    auto modem = std::make_shared<ModemRecorder>();
    // The test keeps its own reference, so it can read the recorded calls after handing the modem
    // over.
    probe.modem().store(modem);
    // "none" is stored as an empty text, whether in capitals or not. The APN "cmnet" from the
    // first command is what still triggers the data call.
    EXPECT_EQ((Lines{"<modemcfg-none OK"}), Exchange("modemcfg none on NONE none"));
    EXPECT_EQ((Lines{"SetupDataCall [,,] 0"}), modem->calls);
    EXPECT_TRUE(cfg->GetCfg("CELL_APN").empty());
    EXPECT_TRUE(cfg->GetCfg("CELL_USR").empty());

    // The two spaces make the APN field empty, so the acknowledgement has no suffix; "1" stands in
    // the place of "on".
    EXPECT_EQ((Lines{"<modemcfg OK"}), Exchange("modemcfg  1"));
    EXPECT_EQ(1U, modem->calls.size()) << "no APN now or before: no data call";

    EXPECT_EQ((Lines{"<modemcfg-apn2 OK"}), Exchange("modemcfg apn2 OFF u p"));
    EXPECT_EQ(0, cfg->MODEM_ON.load());
    EXPECT_EQ((Lines{cellOpen, cellClose}), Cells());

    // The texts are stored although the switch word is neither on nor off, so the new APN and
    // password are in force while MODEM_ON keeps the 0 from the previous command.
    EXPECT_EQ(Lines{}, Exchange("modemcfg apn3 maybe u3 p3")) << "no acknowledgement";
    EXPECT_EQ("apn3", cfg->GetCfg("CELL_APN"));
    EXPECT_EQ("p3", cfg->GetCfg("CELL_PWD"));
    EXPECT_EQ(0, cfg->MODEM_ON.load());
    EXPECT_EQ((Lines{cellOpen, cellClose}), Cells()) << "nothing switched";
}

}  // namespace
