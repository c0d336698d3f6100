// The mode, baselink and roverlink commands from a logged-in field book:
// one acknowledgement per line, what rtk.conf holds after the save, the
// credential rows of korvan.db (read with the sqlite3 shell) and the work
// mode each accepted mode line asks for. A refusal leaves the files as
// they were.

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "config/device_info_store.h"
#include "config/rtk_cfg.h"
#include "config/sqlite_store.h"
#include "controller/korvan_rtk.h"
#include "controller_test/controller_probe.h"
#include "controller_test/fake_devices.h"
#include "controller_test/fieldbook_links.h"
#include "controller_test/journal.h"
#include "controller_test/mode_fakes.h"
#include "iobase/cmd_msg.h"
#include "iobase/cutil.h"
#include "testkit/fieldbook_client.h"
#include "testkit/run_program.h"
#include "testkit/sandbox_root.h"
#include "testkit/temp_dir.h"

namespace fs = std::filesystem;
using controller_test::FieldBookLinks;
using Lines = std::vector<std::string>;
using Keys = std::vector<std::pair<std::string, std::string>>;

namespace {

// Command lines carry passwords in Base64 while the database holds them decoded, so the tests
// encode a password on its way in and compare the plain text on its way out.
std::string Base64(const std::string& text) {
    return CUtil::Base64Encode(reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
}

// The settings of a saved rtk.conf: "KEY=value comment".
std::map<std::string, std::string> Settings(const std::string& text) {
    std::map<std::string, std::string> settings;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        const size_t equals = line.find('=');
        if (equals != std::string::npos) {
            // The value runs from behind the equals sign to the first blank. In "KEY=5 note" the
            // sign is at 3 and the blank at 5, which gives a length of 1. Without a blank the
            // length comes out huge and substr takes the rest of the line. If a key occurs twice,
            // emplace keeps the first value.
            settings.emplace(line.substr(0, equals), line.substr(equals + 1, line.find(' ') - equals - 1));
        }
    }
    return settings;
}

// One command line with what it must leave behind. An empty list of keys checks just the
// acknowledgement and the command queue, and for a refusal also that the file did not change.
struct LineCase {
    std::string line;
    std::string ack;
    Keys keys;                     // what rtk.conf holds afterwards
    std::optional<int> mode = {};  // the switch requested (SYS_CMD_*)
    bool protBaud = true;          // the radio's answer to CheckProtBaud
};

class ModeLinkCmdsTest : public ::testing::Test {
protected:
    ModeLinkCmdsTest() {
        // The sandbox tree is laid out before the configuration and the database are handed to the
        // controller, since rtk.conf and korvan.db both lie under it.
        testkit::BuildSandboxRoot(root.path());
        probe.rtkCfg() = CRtkCfg::GetInstance();
        probe.sqlite() = CSQLite::GetInstance();
        probe.initDeviceInfo();
        probe.initDevInfo();
        probe.radioModule() = 4;
        probe.hasRadio() = 1;
        // The controller uses the fixture's radio by pointer, so a test can change the radio's
        // answers between two lines without fitting it again.
        probe.radio() = &radio;
        links.AttachTo(probe);
        client = links.Connect(2);
        // The tests speak as a logged-in field book, so a failed login would make the later
        // answers meaningless and is reported here.
        EXPECT_TRUE(links.Login(client.connId));
    }

    // The lines the client got for one command line.
    Lines Exchange(const std::string& line) {
        // The marker line zzz goes in the same buffer, behind the line under test. Everything
        // before its "<zzz" reply belongs to the answer, which also catches an extra line that a
        // test did not expect.
        probe.procTextCmd(line + "\r\nzzz\r\n", client.connId);
        Lines answer;
        for (;;) {
            const auto item = client.peer->Next();
            if (!item) {
                // Running out of lines before the marker is recorded as a failure, so a truncated
                // answer is not mistaken for a short one.
                ADD_FAILURE() << "the answer ended early";
                return answer;
            }
            if (item->Line().rfind("<zzz", 0) == 0) {
                return answer;
            }
            answer.push_back(item->Line());
        }
    }

    // Reads the file on disk. A setting changed in memory alone does not show here until the
    // configuration is flushed, which the tests on refused lines make use of.
    std::string Conf() const { return testkit::ReadFile(root.at("/data/misc/korvan/rtk.conf")); }

    // The credential rows: type|address|base password|rover user|rover password.
    std::string CredentialRows() const {
        // The shell is a separate process with its own connection, so it sees committed rows only.
        // Sorting by address, compared as text, makes the result independent of the order of
        // insertion, and an empty column appears as nothing between two bars.
        const testkit::TempDir out;
        testkit::RunProgram({"sqlite3", "-separator", "|", root.at("/data/misc/korvan/korvan.db").string(),
                             "SELECT TYPE, ADDR, BPWD, RUSER, RPWD FROM NTRIPCFG ORDER BY ADDR"},
                            out.path() / "rows");
        return testkit::ReadFile(out.path() / "rows");
    }

    // Sends one line and compares the state before and after it. Because it reads differences,
    // rows can be run one after another in the same fixture, and a row may rely on what earlier
    // rows stored.
    void Run(const LineCase& c) {
        // Set for each line, so a row in which the radio refuses the combination does not affect
        // the next one.
        radio.protBaudAccepted = c.protBaud;
        const std::string before = Conf();
        const size_t posted = probe.cmdQueueItems().size();
        EXPECT_EQ(Lines{c.ack}, Exchange(c.line)) << c.line;
        const auto settings = Settings(Conf());
        for (const auto& [key, value] : c.keys) {
            // A key that is not in the file is compared as "<absent>", so the failure message
            // tells it apart from an empty value.
            const auto found = settings.find(key);
            EXPECT_EQ(value, found == settings.end() ? "<absent>" : found->second) << c.line << ": " << key;
        }
        const auto commands = probe.cmdQueueItems();
        if (c.mode) {
            // Exactly one more command than before, and it is the last in the queue. This has to
            // be an assertion, because the following checks look at the last element.
            ASSERT_EQ(posted + 1, commands.size()) << c.line;
            EXPECT_EQ(CMD_SYS, commands.back()->CmdId()) << c.line;
            EXPECT_EQ(*c.mode, commands.back()->SubId()) << c.line;
        } else {
            EXPECT_EQ(posted, commands.size()) << c.line << ": no switch";
        }
        // The whole file is compared, not just the keys of the row, so a refused line that saved
        // some unrelated setting would be noticed too.
        if (c.ack.find(" NG") != std::string::npos) {
            EXPECT_EQ(before, Conf()) << c.line << ": a refusal saves nothing";
        }
    }

    // The order of declaration matters: the radio is built with the journal, and the probe and the
    // links with the controller. Destruction runs the other way, so each of them goes before the
    // thing it refers to.
    testkit::SysRoot root;
    std::shared_ptr<controller_test::Journal> journal = std::make_shared<controller_test::Journal>();
    controller_test::SwitchRadio radio{journal};
    CKorvanRTK controller{std::make_unique<controller_test::FakeFactory>()};
    ControllerProbe probe{controller};
    FieldBookLinks links{controller};
    FieldBookLinks::Client client;
};

// The rows run in order on one store. With latitude 95 the line is accepted and its address
// stored, but REF_LAT and REF_LON keep the 1.5 and 2.5 of the row before. The lists grow in the
// same way: CORS_RLIST is shared by the pda and cors lines, and TCP_RLIST by tcp and pdatcp. Their
// entries are joined by semicolons, so an address containing one would read back as two entries.
TEST_F(ModeLinkCmdsTest, ModeLinesStoreTheirSettingsAndAskForTheSwitch) {
    // The stored numbers follow from the words: cmr is format 0, rtcm3 is 4, and rtcm3.2 or rtcm32
    // is 5 in either case. A pda port takes C notation, so 0x1000 is stored as 4096 and 010 as 8,
    // whereas the cmcc port reads 010 as decimal 10. The same address word can lead to different
    // links: cmcc gives ROVER_LINK 11 after ntrip and 12 after pda.
    const LineCase cases[] = {
        {"mode base auto rtcm3 radio 9600 H transeot 1 463.125 on ABC",
         "<mode-base OK",
         {{"BASE_FIX", "0"},
          {"BASE_FMT", "4"},
          {"BASE_LINK", "1"},
          {"RADIO_BBAUD", "9600"},
          {"RADIO_BPOWER", "2"},
          {"RADIO_BPROT", "0"},
          {"RADIO_BCHAN", "1"},
          {"RADIO_BFREQ", "463.1250000000"},
          {"CALLSIGN_ID", "ABC"},
          {"CALLSIGN_ON", "1"},
          {"WORK_MODE", "1"},
          {"BASE_KEEP", "0"}},
         SYS_CMD_BASE_MODE},
        {"mode base auto rtcm3 radio 19200 m korvan", "<mode-base NG Protocol not support", {}},
        {"mode base auto rtcm3 radio 19200 m pcc4fsk 2 410 on", "<mode-base NG Invalid Param", {}},
        {"mode base 0 0 0 cmr tcp",
         "<mode-base OK",
         {{"REF_LAT", "0.0000000000"}, {"BASE_FIX", "1"}, {"BASE_FMT", "0"}, {"BASE_LINK", "5"}},
         SYS_CMD_BASE_MODE},
        {"mode base -0.00001 0 0 cmr tcp", "<mode-base NG Param invalid", {}},
        {"mode base 1.5 2.5 3 rtcm3.2 tcp", "<mode-base OK", {{"REF_LAT", "1.5000000000"}}, SYS_CMD_BASE_MODE},
        {"mode base 95 10 20 rtcm3 tcp 1.2.3.4 5000",
         "<mode-base OK",
         {{"REF_LAT", "1.5000000000"},
          {"REF_LON", "2.5000000000"},
          {"TCP_BADDR", "1.2.3.4"},
          {"TCP_BPORT", "5000"},
          {"BASE_FMT", "4"}},
         SYS_CMD_BASE_MODE},
        {"mode base auto RTCM3.2 tcp", "<mode-base OK", {{"BASE_FMT", "5"}}, SYS_CMD_BASE_MODE},
        {"mode base auto rtcm32 tcp", "<mode-base OK", {{"BASE_FMT", "5"}}, SYS_CMD_BASE_MODE},
        {"mode base-keep auto cmr kcs 10.0.0.7 2102",
         "<mode-base-keep OK",
         {{"BASE_KEEP", "1"},
          {"NEWBAT_LAT", "0.0000000000"},
          {"KVNNET_BADDR", "10.0.0.7"},
          {"KVNNET_BPORT", "2102"},
          {"BASE_LINK", "2"}},
         SYS_CMD_BASE_MODE},
        {"mode base auto cmr uart 115200 3",
         "<mode-base OK",
         {{"RTKOUT_BAUD", "115200"}, {"RTKOUT_SPEED", "3"}},
         SYS_CMD_BASE_MODE},
        // A baud of 0 is stored: the serial start takes it as 115200.
        {"mode base auto cmr uart 0 2",
         "<mode-base OK",
         {{"RTKOUT_BAUD", "0"}, {"RTKOUT_SPEED", "2"}, {"BASE_LINK", "4"}},
         SYS_CMD_BASE_MODE},
        {"mode base auto cmr ntrip", "<mode-base NG Invalid Param", {}},
        {"mode Base auto", "<mode-Base NG", {}},
        {"mode", "<mode NG", {}},
        {"mode rover ntrip cmcc 8002 RTCM33_GRCE",
         "<mode-rover OK",
         {{"CMCC_RPORT", "8002"}, {"CMCC_RMOUNT", "RTCM33_GRCE"}, {"ROVER_LINK", "11"}, {"WORK_MODE", "2"}},
         SYS_CMD_ROVER_MODE},
        {"mode rover pda caster 0x1000 M",
         "<mode-rover OK",
         {{"PDACORS_RADDR", "caster"},
          {"PDACORS_RPORT", "4096"},
          {"PDACORS_RMOUNT", "M"},
          {"ROVER_LINK", "7"},
          {"PDACORS_RVRS", "0"}},
         SYS_CMD_ROVER_MODE},
        {"mode rover cors 10.9.8.7 2101 RTCM32 user " + Base64("secret") + " vrson",
         "<mode-rover OK",
         {{"CORS_RADDR", "10.9.8.7"},
          {"CORS_RPORT", "2101"},
          {"CORS_RMOUNT", "RTCM32"},
          {"CORS_RVRS", "1"},
          {"CORS_RLIST", "caster:4096/M;10.9.8.7:2101/RTCM32"},
          {"ROVER_LINK", "3"}},
         SYS_CMD_ROVER_MODE},
        {"mode rover cors", "<mode-rover OK", {{"CORS_RADDR", "10.9.8.7"}, {"ROVER_LINK", "3"}}, SYS_CMD_ROVER_MODE},
        {"mode rover pdavpx caster 010 M",
         "<mode-rover OK",
         {{"PDACORS_RPORT", "8"}, {"ROVER_LINK", "15"}},
         SYS_CMD_ROVER_MODE},
        {"mode rover pda CMCC 010 M2",
         "<mode-rover OK",
         {{"CMCC_RPORT", "10"}, {"CMCC_RMOUNT", "M2"}, {"ROVER_LINK", "12"}},
         SYS_CMD_ROVER_MODE},
        {"mode rover tcp 10.0.0.1 9000",
         "<mode-rover OK",
         {{"TCP_RADDR", "10.0.0.1"}, {"TCP_RPORT", "9000"}, {"TCP_RLIST", "10.0.0.1:9000"}, {"ROVER_LINK", "5"}},
         SYS_CMD_ROVER_MODE},
        {"mode rover pdatcp 10.0.0.2 9001",
         "<mode-rover OK",
         {{"PDATCP_RADDR", "10.0.0.2"}, {"TCP_RLIST", "10.0.0.1:9000;10.0.0.2:9001"}, {"ROVER_LINK", "9"}},
         SYS_CMD_ROVER_MODE},
        {"mode rover radio 9600 lora", "<mode-rover NG Protocol not support", {}},
        {"mode rover vpx", "<mode-rover NG Vpx not support", {}},
        {"mode rover foo", "<mode-rover NG", {}},
        {"mode idle", "<mode-idle OK", {{"WORK_MODE", "3"}}, SYS_CMD_SINGLE_MODE},
        // Safe forms: what the store or a list could not keep is refused
        // before anything is stored.
        {"mode base auto rtcm3 tcp 1.2.3.4;5.6.7.8 9000", "<mode-base NG Invalid Param", {}},
        {"mode rover tcp 10.0.0.3 9000;x", "<mode-rover NG Invalid Param", {}},
    };
    // The row "mode rover vpx" expects a refusal, which depends on the vendor of the unit. The
    // assertion stops the test with a clear reason if the sandbox is ever given vendor 9.
    ASSERT_NE(9, probe.deviceInfo().load()->DeviceVendor()) << "the sandbox unit has no VPX service";
    for (const LineCase& c : cases) {
        Run(c);
    }
    // The refused lines set nothing, not even what comes before their
    // refusal: the rover link is still the one of the pdatcp line.
    EXPECT_EQ(9u, probe.rtkCfg()->ROVER_LINK);
    EXPECT_EQ("9", probe.rtkCfg()->GetCfg("ROVER_LINK"));
    // One row remains from the whole table, that of the cors line with a user and a password,
    // stored decoded. The lines that name a caster without credentials add none, and the base
    // password column stays empty.
    EXPECT_EQ("ntrip|10.9.8.7:2101||user|secret\n", CredentialRows());
}

TEST_F(ModeLinkCmdsTest, AStoredCmccAddressMakesTheCorsRoverACmccRover) {
    // The word cmcc is kept as the CORS address, next to the CMCC port and mount point. No switch
    // is expected, since a roverlink line stores parameters without asking for a mode.
    Run({"roverlink cors cmcc 8002 M1",
         "<roverlink-cors OK",
         {{"CMCC_RPORT", "8002"},
          {"CMCC_RMOUNT", "M1"},
          {"CORS_RADDR", "cmcc"},
          {"CORS_RPORT", "8002"},
          {"CORS_RMOUNT", "M1"},
          {"CORS_RLIST", "cmcc:8002/M1"}}});
    // The line has no arguments and works from what is stored. Finding cmcc as the address, it
    // selects link 11, the same as "mode rover ntrip cmcc", where any other CORS address in these
    // tests gives 3.
    Run({"mode rover cors", "<mode-rover OK", {{"ROVER_LINK", "11"}}, SYS_CMD_ROVER_MODE});
}

TEST_F(ModeLinkCmdsTest, TheUartBaseIsRefusedWhileTheSerialPortServesTheFieldBook) {
    // The same line is accepted in the table of mode lines above, so the refusal here comes from
    // the serial mode alone.
    probe.serialMode() = 3;
    Run({"mode base auto cmr uart 115200 3", "<mode-base NG uart not support, serial port connect to hb", {}});
}

// Unlike mode lines, these post no command, which Run checks for every row because none names a
// mode. The rows share one store: "uart 9600 5" saves the baud, but leaves RTKOUT_SPEED at the 2
// of the row before it. Likewise a call sign repeat time given at the end of the line becomes the
// value of CALLSIGN_ON, which is otherwise 1 for "on".
TEST_F(ModeLinkCmdsTest, LinkLinesStoreTheirLinksParameters) {
    const std::string password = Base64("pw1");
    // The number behind vrson is a set of bits for three messages: 7 switches on 1021, 1023 and
    // 1025, and 5, which is 1 + 4, leaves out 1023. The number may also stand in the place of
    // vrson, and then turns VRS on as well. A number after it goes to CORS_VPX, which is written
    // with ten decimals once a line has set it. The radio protocol must be given as a word: 3 is
    // refused although south is stored as 3.
    const LineCase cases[] = {
        {"baselink radio 9600 H transeot 1 463.125 on CALL1",
         "<baselink-radio OK",
         {{"RADIO_BBAUD", "9600"},
          {"RADIO_BPOWER", "2"},
          {"RADIO_BPROT", "0"},
          {"RADIO_BCHAN", "1"},
          {"RADIO_BFREQ", "463.1250000000"},
          {"CALLSIGN_ON", "1"},
          {"CALLSIGN_ID", "CALL1"}}},
        {"baselink radio 19200 L tt450 2 410.5 off", "<baselink-radio NG Invalid Param", {}, {}, false},
        {"baselink radio 9600 H korvan 1 463.125 on CALL2 30",
         "<baselink-radio OK",
         {{"RADIO_BPROT", "2"}, {"CALLSIGN_ON", "30"}, {"CALLSIGN_ID", "CALL2"}}},
        {"baselink radio 9600 H transeot 1", "<baselink-radio NG Invalid Param", {}},
        {"roverlink radio 9600 korvan 1 463.125", "<roverlink-radio NG Protocol not support", {}},
        {"roverlink radio 9600 3 1 463.125", "<roverlink-radio NG Protocol not support", {}},
        {"roverlink radio 9600 south 7 463.5",
         "<roverlink-radio OK",
         {{"RADIO_RBAUD", "9600"}, {"RADIO_RPROT", "3"}, {"RADIO_RCHAN", "7"}, {"CORS_VPX", "0"}}},
        {"baselink cors 10.1.2.3 2101 MOUNT1 " + password,
         "<baselink-cors OK",
         {{"CORS_BADDR", "10.1.2.3"},
          {"CORS_BPORT", "2101"},
          {"CORS_BMOUNT", "MOUNT1"},
          {"CORS_BLIST", "10.1.2.3:2101/MOUNT1"}}},
        {"baselink cors 10.1.2.3 2101", "<baselink-cors NG Invalid Param", {}},
        {"baselink ntrip 10.1.2.4 2101 M#2",
         "<baselink-ntrip OK",
         {{"CORS_BMOUNT", "M#2"}, {"CORS_BLIST", "10.1.2.3:2101/MOUNT1;10.1.2.4:2101/M#2"}}},
        {"baselink uart 115200 2", "<baselink-uart OK", {{"RTKOUT_BAUD", "115200"}, {"RTKOUT_SPEED", "2"}}},
        {"baselink uart 9600 5", "<baselink-uart OK", {{"RTKOUT_BAUD", "9600"}, {"RTKOUT_SPEED", "2"}}},
        {"baselink uart 0 1", "<baselink-uart OK", {{"RTKOUT_BAUD", "0"}, {"RTKOUT_SPEED", "1"}}},
        {"baselink uart", "<baselink-uart NG Invalid Param", {}},
        {"baselink kcs 10.0.0.5 2103", "<baselink-kcs OK", {{"KVNNET_BADDR", "10.0.0.5"}, {"KVNNET_BPORT", "2103"}}},
        {"baselink tcp 10.0.0.6", "<baselink-tcp NG Invalid Param", {}},
        {"baselink foo", "<baselink-foo NG Invalid Param", {}},
        {"roverlink cors cmcc 8002", "<roverlink-cors OK", {{"CMCC_RPORT", "8002"}}},
        {"roverlink cors a 1 m2 u " + password + " vrson",
         "<roverlink-cors OK",
         {{"CORS_RLIST", "a:1/m2"}, {"CORS_RVRS", "1"}, {"CORS_VPX", "0"}}},
        {"roverlink cors a 1 m", "<roverlink-cors OK", {{"CORS_RLIST", "a:1/m2"}, {"CORS_RVRS", "0"}}},
        {"roverlink cors a 10 m", "<roverlink-cors OK", {{"CORS_RLIST", "a:1/m2;a:10/m"}}},
        {"roverlink cors a 1 m", "<roverlink-cors OK", {{"CORS_RLIST", "a:1/m2;a:10/m"}}},
        {"roverlink cors a 2101 M u p vrson 7",
         "<roverlink-cors OK",
         {{"CORS_RVRS", "1"}, {"USERTCM1021", "1"}, {"USERTCM1023", "1"}, {"USERTCM1025", "1"}}},
        {"roverlink cors a 2101 M u p 5 0",
         "<roverlink-cors OK",
         {{"CORS_RVRS", "1"},
          {"USERTCM1021", "1"},
          {"USERTCM1023", "0"},
          {"USERTCM1025", "1"},
          {"CORS_VPX", "0.0000000000"}}},
        {"roverlink cors a 2101 M u p vrsoff", "<roverlink-cors OK", {{"CORS_RVRS", "0"}}},
        {"roverlink pda a 2101 M u p vrson", "<roverlink-pda OK", {{"PDACORS_RVRS", "1"}}},
        {"roverlink pda a 2101 M u p vrsoff", "<roverlink-pda OK", {{"PDACORS_RVRS", "0"}}},
        {"roverlink ntrip b 2101", "<roverlink-ntrip NG Invalid Param", {}},
        {"roverlink kcs 10.0.0.8 2104 BASE01",
         "<roverlink-kcs OK",
         {{"KVNNET_RADDR", "10.0.0.8"}, {"KVNNET_BASEID", "BASE01"}}},
        {"roverlink cmcc 8003 RTCM33", "<roverlink-cmcc OK", {{"CMCC_RPORT", "8003"}, {"CMCC_RMOUNT", "RTCM33"}}},
        {"roverlink tcp 10.0.0.1 9000 1",
         "<roverlink-tcp OK",
         {{"TCP_RADDR", "10.0.0.1"},
          {"TCP_RPORT", "9000"},
          {"TCP_RLIST", "10.0.0.1:9000"},
          {"CORS_VPX", "1.0000000000"}}},
        {"roverlink vpx", "<roverlink-vpx OK", {}},
        {"roverlink foo", "<roverlink-foo NG Invalid Param", {}},
        {"roverlink kcs bad\x01host 2104 B", "<roverlink-kcs NG Unprintable text.", {}},
        {"baselink tcp h\xc3\xa9te 9000", "<baselink-tcp NG Unprintable text.", {}},
    };
    for (const LineCase& c : cases) {
        Run(c);
    }
    // Base and rover credentials use different columns of the same table. The later line for the
    // same caster that names no user leaves u and pw1 in place. The lines with the password p, a
    // single character that cannot hold a whole Base64 byte, leave no row, and neither does the
    // ntrip base without a password.
    EXPECT_EQ(
        "ntrip|10.1.2.3:2101|pw1||\n"
        "ntrip|a:1||u|pw1\n",
        CredentialRows());
}

// A network link aimed at one of the receiver's own addresses and at a port
// its servers listen on (the field book's 8777, the vision link's 8776, the
// TCP cast server's and the caster's as stored) is refused before anything
// is stored; another port of the same address is a link like any other.
TEST_F(ModeLinkCmdsTest, ALinkAimedAtTheReceiversOwnServersIsRefused) {
    // The two configurable server ports are set first, because the check compares a link with the
    // stored values. The ports 8777 and 8776 need no setting.
    probe.rtkCfg()->Put_TCPCAST_PORT(9100u);
    probe.rtkCfg()->Put_NTRIPCAST_PORT(9200u);
    // The receiver's own addresses appear in several spellings: localhost, the all-zero address,
    // another address of the loopback network and one padded with zeros. Comparing the text with a
    // single address would let most of them through. The last two rows are the counterpart: an own
    // address with a free port, and a foreign address with port 8777, are both stored. It takes
    // the address and the port together to refuse a line.
    const LineCase cases[] = {
        {"baselink tcp 127.0.0.1 8777", "<baselink-tcp NG Invalid Param", {}},
        {"baselink kcs localhost 8776", "<baselink-kcs NG Invalid Param", {}},
        {"baselink cors 0.0.0.0 9200 M1", "<baselink-cors NG Invalid Param", {}},
        {"roverlink tcp 127.1.2.3 9100 1", "<roverlink-tcp NG Invalid Param", {}},
        {"roverlink cors 127.0.0.1 8777 M u p vrson", "<roverlink-cors NG Invalid Param", {}},
        {"roverlink kcs 127.000.000.001 8777 BASE01", "<roverlink-kcs NG Invalid Param", {}},
        {"mode base auto rtcm3 tcp 127.0.0.1 8777", "<mode-base NG Invalid Param", {}},
        {"mode base auto rtcm3 cors localhost 9200 M1", "<mode-base NG Invalid Param", {}},
        {"mode rover tcp 127.0.0.1 8776", "<mode-rover NG Invalid Param", {}},
        {"mode rover cors 0.0.0.0 9100 M u p vrson", "<mode-rover NG Invalid Param", {}},
        {"roverlink tcp 127.0.0.1 9000 1", "<roverlink-tcp OK", {{"TCP_RADDR", "127.0.0.1"}, {"TCP_RPORT", "9000"}}},
        {"baselink tcp 10.0.0.6 8777", "<baselink-tcp OK", {{"TCP_BADDR", "10.0.0.6"}, {"TCP_BPORT", "8777"}}},
    };
    for (const LineCase& c : cases) {
        Run(c);
    }
}

// A field that must be a number but is none, is not finite or lies beyond
// what its setting holds refuses the whole line before anything is set,
// even in memory.
TEST_F(ModeLinkCmdsTest, ANumberFieldThatIsNoNumberOrOutOfRangeRefusesTheLineAndChangesNothing) {
    // Properly encoded, so that the password is not the reason for a refusal and would show up in
    // the credential rows if a line stored it too early.
    const std::string password = Base64("pw1");
    // Several values would look valid after a careless conversion: 4294967296 is 2^32 and wraps to
    // 0, a baud that is accepted elsewhere, and 4294967301 wraps to 5, a usable set of VRS bits.
    // 0x10000 is 65536, one more than a port can be, and 1e999 overflows a double to infinity.
    // Others have a number in front and text behind it, such as 2101x. A plain number can be
    // refused too: 12345 is no accepted baud.
    const std::pair<std::string, std::string> cases[] = {
        {"mode base nan 10 20 rtcm3 tcp 1.2.3.4 5000", "<mode-base NG Param invalid"},
        {"mode base 30 10 inf rtcm3 tcp", "<mode-base NG Param invalid"},
        {"mode base 30 10x 20 rtcm3 tcp", "<mode-base NG Param invalid"},
        {"mode base auto rtcm3 radio -1 H transeot 1 463.125", "<mode-base NG Invalid Param"},
        {"mode base auto rtcm3 radio 9600 H transeot nan 463.125", "<mode-base NG Invalid Param"},
        {"mode base auto rtcm3 radio 9600 H transeot 1 nan", "<mode-base NG Invalid Param"},
        {"mode base auto rtcm3 radio 9600 H transeot 1 463.125 on ABC 1e3", "<mode-base NG Invalid Param"},
        {"mode base 30 10 20 rtcm3 kcs 10.0.0.7 70000", "<mode-base NG Invalid Param"},
        {"mode base auto rtcm3 uart 12345", "<mode-base NG Invalid Param"},
        {"mode base auto rtcm3 uart 115200 x", "<mode-base NG Invalid Param"},
        {"mode base-keep auto rtcm3 tcp 1.2.3.4 -1", "<mode-base-keep NG Invalid Param"},
        {"mode base auto rtcm3 cors 1.2.3.4 2101x M " + password, "<mode-base NG Invalid Param"},
        {"mode rover radio 9600 transeot nan 463.125", "<mode-rover NG Invalid Param"},
        {"mode rover radio 9600 transeot 1 inf", "<mode-rover NG Invalid Param"},
        {"mode rover kcs 10.0.0.8 65536 B", "<mode-rover NG Invalid Param"},
        {"mode rover pda caster 0x10000 M", "<mode-rover NG Invalid Param"},
        {"mode rover pda caster 0xg M", "<mode-rover NG Invalid Param"},
        {"mode rover cors caster 2101.5x M u " + password, "<mode-rover NG Invalid Param"},
        {"mode rover cmcc 8002a M", "<mode-rover NG Invalid Param"},
        {"mode rover tcp 10.0.0.1 abc", "<mode-rover NG Invalid Param"},
        {"baselink radio 9600x H transeot 1 463.125", "<baselink-radio NG Invalid Param"},
        {"baselink radio 9600 H transeot 1 nan", "<baselink-radio NG Invalid Param"},
        {"baselink radio 9600 H transeot 1 463.125 on CALL1 soon", "<baselink-radio NG Invalid Param"},
        {"baselink uart 4294967296", "<baselink-uart NG Invalid Param"},
        {"baselink uart 115200 nan", "<baselink-uart NG Invalid Param"},
        {"baselink kcs 10.0.0.5 1e3", "<baselink-kcs NG Invalid Param"},
        {"baselink cors 10.1.2.3 -2101 M " + password, "<baselink-cors NG Invalid Param"},
        {"roverlink radio 9600 south -7 463.5", "<roverlink-radio NG Invalid Param"},
        {"roverlink radio 9600 south 7 nan", "<roverlink-radio NG Invalid Param"},
        {"roverlink radio 9600 south 7 463.5 inf", "<roverlink-radio NG Invalid Param"},
        {"roverlink kcs 10.0.0.8 2104 B nan", "<roverlink-kcs NG Invalid Param"},
        {"roverlink cors a 2101 M u " + password + " vrson 0x7", "<roverlink-cors NG Invalid Param"},
        {"roverlink cors a 2101 M u p 4294967301", "<roverlink-cors NG Invalid Param"},
        {"roverlink cors cmcc 80020 M", "<roverlink-cors NG Invalid Param"},
        {"roverlink tcp 10.0.0.1 9000 1e999", "<roverlink-tcp NG Invalid Param"},
        {"roverlink cmcc 8003x RTCM33", "<roverlink-cmcc NG Invalid Param"},
    };
    CRtkCfg& cfg = *probe.rtkCfg();
    // Writes out whatever is still pending, so the snapshot taken next equals the state in memory.
    // Without it, the second flush could add older changes and make the comparison fail for no
    // fault of these lines.
    cfg.Flush();
    const std::string before = Conf();
    const std::string rows = CredentialRows();
    const size_t posted = probe.cmdQueueItems().size();
    for (const auto& [line, ack] : cases) {
        EXPECT_EQ(Lines{ack}, Exchange(line)) << line;
    }
    // This flush gives the comparison its force: a value that a refused line had set in memory
    // would be written now and change the file. The check comes once after all lines, so it tells
    // that something leaked, but not which line did it.
    cfg.Flush();
    EXPECT_EQ(before, Conf()) << "nothing set, not even in memory";
    EXPECT_EQ(rows, CredentialRows());
    EXPECT_EQ(posted, probe.cmdQueueItems().size()) << "no switch";
    // One of the refused lines is a base-keep line, whose port of -1 is found at its end. The flag
    // staying 0 shows that the line had no effect before that point.
    EXPECT_EQ(0, probe.changeBat().load()) << "base-keep left the battery change alone";
}

TEST_F(ModeLinkCmdsTest, CredentialsReachTheDatabaseUnchanged) {
    // Quotes, semicolons and comment dashes would end or alter an SQL statement if the text were
    // pasted into it. The user name contains no blank, because the line is split at blanks; the
    // password may contain some, since it travels in Base64.
    const std::string user = "o'neil;--\"x";
    const std::string password = "pa\"ss';--DROP TABLE NTRIPCFG;";
    // The rover line fills the user and rover password columns and the base line the base password
    // column, so both ways into the table are tried with the same difficult password.
    Run({"roverlink cors 10.2.3.4 2101 M " + user + " " + Base64(password), "<roverlink-cors OK", {}});
    Run({"baselink pda 10.2.3.5 2102 B " + Base64(password), "<baselink-pda OK", {}});
    EXPECT_EQ("ntrip|10.2.3.4:2101||" + user + "|" + password + "\nntrip|10.2.3.5:2102|" + password + "||\n",
              CredentialRows());
    const std::string conf = Conf();
    EXPECT_EQ(std::string::npos, conf.find("pa\"ss")) << "no password in rtk.conf";
    EXPECT_EQ(std::string::npos, conf.find("o'neil")) << "no user in rtk.conf";
}

// A line's credentials and settings are stored together or not at all:
// when the database refuses the credentials (a trigger stands in for a full
// disk) or cannot be written while another connection reads it, rtk.conf
// and the store stay as they were, and when rtk.conf cannot be saved (a
// directory where its temporary file goes) the database stays as it was.
TEST_F(ModeLinkCmdsTest, CredentialsAndSettingsAreStoredTogetherOrNotAtAll) {
    const std::string db = root.at("/data/misc/korvan/korvan.db").string();
    const testkit::TempDir out;
    // Runs statements through the shell in a separate process, and so over another connection than
    // the controller's. This is how the triggers appear and vanish without the controller taking
    // part.
    const auto sql = [&](const std::string& statements) {
        EXPECT_EQ(0, testkit::RunProgram({"sqlite3", db, statements}, out.path() / "sql")) << statements;
    };
    const fs::path tmp = root.at("/data/misc/korvan/rtk.conf.tmp");
    // The common tail of both triggers. RAISE(ABORT) makes the statement fail and undoes its
    // changes, for an update as well as for an insert.
    const std::string refusal = " ON NTRIPCFG BEGIN SELECT RAISE(ABORT, 'full'); END;";
    sqlite3* reader = nullptr;
    // Each obstacle comes with the step that removes it. The two run in pairs within one round of
    // the loop, so the next obstacle starts from a working state.
    const struct {
        const char* what;
        std::function<void()> block, unblock;
    } blocks[] = {
        {"the database refuses",
         [&] {
             sql("CREATE TRIGGER no_update BEFORE UPDATE" + refusal + "CREATE TRIGGER no_insert BEFORE INSERT" +
                 refusal);
         },
         [&] { sql("DROP TRIGGER no_update; DROP TRIGGER no_insert;"); }},
        {"rtk.conf cannot be saved", [&] { fs::create_directory(tmp); }, [&] { fs::remove(tmp); }},
        {"another connection holds a read transaction",
         [&] {
             ASSERT_EQ(SQLITE_OK, sqlite3_open(db.c_str(), &reader));
             // BEGIN alone takes no lock in SQLite. The SELECT does, and being inside a
             // transaction it keeps the read lock until the COMMIT, which is what stands in the
             // writer's way.
             ASSERT_EQ(SQLITE_OK, sqlite3_exec(reader, "BEGIN; SELECT * FROM NTRIPCFG", nullptr, nullptr, nullptr));
         },
         [&] {
             // Ends the transaction and with it the read lock. The connection is closed
             // afterwards, so the controller can write again in the next round.
             EXPECT_EQ(SQLITE_OK, sqlite3_exec(reader, "COMMIT", nullptr, nullptr, nullptr));
             sqlite3_close(reader);
         }},
    };
    // The first line names a caster that has a row already and the second one that has none, so
    // both changing and adding credentials are tried against each obstacle. The mount points
    // differ from the stored MP1, which makes a leaked setting visible.
    const Lines lines = {"roverlink cors 192.0.2.3 2101 MP2 user " + Base64("new"),
                         "baselink cors 192.0.2.4 2102 MP3 " + Base64("new")};
    // Stores the state that must survive the refusals. The snapshots of the file and the rows are
    // taken after this line, so they include it.
    ASSERT_EQ(Lines{"<roverlink-cors OK"}, Exchange("roverlink cors 192.0.2.3 2101 MP1 user " + Base64("old")));
    CRtkCfg& cfg = *CRtkCfg::GetInstance();
    const std::string conf = Conf();
    const std::string rows = CredentialRows();
    for (const auto& block : blocks) {
        block.block();
        EXPECT_EQ(Lines{"<roverlink-cors NG Not saved"}, Exchange(lines[0])) << block.what;
        EXPECT_EQ(Lines{"<baselink-cors NG Not saved"}, Exchange(lines[1])) << block.what;
        // The obstacle is removed before the checks, because the flush below has to succeed: with
        // the directory still in the way it could not save, and a setting left over in memory
        // would stay hidden.
        block.unblock();
        EXPECT_EQ(rows, CredentialRows()) << block.what;
        ASSERT_TRUE(cfg.Flush());
        EXPECT_TRUE(conf == Conf()) << block.what << ": rtk.conf changed";
        // The mount point in memory is still the one of the accepted line, although both the file
        // and the database were tried with MP2 in between.
        EXPECT_EQ("MP1", cfg.CORS_RMOUNT.Get()) << block.what;
    }
    // The same lines succeed once nothing stands in the way, which shows that the refusals left no
    // open transaction behind. The first caster's password changes from old to new within its one
    // row.
    EXPECT_EQ(Lines{"<roverlink-cors OK"}, Exchange(lines[0]));
    EXPECT_EQ(Lines{"<baselink-cors OK"}, Exchange(lines[1]));
    EXPECT_EQ("ntrip|192.0.2.3:2101||user|new\nntrip|192.0.2.4:2102|new||\n", CredentialRows());
}

// The credential table has no key, so a database an earlier version wrote
// may hold two rows of one caster: a line naming that caster stores its
// credentials in one row that replaces both.
TEST_F(ModeLinkCmdsTest, TwoRowsOfOneCasterTakeTheCastersNextLines) {
    const std::string db = root.at("/data/misc/korvan/korvan.db").string();
    const testkit::TempDir out;
    // The rows are inserted by the shell, since the commands themselves keep one row per caster
    // and could not produce this state.
    ASSERT_EQ(0, testkit::RunProgram({"sqlite3", db,
                                      "INSERT INTO NTRIPCFG (TYPE, ADDR, BPWD, RUSER, RPWD) VALUES "
                                      "('ntrip', '192.0.2.3:2101', 'b1', 'u1', 'p1'), "
                                      "('ntrip', '192.0.2.3:2101', 'b2', 'u2', 'p2')"},
                                     out.path() / "sql"));
    Run({"roverlink cors 192.0.2.3 2101 MP user " + Base64("new"), "<roverlink-cors OK", {{"CORS_RMOUNT", "MP"}}});
    // The two rows have become one. The base password b2 is taken over from the row inserted last,
    // while the user and the rover password are those of the new line.
    EXPECT_EQ("ntrip|192.0.2.3:2101|b2|user|new\n", CredentialRows());
    // The base line works the other way round: it replaces the base password and leaves the
    // rover's user and password as the line before stored them.
    Run({"baselink cors 192.0.2.3 2101 MP " + Base64("base"), "<baselink-cors OK", {{"CORS_BMOUNT", "MP"}}});
    EXPECT_EQ("ntrip|192.0.2.3:2101|base|user|new\n", CredentialRows());
}

// Every new caster adds a row of credentials: the database keeps those of
// the casters stored last, a caster stored again counting as new.
TEST_F(ModeLinkCmdsTest, TheDatabaseKeepsTheCredentialsOfTheCastersStoredLast) {
    // Stores a rover link whose casters differ in the last part of the address, so that each
    // number stands for a caster of its own.
    const auto store = [&](int caster) {
        const std::string line = "roverlink cors 198.51.100." + std::to_string(caster) + " 2111 M user " + Base64("p");
        EXPECT_EQ(Lines{"<roverlink-cors OK"}, Exchange(line)) << line;
    };
    // Forty casters against a limit of 32 rows: the first eight are dropped, and 9 to 40 remain.
    for (int caster = 1; caster <= 40; ++caster) {
        store(caster);
    }
    // Caster 9 would be the next to go. Storing it again makes it the newest, so the following new
    // caster pushes out 10 instead. What is left is 9 and 11 to 41, which is 1 + 31 = 32 rows.
    store(9);   // the oldest of the 32 kept
    store(41);  // drops 10, the oldest now
    const std::string rows = CredentialRows();
    // One line of output is one row, so counting line ends checks the limit itself, independently
    // of which casters were kept.
    EXPECT_EQ(static_cast<long>(kNtripCfgRowsMax), std::ranges::count(rows, '\n')) << rows;
    // The search includes the bars and the port, so it matches a whole address column and not a
    // part of a longer address.
    EXPECT_NE(std::string::npos, rows.find("|198.51.100.9:2111|")) << rows;
    EXPECT_EQ(std::string::npos, rows.find("|198.51.100.10:2111|")) << rows;
    EXPECT_NE(std::string::npos, rows.find("|198.51.100.11:2111|")) << rows;
    EXPECT_NE(std::string::npos, rows.find("|198.51.100.41:2111|")) << rows;
}

}  // namespace
