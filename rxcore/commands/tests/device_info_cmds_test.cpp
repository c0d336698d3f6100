// The device information, modem and diagnosis reports at a field book:
// devinfo over a seeded configuration and credential store, modemstat and
// sysdiag with a fake modem, and what their log lines show of secrets.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "command_fixture.h"
#include "config/sqlite_store.h"
#include "controller_test/recording_gnss.h"
#include "net/modem_adapter.h"
#include "radio/radio.h"
#include "testkit/output_capture.h"

namespace commands_test {
namespace {

// A radio driver with 100 channels, 12.5 kHz apart from 410 MHz.
class ChannelRadio : public CRadio {
public:
    int GetNumChans() override { return 100; }
    // Channel 5 gives 410.0 + 0.0125 * 5 = 410.0625 and channel 0 gives 410. The frequencies
    // expected in the radio reports are worked out from this formula, so changing either constant
    // means changing those reports too.
    double GetFreqByChan(int channel) override { return 410.0 + 0.0125 * channel; }
};

// A modem whose state the test sets; each refresh is counted.
class FakeModem : public CModemAdapter {
public:
    int GetStat() override { return stat; }
    std::string GetIMEI() override { return imei; }
    // The fixed answers from here to GetSysMode make up the run 1,5,1,LTE,23 in the expected
    // modemstat reports. Only the state and the IMEI vary during a test.
    int GetSIMStat() override { return 1; }
    int GetRegStat() override { return 5; }
    int GetDatalinkStat() override { return 1; }
    int GetSignal() override { return 23; }
    std::string GetSysMode() override { return "LTE"; }
    bool RequestAllStatus() override {
        ++refreshes;
        return true;
    }

    // With -1 modemstat reports the modem as off. With 0 modemstat says on while sysdiag still
    // says off, and with 2 both say on.
    int stat = 2;
    std::string imei = "861234567890123";
    int refreshes = 0;
};

using Keys = std::vector<std::pair<std::string, std::string>>;

// Stores the keys, drops the removed ones and refreshes the cache.
void Store(const Keys& keys, const std::vector<std::string>& removed = {}) {
    CRtkCfg* cfg = CRtkCfg::GetInstance();
    // Values go in before removals, so a key given in both lists ends up removed. Keys named in
    // neither list keep whatever an earlier call left, and the table of devinfo cases builds on
    // that.
    for (const auto& [key, value] : keys) {
        cfg->PutCfg(key, value);
    }
    for (const std::string& key : removed) {
        cfg->RemoveCfg(key);
    }
    // Both calls come after the last change, so neither the flush nor the cache refresh can miss a
    // key from this call.
    cfg->Flush();
    cfg->UpdateCache();
}

// Fixture that puts the configuration, the credential store and the controller's slots into a
// known state, so that a test only states what differs. A test changes keys with Store, sets the
// work mode through probe, chooses the radio with FitRadio and then reads one report with Devinfo.
class DeviceInfoTest : public CommandTest {
protected:
    DeviceInfoTest() {
        CSQLite* database = CSQLite::GetInstance();
        probe.sqlite() = database;
        database->UpdateNtripCfg({"ntrip", "10.1.2.3:2101", "s3cret", "surveyor", "pw"});
        database->UpdateNtripCfg({"ntrip", "10.9.8.7:2102", "pdaBase", "fieldUser", "fieldPw"});
        // BASE_LINK and ROVER_LINK are not seeded here, so a test that depends on the link has to
        // set it. RADIO_BCHAN and RADIO_RCHAN are both 5, which the 100-channel driver has.
        Store({{"BASE_FIX", "1"},
               {"REF_LAT", "30.5"},
               {"REF_LON", "114.25"},
               {"REF_ALT", "45.5"},
               {"BASE_FMT", "4"},
               {"RADIO_BBAUD", "9600"},
               {"RADIO_BPOWER", "2"},
               {"RADIO_BPROT", "4"},
               {"RADIO_BCHAN", "5"},
               {"RADIO_BFREQ", "433.5"},
               {"RADIO_RBAUD", "19200"},
               {"RADIO_RPROT", "7"},
               {"RADIO_RCHAN", "5"},
               {"RADIO_RFREQ", "433.5"},
               {"KVNNET_BADDR", "caster.example"},
               {"KVNNET_BPORT", "2101"},
               {"KVNNET_RADDR", "caster.example"},
               {"KVNNET_RPORT", "2101"},
               {"KVNNET_BASEID", "BASE0001"},
               {"PDAKVN_BADDR", "pda.example"},
               {"PDAKVN_BPORT", "2103"},
               {"PDAKVN_RADDR", "pda.example"},
               {"PDAKVN_RPORT", "2103"},
               {"PDAKVN_BASEID", "BASE0002"},
               {"CORS_BADDR", "10.1.2.3"},
               {"CORS_BPORT", "2101"},
               {"CORS_BMOUNT", "MP1"},
               {"CORS_RADDR", "10.1.2.3"},
               {"CORS_RPORT", "2101"},
               {"CORS_RMOUNT", "NEAR"},
               {"PDACORS_BADDR", "10.9.8.7"},
               {"PDACORS_BPORT", "2102"},
               {"PDACORS_BMOUNT", "MP2"},
               {"PDACORS_RADDR", "10.9.8.7"},
               {"PDACORS_RPORT", "2102"},
               {"PDACORS_RMOUNT", "FAR"},
               {"TCP_RADDR", "10.0.0.9"},
               {"TCP_RPORT", "9000"},
               {"PDATCP_RADDR", "10.0.0.10"},
               {"PDATCP_RPORT", "9001"},
               {"CMCC_RPORT", "8002"},
               {"CMCC_RMOUNT", "RTCM33_GRCE"},
               {"RTKOUT_BAUD", "115200"},
               {"USERTCM1021", "1"},
               {"USERTCM1023", "0"},
               {"USERTCM1025", "1"},
               {"CORS_VPX", "2"}});
    }

    // Radio module 4 with the 100-channel driver, or no radio at all.
    void FitRadio(bool fitted) {
        // The three slots change together because the radio part of the report appears only with a
        // radio fitted. A test that wants the module present but no driver clears probe.radio()
        // itself afterwards.
        probe.radioModule() = fitted ? 4 : 0;
        probe.hasRadio() = fitted ? 1 : 0;
        probe.radio() = fitted ? &radio : nullptr;
    }

    // The "#devinfo" report (without checksum) that the keyword devinfo
    // answers first, followed by its acknowledgement.
    std::string Devinfo() {
        const Lines lines = Exchange("devinfo");
        // rfind with position 0 can match only at the start of the line, which makes it a prefix
        // test. Other lines that arrive with the answer are skipped.
        const auto report =
            std::ranges::find_if(lines, [](const std::string& line) { return line.rfind("#devinfo,", 0) == 0; });
        // The second condition guards the read of report + 1 below, since a report that is the
        // last line has no acknowledgement after it. ADD_FAILURE is used because the fatal gtest
        // assertions cannot be used in a function that returns a value; the empty string then
        // fails the caller's comparison as well.
        if (report == lines.end() || report + 1 == lines.end()) {
            ADD_FAILURE() << "no #devinfo report";
            return {};
        }
        EXPECT_EQ("<devinfo OK", *(report + 1));
        return *report;
    }

    // The controller is handed a plain pointer to this member, so the radio is part of the fixture
    // and stays alive throughout the test body.
    ChannelRadio radio;
};

// One row of the table: keys are stored first, then removed ones are dropped, then the work mode
// and radio are set, and the report must equal the last field exactly.
struct DevinfoCase {
    const char* name;
    int workMode;
    Keys keys;
    std::vector<std::string> removed;
    bool radio;
    std::string report;
};

// The seeded reference position with ten decimals, so 30.5 becomes 30.5000000000, followed by
// RTCM3 for the seeded BASE_FMT of 4. The base cases append their link part to it.
const std::string kBase = "#devinfo,base,30.5000000000,114.2500000000,45.5000000000,RTCM3";

TEST_F(DeviceInfoTest, TheReportOfEachWorkModeAndLink) {
    // The order of the rows matters, because each one starts from the configuration the previous
    // one left. "base radio without radio" names no keys and relies on BASE_LINK=1 from the row
    // above it; "base radio" puts BASE_FIX back to 1 after the averaged rows. The number after
    // VRSON or VRSOFF combines the USERTCM keys: it is 5 with 1021 and 1025 set, and 7 once "rover
    // cors" also sets 1023, which therefore adds 2 and stays set for the later rows.
    const DevinfoCase cases[] = {
        {"single", 3, {}, {}, false, "#devinfo,idle"},
        {"idle", 0, {}, {}, false, "#devinfo,idle"},
        {"base fixed", 1, {{"BASE_LINK", "6"}}, {}, false, kBase},
        {"base averaged",
         1,
         {{"BASE_FIX", "0"}, {"NEWBAT_LAT", "-33.8688"}, {"NEWBAT_LON", "151.2093"}, {"NEWBAT_ALT", "58.123456789012"}},
         {},
         false,
         "#devinfo,base,-33.8688000000,151.2093000000,58.1234567890,RTCM3"},
        {"base averaged, no position yet",
         1,
         {},
         {"NEWBAT_LAT", "NEWBAT_LON", "NEWBAT_ALT"},
         false,
         "#devinfo,base,0.0000000000,0.0000000000,0.0000000000,RTCM3"},
        {"base radio", 1, {{"BASE_FIX", "1"}, {"BASE_LINK", "1"}}, {}, true, kBase + ",radio,9600,H,SATEL,5,410.0625"},
        {"base radio without radio", 1, {}, {}, false, kBase},
        {"base radio, free frequency",
         1,
         {{"RADIO_BCHAN", "255"}},
         {},
         true,
         kBase + ",radio,9600,H,SATEL,255,433.5000"},
        {"base maker caster", 1, {{"BASE_LINK", "2"}}, {}, false, kBase + ",korvannet,caster.example,2101,KVN01234"},
        {"base cors", 1, {{"BASE_LINK", "3"}}, {}, false, kBase + ",cors,10.1.2.3,2101,MP1,czNjcmV0"},
        {"base serial, no speed", 1, {{"BASE_LINK", "4"}}, {"RTKOUT_SPEED"}, false, kBase + ",uart,115200"},
        {"base serial, speed 2", 1, {{"RTKOUT_SPEED", "2"}}, {}, false, kBase + ",uart,115200,2"},
        {"base serial, speed 9", 1, {{"RTKOUT_SPEED", "9"}}, {}, false, kBase + ",uart,115200,3"},
        {"base pda", 1, {{"BASE_LINK", "7"}}, {}, false, kBase + ",pda,10.9.8.7,2102,MP2,cGRhQmFzZQ=="},
        {"base pda maker caster", 1, {{"BASE_LINK", "8"}}, {}, false, kBase + ",pdakorvan,pda.example,2103"},
        {"base other", 1, {{"BASE_LINK", "9"}}, {}, false, kBase},
        {"rover radio, no service",
         2,
         {{"ROVER_LINK", "1"}},
         {"CORS_VPX"},
         true,
         "#devinfo,rover,radio,19200,PCC4FSK,5,410.062,0"},
        {"rover radio, free frequency",
         2,
         {{"RADIO_RCHAN", "255"}, {"CORS_VPX", "2"}},
         {},
         true,
         "#devinfo,rover,radio,19200,PCC4FSK,255,433.5000,2"},
        {"rover radio without radio", 2, {}, {}, false, "#devinfo,rover,"},
        {"rover maker caster",
         2,
         {{"ROVER_LINK", "2"}},
         {},
         false,
         "#devinfo,rover,korvannet,caster.example,2101,BASE0001,2"},
        {"rover cors vrs",
         2,
         {{"ROVER_LINK", "3"}, {"CORS_RVRS", "1"}},
         {},
         false,
         "#devinfo,rover,cors,10.1.2.3,2101,NEAR,surveyor,cHc=,VRSON,5,2"},
        {"rover cors",
         2,
         {{"CORS_RVRS", "0"}, {"USERTCM1023", "1"}},
         {},
         false,
         "#devinfo,rover,cors,10.1.2.3,2101,NEAR,surveyor,cHc=,VRSOFF,7,2"},
        {"rover serial", 2, {{"ROVER_LINK", "4"}}, {}, false, "#devinfo,rover,"},
        {"rover tcp", 2, {{"ROVER_LINK", "5"}}, {}, false, "#devinfo,rover,tcp,10.0.0.9,9000,2"},
        {"rover udp", 2, {{"ROVER_LINK", "6"}}, {}, false, "#devinfo,rover,"},
        {"rover pda",
         2,
         {{"ROVER_LINK", "7"}, {"PDACORS_RVRS", "1"}},
         {},
         false,
         "#devinfo,rover,pda,10.9.8.7,2102,FAR,fieldUser,ZmllbGRQdw==,VRSON,7,2"},
        {"rover pda maker caster",
         2,
         {{"ROVER_LINK", "8"}},
         {},
         false,
         "#devinfo,rover,pdakorvan,pda.example,2103,BASE0002,2"},
        {"rover pda tcp", 2, {{"ROVER_LINK", "9"}}, {}, false, "#devinfo,rover,pdatcp,10.0.0.10,9001,2"},
        {"rover 10", 2, {{"ROVER_LINK", "10"}}, {}, false, "#devinfo,rover,"},
        // No correction-service wrapper: the expiry field stays empty.
        {"rover cmcc", 2, {{"ROVER_LINK", "11"}}, {}, false, "#devinfo,rover,cors,CMCC,8002,RTCM33_GRCE,,2"},
        {"rover pda cmcc", 2, {{"ROVER_LINK", "12"}}, {}, false, "#devinfo,rover,pda,CMCC,8002,RTCM33_GRCE,2"},
        {"rover vpx", 2, {{"ROVER_LINK", "13"}}, {}, false, "#devinfo,rover,ppp,VPX"},
        {"rover net vpx",
         2,
         {{"ROVER_LINK", "14"}},
         {},
         false,
         "#devinfo,rover,ppp,NETVPX,10.1.2.3,2101,NEAR,surveyor,cHc="},
        {"rover pda vpx",
         2,
         {{"ROVER_LINK", "15"}},
         {},
         false,
         "#devinfo,rover,ppp,PDAVPX,10.9.8.7,2102,FAR,fieldUser,ZmllbGRQdw=="},
        {"rover cors, no credentials",
         2,
         {{"ROVER_LINK", "3"}, {"CORS_RADDR", "10.1.2.4"}},
         {},
         false,
         "#devinfo,rover,cors,10.1.2.4,2101,NEAR,,,VRSOFF,7,2"},
    };
    // A row that fails does not stop the loop, and the trace names the row in the failure message.
    // As rows share state, one moved or removed row can change the reports of those after it.
    for (const DevinfoCase& c : cases) {
        SCOPED_TRACE(c.name);
        Store(c.keys, c.removed);
        probe.workMode() = c.workMode;
        FitRadio(c.radio);
        EXPECT_EQ(c.report, Devinfo());
    }
}

TEST_F(DeviceInfoTest, AChannelTheRadioLacksIsReportedAndStoredAs0) {
    FitRadio(true);
    CRtkCfg* cfg = CRtkCfg::GetInstance();
    // The driver has 100 channels, so 300 lies above the range and -3 below it. Channel 255 would
    // not do here, because the report treats it as the free frequency and keeps it.
    Store({{"BASE_LINK", "1"}, {"RADIO_BCHAN", "300"}, {"ROVER_LINK", "1"}, {"RADIO_RCHAN", "-3"}});
    probe.workMode() = 1;
    // Channel 0 lies at 410 MHz. The base report writes it with four decimals, 410.0000, while the
    // rover report below writes the driver's frequency in short form, 410. The final 2 there is
    // the seeded CORS_VPX.
    EXPECT_EQ(kBase + ",radio,9600,H,SATEL,0,410.0000", Devinfo());
    probe.workMode() = 2;
    EXPECT_EQ("#devinfo,rover,radio,19200,PCC4FSK,0,410,2", Devinfo());
    // The replacement must reach the cached members as well as the file, or the two would disagree
    // about the channel.
    EXPECT_EQ(0, cfg->RADIO_BCHAN);
    EXPECT_EQ(0, cfg->RADIO_RCHAN);
    const std::string file = testkit::ReadFile(root.at("/data/misc/korvan/rtk.conf"));
    // The blank after the 0 is part of the search, so a longer value that merely begins with 0
    // would not match.
    EXPECT_NE(std::string::npos, file.find("RADIO_BCHAN=0 ")) << file;
    EXPECT_NE(std::string::npos, file.find("RADIO_RCHAN=0 ")) << file;

    // Without a driver the channel cannot be checked: 0, and no frequency.
    Store({{"RADIO_BCHAN", "7"}});
    // Only the driver goes; the module number and the radio flag stay set from FitRadio above. The
    // report therefore keeps its radio part and shows 0 for a channel of 7, which the driver would
    // have accepted.
    probe.radio() = nullptr;
    probe.workMode() = 1;
    EXPECT_EQ(kBase + ",radio,9600,H,SATEL,0,", Devinfo());
}

TEST_F(DeviceInfoTest, TheLogLineMasksCredentialsTheReportCarries) {
    Store({{"ROVER_LINK", "3"}, {"CORS_RVRS", "1"}});
    probe.workMode() = 2;
    // Capturing starts before the request, so the log line written while devinfo is answered is
    // caught. The answer to the field book has to keep its credentials, and only the logged copy
    // is masked.
    testkit::OutputCapture console(STDOUT_FILENO);
    EXPECT_EQ("#devinfo,rover,cors,10.1.2.3,2101,NEAR,surveyor,cHc=,VRSON,5,2", Devinfo());
    const std::string log = console.Take();
    EXPECT_NE(std::string::npos, log.find("[DEVINFO]: #devinfo,rover,cors,10.1.2.3,2101,NEAR,******,******,VRSON,5,2*"))
        << log;
    // The search covers everything captured, not just the masked line, so a credential printed by
    // another log line would fail the test too.
    EXPECT_EQ(std::string::npos, log.find("surveyor"));
    EXPECT_EQ(std::string::npos, log.find("cHc="));
}

TEST_F(DeviceInfoTest, TheModemReportOnAndOff) {
    // The test keeps its own shared pointer to the modem, so it can change the state between
    // requests without putting a new object into the controller's slot.
    auto modem = std::make_shared<FakeModem>();
    probe.modemModule() = 6;
    Store({{"CELL_APN", "cmnet"}, {"CELL_USR", "cellUser"}, {"CELL_PWD", "cellPass"}});

    EXPECT_EQ((Lines{"#modemstat,6,off,cmnet,", "<modemstat OK"}), Exchange("modemstat")) << "no modem";

    probe.modem().store(modem);
    testkit::OutputCapture console(STDOUT_FILENO);
    Lines lines = Exchange("modemstat");
    ASSERT_EQ(2U, lines.size());
    EXPECT_EQ("#modemstat,6,on,cmnet,861234567890123,1,5,1,LTE,23,cellUser,cellPass", lines[0]);
    EXPECT_EQ("<modemstat OK", lines[1]);
    // One modemstat request asks the modem for fresh values exactly once.
    EXPECT_EQ(1, modem->refreshes);
    const std::string log = console.Take();
    EXPECT_NE(std::string::npos,
              log.find("[MODEMSTAT]: #modemstat,6,on,cmnet,861234567890123,1,5,1,LTE,23,******,******"))
        << log;
    EXPECT_EQ(std::string::npos, log.find("cellPass"));
    EXPECT_EQ(std::string::npos, log.find("cellUser"));

    // Off is reported with an empty last field even though the IMEI is empty as well. The word
    // none appears there only once the modem counts as on, as the next request shows. The removed
    // CELL_APN is reported as none in both states.
    modem->stat = -1;
    modem->imei.clear();
    Store({}, {"CELL_APN"});
    lines = Exchange("modemstat");
    ASSERT_EQ(2U, lines.size());
    EXPECT_EQ("#modemstat,6,off,none,", lines[0]);
    // State 0 already counts as on for this report, so the full list of fields comes back, still
    // with the cellular login stored at the start.
    modem->stat = 0;
    lines = Exchange("modemstat");
    ASSERT_EQ(2U, lines.size());
    EXPECT_EQ("#modemstat,6,on,none,none,1,5,1,LTE,23,cellUser,cellPass", lines[0]);
}

TEST_F(DeviceInfoTest, TheDiagnosisNeedsABoardWithABuildAndAModemInService) {
    auto modem = std::make_shared<FakeModem>();
    probe.modemModule() = 1;
    probe.gnssBoard() = 2;
    // The whole list is compared, so an acknowledgement line after the report would fail the test.
    // The module numbers 1 and 2 appear although neither device is there.
    EXPECT_EQ(Lines{"#sysdiag,gnss(2:off),modem(1:off),"}, Exchange("sysdiag"))
        << "no board, no modem, and no acknowledgement";

    // Both slots are filled, yet both devices still read as off: a board with build 0 and a modem
    // in state 0 do not count as working.
    probe.gnss().store(std::make_shared<controller_test::RecordingGnss>(journal, 0));
    modem->stat = 0;
    probe.modem().store(modem);
    Lines lines = Exchange("sysdiag");
    ASSERT_EQ(1U, lines.size());
    EXPECT_EQ("#sysdiag,gnss(2:off),modem(1:off),", lines[0]) << "build 0; modem state 0";
    // The same modem object is asked through the other report, to pin down that the two keywords
    // judge state 0 differently.
    lines = Exchange("modemstat");
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(0U, lines[0].rfind("#modemstat,1,on,", 0)) << "the modem report calls state 0 on";

    probe.gnss().store(std::make_shared<controller_test::RecordingGnss>(journal, 1200));
    // The modem is changed in place because its slot already holds this object, whereas the board
    // is replaced to get a build other than 0.
    modem->stat = 2;
    lines = Exchange("sysdiag");
    ASSERT_EQ(1U, lines.size());
    EXPECT_EQ("#sysdiag,gnss(2:on),modem(1:on),", lines[0]);
}

}  // namespace
}  // namespace commands_test
