// "wificfg", "lostwifi", "serialmode", "serialswitch" and "reqsrctbl" from
// field books: what is stored, answered and posted, and what is refused.

#include <string>
#include <vector>

#include "command_fixture.h"
#include "iobase/cmd_msg.h"
#include "iobase/cutil.h"
#include "system_cmd_rules.h"
#include "testkit/output_capture.h"

namespace {

using commands_test::CommandTest;
using commands_test::Lines;

// Two command ids joined by a slash, the form WifiPosts() is compared in, so one equality check
// covers both ids, their order and the number of posts.
const std::string kWifiApply = std::to_string(CMD_WIFI) + "/" + std::to_string(WIFI_CMD_APPLY);
const std::string kWifiReset = std::to_string(CMD_WIFI) + "/" + std::to_string(WIFI_CMD_RESET);

// Keeps the places a command can leave a trace apart: Cfg() gives the settings held in memory,
// Conf() the text of the file on disk, WifiPosts() the messages queued for the Wi-Fi worker.
// Checking the first two separately tells a stored value from a flushed one.
class WirelessSerialCmdsTest : public CommandTest {
protected:
    WirelessSerialCmdsTest() : CommandTest(std::make_unique<controller_test::FakeFactory>(), {DEVT_WIFI, DEVT_NET}) {}

    CRtkCfg& Cfg() { return *CRtkCfg::GetInstance(); }
    std::string Conf() { return testkit::ReadFile(root.at("/data/misc/korvan/rtk.conf")); }
    Lines WifiPosts() { return probe.queuedMessageCommands(DEVT_WIFI); }
    // Sets a starting state without going through the command under test. A test that compares the
    // file afterwards calls Flush() itself.
    void Put(const std::vector<std::pair<const char*, std::string>>& keys) {
        for (const auto& [key, value] : keys) {
            Cfg().PutCfg(key, value);
        }
        Cfg().UpdateCache();
    }
};

// The rows run in order on one configuration and build on each other: the "AP wpa2 pw456" row
// expects the country CN and channel 6 left by the row before it, so rows cannot be reordered or
// removed alone.
TEST_F(WirelessSerialCmdsTest, WificfgStoresEachModesSettingsAndPostsTheApply) {
    // Starting values that are not empty let the rows tell a setting left alone from one that was
    // cleared.
    Put({{"WIFI_SSIDSTA", "OldNet"}, {"WIFI_PASSWDSTA", "oldpass1"}, {"WIFI_ADDRSTA", "10.1.1.1"}});
    struct Case {
        std::string line;
        std::vector<std::pair<const char*, std::string>> stored;  // key, value after the line
    };
    const Case cases[] = {
        {"wificfg sta",
         {{"WIFI_MODE", "1"}, {"WIFI_SSIDSTA", "OldNet"}, {"WIFI_PASSWDSTA", "oldpass1"}, {"WIFI_DHCPSTA", "1"}}},
        {"wificfg STA Survey none",
         {{"WIFI_SSIDSTA", "Survey"}, {"WIFI_AUTHSTA", "0"}, {"WIFI_PASSWDSTA", "oldpass1"}}},
        {"wificfg 1 Survey pw123456 192.168.1.300 10.0.0.255",
         {{"WIFI_AUTHSTA", "2"},
          {"WIFI_PASSWDSTA", "pw123456"},
          {"WIFI_DHCPSTA", "1"},
          {"WIFI_ADDRSTA", "10.1.1.1"},
          {"WIFI_BCASTSTA", ""}}},
        {"wificfg sta Survey pw123456 10.0.0.5 10.0.0.300 255.255.255.0",
         {{"WIFI_DHCPSTA", "0"},
          {"WIFI_ADDRSTA", "10.0.0.5"},
          {"WIFI_BCASTSTA", ""},
          {"WIFI_MASKSTA", "255.255.255.0"}}},
        {"wificfg ap WPA2 pw123 CN 6",
         {{"WIFI_MODE", "2"},
          {"WIFI_AUTHAP", "2"},
          {"WIFI_PASSWDAP", "pw123"},
          {"WIFI_AP_COUNTRY", "CN"},
          {"WIFI_AP_CHANNEL", "6"}}},
        {"wificfg AP wpa2 pw456", {{"WIFI_PASSWDAP", "pw456"}, {"WIFI_AP_COUNTRY", "CN"}, {"WIFI_AP_CHANNEL", "6"}}},
        {"wificfg 2 open pw789 de 0",
         {{"WIFI_AUTHAP", "0"}, {"WIFI_PASSWDAP", "pw456"}, {"WIFI_AP_COUNTRY", "de"}, {"WIFI_AP_CHANNEL", "0"}}},
        {"wificfg ap WEP none US 197", {{"WIFI_AUTHAP", "4"}, {"WIFI_PASSWDAP", "pw456"}, {"WIFI_AP_CHANNEL", "197"}}},
        {"wificfg OFF", {{"WIFI_MODE", "0"}}},
    };
    for (const Case& c : cases) {
        // The mode word starts at 8, after "wificfg ". For "wificfg STA Survey none" the next
        // space is at 11, giving 3 characters, "STA". Without a further space find returns npos,
        // and substr cuts the huge count to the end of the line. The reply repeats the word in the
        // case it was typed.
        const std::string word = c.line.substr(8, c.line.find(' ', 8) - 8);
        EXPECT_EQ((Lines{"<wificfg-" + word + " OK"}), Exchange(c.line)) << c.line;
        for (const auto& [key, value] : c.stored) {
            EXPECT_EQ(value, Cfg().GetCfg(key)) << c.line << ": " << key;
        }
        EXPECT_NE(std::string::npos, Conf().find("WIFI_MODE=" + Cfg().GetCfg("WIFI_MODE"))) << "flushed";
    }
    // One apply for each row, including the one that switches Wi-Fi off.
    EXPECT_EQ(Lines(std::size(cases), kWifiApply), WifiPosts());
    EXPECT_EQ(0, probe.wifiMode().load());
}

TEST_F(WirelessSerialCmdsTest, WificfgRefusesUnknownWordsAndCountriesOrChannelsThatAreNotOnesWithoutStoringAnything) {
    Put({{"WIFI_AP_COUNTRY", "FR"}, {"WIFI_AP_CHANNEL", "11"}});
    // The file must hold the starting values before it is copied, or a later flush of them would
    // look like a change made by a refused line.
    Cfg().Flush();
    const std::string before = Conf();
    // Most of these lines are good up to their last words, so an unchanged file shows that the
    // whole line is checked before the first key is stored. "Sta" is refused although "sta" and
    // "STA" are accepted.
    for (const std::string line :
         {"wificfg Sta", "wificfg station", "wificfg ap WPA2 pw123 $(reboot) 6", "wificfg ap WPA2 pw123 C 6",
          "wificfg ap WPA2 pw123 CN;x 6", "wificfg ap WPA2 pw123 CN 6;x", "wificfg ap WPA2 pw123 CN abc"}) {
        const std::string word = line.substr(8, line.find(' ', 8) - 8);
        EXPECT_EQ((Lines{"<wificfg-" + word + " NG Invalid Param"}), Exchange(line)) << line;
    }
    // The two escaped bytes are one accented letter in UTF-8; such a line gets its own answer
    // instead of "Invalid Param".
    EXPECT_EQ((Lines{"<wificfg-ap NG Unprintable text."}), Exchange("wificfg ap WPA2 pw123 C\xc3\xa9 6"));
    EXPECT_EQ(before, Conf());
    EXPECT_EQ("FR", Cfg().GetCfg("WIFI_AP_COUNTRY"));
    EXPECT_TRUE(WifiPosts().empty());

    // With this flag at 0 even the unknown word "none" is answered "Not support.", so the flag is
    // tested before the word is. The file is compared before "wificfg ap", which is accepted.
    probe.wifiByApp() = 0;
    EXPECT_EQ((Lines{"<wificfg-sta NG Not support."}), Exchange("wificfg sta Net pw123456"));
    EXPECT_EQ((Lines{"<wificfg-none NG Not support."}), Exchange("wificfg none"));
    EXPECT_EQ(before, Conf());
    EXPECT_EQ((Lines{"<wificfg-ap OK"}), Exchange("wificfg ap")) << "the access point is always accepted";
    EXPECT_EQ((Lines{kWifiApply}), WifiPosts());
}

TEST_F(WirelessSerialCmdsTest, TheWificfgReportReadsEveryFieldWithinItsWidth) {
    const std::string ssid32(32, 'S');
    const std::string password16 = "0123456789abcdef";
    struct Case {
        std::string line;
        std::string report;
    };
    // The first row overruns both widths and is cut to 32 and 16 characters. Channel 0 is reported
    // as an empty field, and the authentication as its number, 1 for WPA.
    const Case cases[] = {
        {"wificfg sta " + ssid32 + "-and-more " + password16 + "-more dhcp",
         "#wificfg,sta," + ssid32 + "," + password16 + ",dhcp,"},
        {"wificfg sta Net pw123456 10.0.0.5", "#wificfg,sta,Net,pw123456,10.0.0.5,,"},
        {"wificfg sta Net pw123456 10.0.0.5 10.0.0.255 255.255.255.0",
         "#wificfg,sta,Net,pw123456,10.0.0.5,10.0.0.255,255.255.255.0,"},
        {"wificfg ap WPA pw123 CN 6", "#wificfg,ap,1,pw123,CN,6"},
        {"wificfg ap WPA pw123 US 0", "#wificfg,ap,1,pw123,US,"},
        {"wificfg off", "#wificfg,off"},
    };
    for (const Case& c : cases) {
        Exchange(c.line);
        // Capture starts after the setting line, so the log holds only what the report prints. The
        // reply carries the password in full; "pw123" is also the start of "pw123456", so one
        // search covers both.
        testkit::OutputCapture console(STDOUT_FILENO);
        EXPECT_EQ((Lines{"<wificfg OK", c.report}), Exchange("wificfg")) << c.line;
        const std::string log = console.Take();
        EXPECT_NE(std::string::npos, log.find("[WIFICFG]: #wificfg,")) << log;
        EXPECT_EQ(std::string::npos, log.find("pw123")) << "the password is masked in the log";
    }
}

// A field book that lost its Wi-Fi asks over another link, where it has not
// logged in.
TEST_F(WirelessSerialCmdsTest, LostwifiRestartsTheWifiOncePerLossForTheRightNameFromAnyClient) {
    // The name is checked before the pending loss: a wrong name gets "UnMatch" whether or not a
    // loss is pending.
    EXPECT_EQ((Lines{"<lostwifi-Other NG UnMatch"}), Exchange("lostwifi Other", stranger));
    EXPECT_EQ((Lines{"<lostwifi-" + controller.GetSSID() + " NG Frequently"}),
              Exchange("lostwifi " + controller.GetSSID(), stranger))
        << "no loss pending";
    // Any nonzero time would do as a pending loss here; the accepted request sets it back to 0,
    // which is why the repeat below is refused.
    probe.linkLostTime() = 1700000000;
    EXPECT_EQ((Lines{"<lostwifi-Other NG UnMatch"}), Exchange("lostwifi Other", stranger));
    EXPECT_EQ(1700000000, probe.linkLostTime().load()) << "another name restarts nothing";
    EXPECT_EQ((Lines{"<lostwifi-" + controller.GetSSID() + " OK"}),
              Exchange("lostwifi " + controller.GetSSID(), stranger));
    EXPECT_EQ(0, probe.linkLostTime().load());
    EXPECT_EQ((Lines{"<lostwifi-" + controller.GetSSID() + " NG Frequently"}),
              Exchange("lostwifi " + controller.GetSSID()));
    EXPECT_EQ((Lines{kWifiReset}), WifiPosts());
}

TEST_F(WirelessSerialCmdsTest, SerialmodeSwitchesThePortUnlessItServesACorrectionOrDataOutput) {
    probe.serialMode() = 3;
    EXPECT_EQ((Lines{"<serialmode-EXRADIO OK"}), Exchange("serialmode EXRADIO"));
    EXPECT_TRUE(Waiting(stranger).empty()) << "not to a client that has not logged in";
    EXPECT_EQ(0, probe.serialMode().load());
    EXPECT_EQ("0", Cfg().GetCfg("TEST_MODE"));

    struct Refusal {
        int workMode, baseLink, outSerial;
    };
    // Each row has one reason to refuse: a base with link 4, then a rover whose serial output is
    // on. The base with link 1 and no output further down is accepted.
    for (const Refusal r : {Refusal{WORK_MODE_BASE, 4, 0}, Refusal{WORK_MODE_ROVER, 4, 1}}) {
        probe.workMode() = r.workMode;
        probe.baseLink() = r.baseLink;
        probe.outSerial() = r.outSerial;
        EXPECT_EQ((Lines{"<serialmode-serial NG Not support."}), Exchange("serialmode serial"));
        EXPECT_EQ(0, probe.serialMode().load());
    }
    // The port is still in use from the last row, yet the answer is "Invalid Param": the word is
    // checked first.
    EXPECT_EQ((Lines{"<serialmode-radio NG Invalid Param"}), Exchange("serialmode radio"));
    EXPECT_EQ("0", Cfg().GetCfg("TEST_MODE"));

    probe.workMode() = WORK_MODE_BASE;
    probe.baseLink() = 1;
    probe.outSerial() = 0;
    EXPECT_EQ((Lines{"<serialmode-Serial OK"}), Exchange("serialmode Serial"));
    EXPECT_EQ(3, probe.serialMode().load());
    EXPECT_NE(std::string::npos, Conf().find("TEST_MODE=3")) << "flushed";
}

TEST_F(WirelessSerialCmdsTest, SerialswitchIsServedOnlyWhileThePortIsAFieldBookLink) {
    EXPECT_EQ((Lines{"<serialswitch-on NG Not support."}), Exchange("serialswitch on"));
    probe.serialMode() = 3;
    // Only the number of answers is checked, one line each, even for a word that is neither on nor
    // off.
    for (const char* line : {"serialswitch ON", "serialswitch off", "serialswitch maybe"}) {
        EXPECT_EQ(1U, Exchange(line).size()) << line;
    }
    EXPECT_EQ((Lines{"<serialswitch-Off OK"}), Exchange("serialswitch Off"));
}

TEST_F(WirelessSerialCmdsTest, ReqsrctblPostsABoundedRequestToTheNetworkWorker) {
    EXPECT_EQ((Lines{"<reqsrctbl-caster.example NG"}), Exchange("reqsrctbl caster.example 0"));
    EXPECT_EQ((Lines{"<reqsrctbl-caster.example NG"}), Exchange("reqsrctbl caster.example"));
    // The two spaces make the address empty, so the reply has no name after the command.
    EXPECT_EQ((Lines{"<reqsrctbl NG"}), Exchange("reqsrctbl  2101"));
    // A port that is no number or none of 16 bits asks for nothing.
    for (const char* port : {"67637", "-63435", "2101x", "0x835", "nan"}) {
        EXPECT_EQ((Lines{"<reqsrctbl-caster.example NG"}), Exchange("reqsrctbl caster.example " + std::string(port)))
            << port;
    }
    // Nor does a request to one of the receiver's own servers.
    for (const char* target : {"127.0.0.1 8777", "localhost 8776", "0.0.0.0 2101"}) {
        const std::string line = "reqsrctbl " + std::string(target);
        EXPECT_EQ((Lines{"<reqsrctbl-" + line.substr(10, line.find(' ', 10) - 10) + " NG"}), Exchange(line)) << line;
    }
    EXPECT_TRUE(probe.msgQueueItems(DEVT_NET).empty());

    // 9 characters and 31 more make 40, 8 over the credential field; the address below has 126 + 4
    // = 130, 2 over its 128.
    const std::string credential40 = "surveyor:" + std::string(31, 'k');
    ASSERT_EQ(40U, credential40.size());
    const std::string encoded = CUtil::Base64Encode(reinterpret_cast<const unsigned char*>(credential40.data()), 40);
    const std::string address130 = std::string(126, 'a') + ".net";
    EXPECT_TRUE(Exchange("reqsrctbl caster.example 2101 " + encoded).empty()) << "answered by the request";
    EXPECT_TRUE(Exchange("reqsrctbl " + address130 + " 2101").empty());

    const auto posted = probe.msgQueueItems(DEVT_NET);
    ASSERT_EQ(2U, posted.size());
    std::vector<syscmd::SrcTblRequest> requests;
    for (const auto& msg : posted) {
        const auto command = std::dynamic_pointer_cast<CCmdMsg>(msg);
        ASSERT_TRUE(command);
        EXPECT_EQ(CMD_SYS, command->CmdId());
        EXPECT_EQ(SYS_CMD_SRCTBL_REQ, command->SubId());
        // Checked before decoding, since the decoder is told to read kSrcTblReqSize bytes of the
        // payload.
        ASSERT_EQ(static_cast<int>(syscmd::kSrcTblReqSize), command->Size());
        const auto request = syscmd::DecodeSrcTblReq(command->GetCmd()->payload, syscmd::kSrcTblReqSize);
        ASSERT_TRUE(request);
        requests.push_back(*request);
    }
    EXPECT_EQ(2101, requests[0].port);
    EXPECT_EQ("caster.example", requests[0].address);
    // The command takes the credential in Base64 and posts it decoded, so the cut applies to the
    // plain text.
    EXPECT_EQ(credential40.substr(0, 32), requests[0].credential) << "cut to its 32-byte field";
    EXPECT_EQ(address130.substr(0, 128), requests[1].address);
    EXPECT_EQ("", requests[1].credential);
}

}  // namespace
