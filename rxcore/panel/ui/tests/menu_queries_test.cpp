// The texts of the menu's status queries. The menu is not opened, so the
// texts show their language keys.
#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>

#include "menu_fixture.h"
#include "testkit/output_capture.h"

namespace {

using menu_fixture::MenuTest;
using menu_fixture::ScriptedRouter;
using menu_fixture::Via;

// Checks the text of each status query with a table: a row gives the content of rtk.conf, an
// optional feed of pushed values and scripted answers, the query id and the expected text. One
// parameterised test turns a row into a menu and compares what infoQuery returns. The
// configuration has to be written before the menu is made, because the store reads its file at
// first use. Three plain tests after the table cover what it cannot express: the form of a
// question, a log line and the static key lookups.
struct QueryCase {
    const char* name;
    int id;
    const char* config;  // rtk.conf
    std::function<void(CMainUI&, ScriptedRouter&)> feed;
    std::string shown;
};

// GoogleTest finds this overload by argument lookup and prints the row's name in its messages.
// Without it the row would appear as a dump of its bytes.
void PrintTo(const QueryCase& c, std::ostream* out) { *out << c.name; }

class MenuQueryTest : public MenuTest, public ::testing::WithParamInterface<QueryCase> {};

TEST_P(MenuQueryTest, ShowsItsText) {
    const QueryCase& c = GetParam();
    Config(c.config);
    auto ui = MakeUI();
    // Rows that need only the configuration have nullptr here, and calling an empty std::function
    // would throw.
    if (c.feed) {
        c.feed(*ui, router);
    }
    EXPECT_EQ(c.shown, ui->infoQuery(c.id));
}

// 32 bytes with no terminating zero.
const std::string kFullSerial = "SN0123456789ABCDEFGHIJKLMNOPQRSTU";

// An expected text is made of language keys, so "rover network connected" is three keys in a row.
// The helpers below feed the states that several rows share.
std::vector<QueryCase> Cases() {
    auto rover = [](CMainUI& ui, ScriptedRouter& r) {
        // Work mode 2 is rover and 1, used by the next helper, is base. The idle row sets no mode
        // at all.
        ui.UpdateWorkMode(2);
        r.AnswerInt(3070, 1);
    };
    // Makes a feed for a given link state: 0 adds "disconnected" and -1 adds nothing. State 1 on
    // the radio link adds nothing either, as the row name says. The state is captured by value
    // because the returned function outlives this call.
    auto base = [](int state) {
        return [state](CMainUI& ui, ScriptedRouter& r) {
            ui.UpdateWorkMode(1);
            r.AnswerInt(3071, state);
        };
    };
    // The range is 410 to 470, so a stored 480 is shown as 470.0000. A frequency of 0.0 in the
    // list marks a channel that can be set freely; with only fixed channels, as in {463.125,
    // 464.0}, the query answers "notsupport".
    auto radio = [](std::vector<double> freqs) {
        return [freqs](CMainUI& ui, ScriptedRouter&) { ui.UpdateRadioInfo({410.0, 470.0, freqs, {}, {}}); };
    };
    // Some rows rest on arithmetic or positions. A recording of 3725 seconds is 1 hour and 2
    // minutes, the 5 seconds being dropped. The part number digits are characters 1 to 3 and 7 to
    // 11 of the answer, counted from 0, so "ABCDEFGHIJKLMN" gives "BCDHIJKL" and the shorter
    // "ABCDEFGH" just "BCDH". A base id is filled with zeros to 8 characters or cut to its first
    // 8. An answer with result -1 counts as no answer, whatever its payload holds.
    return {
        {"RoverOnANetworkLink", 3000, "ROVER_LINK=3\n", rover, "rover network connected"},
        {"RoverRecordingStatic", 3000, "ROVER_LINK=3\nSTATIC_MODE=1\n", rover, "rover network connected static"},
        {"BaseOnRadioShowsNoConnected", 3000, "BASE_LINK=1\n", base(1), "base radio"},
        {"BaseOnSerialDown", 3000, "BASE_LINK=4\n", base(0), "base uart disconnected"},
        {"BaseLinkUnanswered", 3000, "BASE_LINK=7\n", base(-1), "base pda"},
        {"Idle", 3000, "", nullptr, "idle"},
        {"Single", 3000, "", [](CMainUI& ui, ScriptedRouter&) { ui.UpdateWorkMode(3); }, "single"},
        {"BatteryOff", 3002, "", [](CMainUI& ui, ScriptedRouter&) { ui.UpdateBat(-1); }, "batoff"},
        {"RecordingUnderAnHour", 3004, "", [](CMainUI& ui, ScriptedRouter&) { ui.UpdateRecdTime(600); }, "10minute"},
        {"RecordingHours", 3004, "", [](CMainUI& ui, ScriptedRouter&) { ui.UpdateRecdTime(3725); }, "1hour2minute"},
        {"RecordLimit", 3005, "RECORD_TIME=0060\n", nullptr, "60 min"},
        {"AntennaHeight", 3006, "ANT_HEIGHT=1.5\n", nullptr, "1.5000 m"},
        {"SerialOutOff", 3007, "", nullptr, "off"},
        {"SerialOut", 3007, "", [](CMainUI&, ScriptedRouter& r) { r.AnswerText(3007, "115200 8N1"); }, "115200 8N1"},
        {"BaseCaster", 3008, "KVNNET_BADDR=caster.example\nKVNNET_BPORT=2102\n", nullptr, "caster.example:2102"},
        {"WifiAccessPoint", 3014, "WIFI_MODE=2\n", nullptr, "AP"},
        {"TcpCastOn", 3016, "", [](CMainUI&, ScriptedRouter& r) { r.AnswerInt(3016, 1); }, "on"},
        {"ModemRefused", 3020, "", [](CMainUI&, ScriptedRouter& r) { r.AnswerInt(3020, 1, -1); }, ""},
        {"Signal", 3022, "", [](CMainUI&, ScriptedRouter& r) { r.AnswerInt(3022, 57); }, "-63dBm"},
        {"SignalUnanswered", 3022, "", nullptr, ""},
        {"SimInserted", 3024, "", [](CMainUI&, ScriptedRouter& r) { r.AnswerInt(3024, 1); }, "inserted"},
        {"SimMissing", 3024, "", [](CMainUI&, ScriptedRouter& r) { r.AnswerInt(3024, 0); }, "notinserted"},
        {"RadioWithoutUhf", 3030, "", [](CMainUI& ui, ScriptedRouter&) { ui.UpdateCapability(1, 1, 1, 0, 0, 0); },
         " notsupport"},
        {"RadioChannelFree", 3031, "", [](CMainUI&, ScriptedRouter& r) { r.AnswerInt(3031, 255); }, "ch0freq"},
        {"RadioChannelUnanswered", 3031, "", nullptr, ""},
        {"FreeFrequencyLimitedToTheRange", 3037, "RADIO_RFREQ=480\n", radio({463.125, 0.0}), "470.0000"},
        {"FreeFrequencyWithoutChannels", 3038, "RADIO_BFREQ=433.5\n", nullptr, "433.5000"},
        {"FreeFrequencyNotSupported", 3037, "", radio({463.125, 464.0}), "notsupport"},
        {"ElevationMaskAuto", 3050, "MASK_ELEV=0\n", nullptr, "automode"},
        {"ElevationMask", 3050, "MASK_ELEV=15\n", nullptr, "15degree"},
        {"Summary", 3060, "",
         [](CMainUI& ui, ScriptedRouter&) {
             // Status 5 is the key "solfloat". The next row uses status 3, which has no key, and
             // there the space after the satellite count goes as well: "0|bat0%".
             ui.UpdateSats(9);
             ui.UpdateSolStat(5);
             ui.UpdateBat(64);
         },
         "9 solfloat|bat64%"},
        {"SummaryWithoutSolutionText", 3060, "", [](CMainUI& ui, ScriptedRouter&) { ui.UpdateSolStat(3); }, "0|bat0%"},
        {"SatellitesInView", 3062, "", [](CMainUI& ui, ScriptedRouter&) { ui.UpdateSatVis(12, 7, 15, 9, 2, 1); },
         "G12 R07 B15 E09 S02 Q01"},
        {"RtkQualityDefaultOnBoard2", 3083, "", [](CMainUI& ui, ScriptedRouter&) { ui.SetGnssBoard(2); },
         "rtkbalanced"},
        {"RtkQualityDefaultElsewhere", 3083, "", nullptr, "rtknormal"},
        {"DeviceName", 3091, "", [](CMainUI& ui, ScriptedRouter&) { ui.UpdateDeviceId("A12"); }, "MX77GNSS-A12"},
        {"FieldBookLink", 3093, "", [](CMainUI&, ScriptedRouter& r) { r.AnswerInt(3093, 0); }, "disconnected"},
        {"SerialNumberUnterminated", 3100, "",
         [](CMainUI&, ScriptedRouter& r) { r.AnswerText(3100, kFullSerial.substr(0, 32)); }, kFullSerial.substr(0, 23)},
        {"PartNumberDigits", 3104, "", [](CMainUI&, ScriptedRouter& r) { r.AnswerText(3100, "ABCDEFGHIJKLMN"); },
         "BCDHIJKL"},
        {"PartNumberDigitsOfAShortAnswer", 3104, "",
         [](CMainUI&, ScriptedRouter& r) { r.AnswerText(3100, "ABCDEFGH"); }, "BCDH"},
        {"BaseIdFilled", 3105, "KVNNET_BASEID=123\n", nullptr, "00000123"},
        {"BaseIdCut", 3105, "KVNNET_BASEID=1234567890\n", nullptr, "12345678"},
        {"UpgradeAvailable", 3106, "", [](CMainUI& ui, ScriptedRouter&) { ui.UpdateNewSwVer("~"); }, "Available"},
        {"UpToDate", 3106, "", [](CMainUI& ui, ScriptedRouter&) { ui.UpdateNewSwVer("0"); }, "Updated"},
        {"TiltWithoutImu", 3120, "TILT_ON=1\n", nullptr, " notsupport"},
        {"Tilt", 3120, "TILT_ON=1\n", [](CMainUI& ui, ScriptedRouter&) { ui.UpdateCapability(0, 0, 0, 1, 1, 0); },
         "on"},
        {"PoleHeight", 3121, "POLE_HEIGHT=2\n", nullptr, "2.0000 m"},
        {"DiskUsage", 3130, "", [](CMainUI& ui, ScriptedRouter&) { ui.UpdateDiskUsage(42); }, "42%"},
        {"LogDump", 3131, "LOG_DUMP=1\n", nullptr, "on"},
        {"NoSuchQuery", 3999, "", nullptr, ""},
    };
}

// The row's name becomes part of the test name, so it must be unique and hold only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Ids, MenuQueryTest, ::testing::ValuesIn(Cases()),
                         [](const auto& info) { return std::string(info.param.name); });

// With no version pushed in through UpdateNewSwVer the query shows "N/A" and sends a question of
// size 0. It carries no buffer for an answer, so it can only prompt the controller.
TEST_F(MenuTest, NoKnownVersionAsksTheControllerWithoutPayload) {
    auto ui = MakeUI();
    EXPECT_EQ("N/A", ui->infoQuery(3106));
    const auto asked = router.Arrivals(Via::kSendCmd);
    // Must be an ASSERT, as the next line reads the first element.
    ASSERT_EQ(1u, asked.size());
    const auto question = std::static_pointer_cast<CCmdMsg>(asked[0].msg);
    EXPECT_EQ(3106, question->SubId());
    EXPECT_EQ(0, question->Size());
}

TEST_F(MenuTest, TheSimCardAnswerIsLogged) {
    router.AnswerInt(3024, 0);
    auto ui = MakeUI();
    // Capturing starts after the menu is built, so the line found can only come from the query.
    testkit::OutputCapture log(STDOUT_FILENO);
    ui->infoQuery(3024);
    EXPECT_NE(std::string::npos, log.Take().find("SIMCARD: 0"));
}

// Both lookups are static and need no menu. Status 3 has no key and gives an empty text, while
// quality 255, the value for "not chosen", still has the key "rtknormal".
TEST_F(MenuTest, SolutionAndQualityKeys) {
    EXPECT_EQ("solmanual", CMainUI::getSolStatString(7));
    EXPECT_EQ("", CMainUI::getSolStatString(3));
    EXPECT_EQ("rtkaccuracy", CMainUI::getRtkQualStr(2));
    EXPECT_EQ("rtknormal", CMainUI::getRtkQualStr(255));
}

}  // namespace
