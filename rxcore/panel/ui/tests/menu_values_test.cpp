// The menu's value items and the configuration store: loading, the function
// key's changes, storing on confirm, and the commands each taken value sends.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "menu_fixture.h"
#include "testkit/output_capture.h"

namespace {

using menu_fixture::MenuTest;
using menu_fixture::Via;
using Sent = std::vector<std::tuple<int, int, int>>;

// Follows values from rtk.conf through the menu's items and back. A test writes the file, opens
// the menu, walks to an item with the select key and changes it with the function key. It then
// compares three places: the row on the panel, the text saved in the file and the commands the
// router received. Confirm items store the values of their page before they send their event, and
// choose items do both at each step, so a failed save must leave the file, the store and the
// router untouched. Key counts depend on the order of the items in the test menu.
constexpr int kFunction = UI_KEY_FUNCTION;
constexpr int kSelect = UI_KEY_SELECT;

class MenuValuesTest : public MenuTest {
protected:
    // Fetched anew at each use, so the store is first created after the test has written its
    // configuration.
    CRtkCfg& Cfg() { return *CRtkCfg::GetInstance(); }
    // Reopens the store from the files, as another process would read them.
    std::string Saved(const std::string& key) {
        // The key must stand at the start of a line, either after a newline or at the very start
        // of the file. A plain search for "BASE_LINK=" would also match inside a longer key that
        // ends the same way.
        const std::string text = testkit::ReadFile(conf);
        const size_t at = text.find("\n" + key + "=") != std::string::npos ? text.find("\n" + key + "=") + 1
                          : text.rfind(key + "=", 0) == 0                  ? 0
                                                                           : std::string::npos;
        // A missing key and a key with an empty value both give an empty string, so a test cannot
        // tell them apart with this helper.
        if (at == std::string::npos) {
            return {};
        }
        const size_t value = at + key.size() + 1;
        // The value ends at the first space or newline. If neither follows, find_first_of returns
        // npos, the length becomes very large and substr cuts it at the end of the text.
        return text.substr(value, text.find_first_of(" \n", value) - value);
    }
    // Opens the top-level item `index` (0-based) of the test menu.
    void OpenTopItem(CMainUI& ui, int index) {
        // Counts from the current item, so the first top-level item must be current, as it is
        // right after Open.
        Press(ui, kSelect, index);
        Press(ui, kFunction);
    }
};

TEST_F(MenuValuesTest, ConfirmingRoverStoresTheModeTheParentsLinkAndTheEditedValues) {
    Config("ANT_HEIGHT=1.5\nWORK_MODE=3\n");
    auto ui = MakeUI();
    ASSERT_EQ(0, ui->Open());
    OpenTopItem(*ui, 1);  // Mode: the title is skipped, "Rover setup" is current
    Press(*ui, kFunction);
    EXPECT_TRUE(ShowsCurrent(1, "1.5000"));
    // The first function key only starts the edit; from then on each one raises the digit under
    // the cursor.
    Press(*ui, kFunction);  // edit from position 0
    Press(*ui, kFunction);  // 1 -> 2
    // Only the edited character is inverted, here from 0 up to but not including 1.
    EXPECT_TRUE(ShowsLine(1, "2.5000", 0, 0, 1));
    Press(*ui, kSelect, 5);  // 0 -> 2 -> 3 -> 4 -> 5 -> past the end: the next item
    EXPECT_TRUE(ShowsCurrent(2, "OK"));
    // One key stores everything at once: the work mode from the confirm item, the link from the
    // item above the page and the edited height. The configuration held no ROVER_LINK, so the 3
    // can only come from the menu file.
    Press(*ui, kFunction);
    EXPECT_EQ("2", Saved("WORK_MODE"));
    EXPECT_EQ("3", Saved("ROVER_LINK")) << "the parent's mode";
    EXPECT_EQ("2.5000", Saved("ANT_HEIGHT"));
    EXPECT_EQ(2, Cfg().WORK_MODE) << "the cache was reloaded";
    EXPECT_EQ(3u, Cfg().ROVER_LINK);
    EXPECT_EQ((Sent{{CMD_SYS, SYS_CMD_ROVER_MODE, DEVT_DISP}}), router.Sent(Via::kSendCmdNB));
    EXPECT_TRUE(ShowsCurrent(1, "Rover setup"));
}

TEST_F(MenuValuesTest, ConfirmingBaseTakesLinkOneWithoutModeAndCancelDropsChanges) {
    Config("ANT_HEIGHT=1.5\nBASE_FIX=1\n");
    auto ui = MakeUI();
    ASSERT_EQ(0, ui->Open());
    OpenTopItem(*ui, 1);
    Press(*ui, kFunction);
    Press(*ui, kFunction, 2);  // 1.5000 -> 2.5000
    // Five steps leave the edited value for "OK", as in the test above, and the sixth goes on to
    // "Cancel".
    Press(*ui, kSelect, 6);
    EXPECT_TRUE(ShowsCurrent(3, "Cancel"));
    Press(*ui, kFunction);  // back to "Rover setup", its values loaded again
    Press(*ui, kFunction);
    EXPECT_TRUE(ShowsCurrent(1, "1.5000")) << "the edit was dropped";
    // Saving leaves a .bak file next to rtk.conf, so its absence shows that the file was never
    // rewritten.
    EXPECT_FALSE(std::filesystem::exists(conf.string() + ".bak")) << "nothing saved";

    // The value is not being edited now, so a single step leaves it and two reach "Cancel".
    Press(*ui, kSelect, 2);
    EXPECT_TRUE(ShowsCurrent(3, "Cancel"));
    Press(*ui, kSelect);
    EXPECT_TRUE(ShowsCurrent(1, "1.5000")) << "the rewind skips the title";
    Press(*ui, kSelect, 2);
    Press(*ui, kFunction);
    Press(*ui, kSelect);
    EXPECT_TRUE(ShowsCurrent(2, "Base setup"));
    Press(*ui, kFunction);
    EXPECT_TRUE(ShowsCurrent(1, "OK"));
    Press(*ui, kFunction);
    // The base item names no mode of its own, so link 1 is taken. BASE_FIX was 1 in the file and
    // comes out as 0, although no key touched it.
    EXPECT_EQ("1", Saved("WORK_MODE"));
    EXPECT_EQ("1", Saved("BASE_LINK"));
    EXPECT_EQ("0", Saved("BASE_FIX"));
    EXPECT_EQ((Sent{{CMD_SYS, SYS_CMD_BASE_MODE, DEVT_DISP}}), router.Sent(Via::kSendCmdNB));
}

// One way for an event to leave the menu: the item's XML, the router operation it must use, and
// the command, sub id and destination that must arrive.
struct EventCase {
    const char* name;
    const char* item;  // one top-level menu item
    Via via;
    int cmd;
    int sub;
    int dst;
};

void PrintTo(const EventCase& c, std::ostream* out) { *out << c.name; }

class MenuEventTest : public MenuTest, public ::testing::WithParamInterface<EventCase> {};

// Every way a taken value leaves for the controller.
TEST_P(MenuEventTest, TheItemSendsItsEventInItsForm) {
    const EventCase& c = GetParam();
    // The menu file is replaced before Open reads it, so the item under test is the only one and
    // is already current.
    testkit::WriteFile(xmlDir / "main_adv.xml", std::string("<MAINUI>") + c.item + "</MAINUI>");
    auto ui = MakeUI();
    // Without this the Wi-Fi mode item is fixed to access point instead of stepping through its
    // options.
    ui->UpdateWifiControlledByApp(1);
    ASSERT_EQ(0, ui->Open());
    testkit::OutputCapture log(STDOUT_FILENO);
    Press(*ui, kFunction);
    EXPECT_NE(std::string::npos,
              log.Take().find("CMD id: " + std::to_string(c.cmd) + ", subid: " + std::to_string(c.sub)));
    // The whole list is compared, so an event sent twice fails as well. The loop below makes sure
    // that it did not also leave through another operation.
    EXPECT_EQ((Sent{{c.cmd, c.sub, c.dst}}), router.Sent(c.via));
    for (Via other : {Via::kSendCmd, Via::kSendCmdNB, Via::kSendMsg}) {
        if (other != c.via) {
            EXPECT_TRUE(router.Sent(other).empty());
        }
    }
}

// The key has to be a string literal, as it is joined to its neighbours, while the event number is
// turned into text by the preprocessor. Two options are enough for one key press to change the
// value.
#define RX_CHOOSE(key, event)                               \
    "<ITEM type=\"choose\" cfg=\"" key "\" event=\"" #event \
    "\"><O index=\"0\" value=\"0\"/><O index=\"1\" value=\"1\"/></ITEM>"
#define RX_CONFIRM(event) "<ITEM type=\"confirm\" event=\"" #event "\"/>"

// Events 2018 and 2032 have no system command and go out as CMD_UI under their own number; the
// others are translated first. Sent() leaves out CMD_UI sub ids from 3000 up as questions, yet
// event 4010 is still seen because it arrives as CMD_SYS 56.
INSTANTIATE_TEST_SUITE_P(
    Forms, MenuEventTest,
    ::testing::Values(
        EventCase{"ChooseWithoutSysCmd", RX_CHOOSE("VOICE_ON", 2018), Via::kSendCmd, CMD_UI, 2018, 0},
        EventCase{"ChooseWifiApply", RX_CHOOSE("WIFI_MODE", 2024), Via::kSendMsg, CMD_WIFI, WIFI_CMD_APPLY, DEVT_WIFI},
        EventCase{"ChooseLanguage", RX_CHOOSE("LANG_SET", 2003), Via::kSendCmd, CMD_SYS, SYS_CMD_SET_LANG, 0},
        EventCase{"ChooseCommand56", RX_CHOOSE("BASE_FMT", 4010), Via::kSendCmd, CMD_SYS, 56, 0},
        EventCase{"ChooseQueued", RX_CHOOSE("TILT_ON", 2013), Via::kSendCmdNB, CMD_SYS, SYS_CMD_SET_IMU, 0},
        EventCase{"ConfirmWithoutSysCmd", RX_CONFIRM(2032), Via::kSendCmd, CMD_UI, 2032, 0},
        EventCase{"ConfirmWifiApply", RX_CONFIRM(2024), Via::kSendMsg, CMD_WIFI, WIFI_CMD_APPLY, DEVT_WIFI},
        EventCase{"ConfirmSerialOut", RX_CONFIRM(2091), Via::kSendCmd, CMD_SYS, SYS_CMD_SERIAL_OUT, 0},
        EventCase{"ConfirmCommand56", RX_CONFIRM(4010), Via::kSendCmd, CMD_SYS, 56, 0},
        EventCase{"ConfirmDeleteStatic", RX_CONFIRM(2083), Via::kSendCmdNB, CMD_SYS, SYS_CMD_DEL_STATIC, 0},
        EventCase{"ConfirmLogDownload", RX_CONFIRM(2081), Via::kSendCmdNB, CMD_SYS, SYS_CMD_LOG_DOWNLOAD, 0},
        EventCase{"ConfirmToTheDisplay", RX_CONFIRM(2080), Via::kSendCmdNB, CMD_SYS, SYS_CMD_DEL_ALL, DEVT_DISP},
        EventCase{"ConfirmSingle", RX_CONFIRM(2014), Via::kSendCmdNB, CMD_SYS, SYS_CMD_SINGLE_MODE, DEVT_DISP}),
    [](const auto& info) { return std::string(info.param.name); });

// A result of 0 means that there is no system command, and the event then travels as CMD_UI. Event
// 2024 gives a Wi-Fi command number, so the result alone does not tell which command id it belongs
// to.
TEST_F(MenuValuesTest, EventsMapOntoSystemCommands) {
    EXPECT_EQ(SYS_CMD_BASE_MODE, CMainUI::uiEvent2SysCmd(2000));
    EXPECT_EQ(SYS_CMD_NTRIP_CAST, CMainUI::uiEvent2SysCmd(2100));
    EXPECT_EQ(WIFI_CMD_APPLY, CMainUI::uiEvent2SysCmd(2024));
    EXPECT_EQ(56, CMainUI::uiEvent2SysCmd(4010));
    EXPECT_EQ(0, CMainUI::uiEvent2SysCmd(2018));
    EXPECT_EQ(0, CMainUI::uiEvent2SysCmd(1000));
}

TEST_F(MenuValuesTest, ChooseItemsStepAndTheirSpecialKeys) {
    Config("VOICE_ON=1\nBASE_FMT=1\nLANG_SET=0\nWIFI_MODE=1\n");
    auto ui = MakeUI();
    // The board decides which correction formats can be chosen, so it is set before the items
    // load.
    ui->SetGnssBoard(8);
    ASSERT_EQ(0, ui->Open());
    OpenTopItem(*ui, 4);
    Press(*ui, kSelect);
    EXPECT_TRUE(ShowsCurrent(2, "Voice:N/S")) << "no voice hardware";
    Press(*ui, kFunction);
    EXPECT_TRUE(ShowsCurrent(2, "Voice:N/S"));
    // Without voice hardware the key selects nothing and the stored 1 stays, but the event is sent
    // all the same.
    EXPECT_EQ("1", Saved("VOICE_ON")) << "nothing selected: nothing stored";
    EXPECT_EQ((Sent{{CMD_UI, UI_EVENT_VOICE, 0}}), router.Sent(Via::kSendCmd));

    Press(*ui, kSelect, 2);
    EXPECT_TRUE(ShowsCurrent(3, "Fmt:RTCM3")) << "1 (CMR+) shows as 3 on this board";
    Press(*ui, kFunction);
    EXPECT_TRUE(ShowsCurrent(3, "Fmt:CMR"));
    testkit::OutputCapture log(STDOUT_FILENO);
    // The step after CMR would be CMR+, which this board lacks, so the same key press moves on to
    // the next format.
    Press(*ui, kFunction);
    EXPECT_NE(std::string::npos, log.Take().find("CMR+ not supported by this device, skip."));
    EXPECT_TRUE(ShowsCurrent(3, "Fmt:RTCM2.3"));
    EXPECT_EQ("3", Saved("BASE_FMT"));

    Press(*ui, kSelect, 6);  // back to the title's next: Lang
    EXPECT_TRUE(ShowsCurrent(1, "Lang:English"));
}

// The file says 1 but the item shows the access point. The key does not change the text, yet it
// stores 2 and sends the apply command, which brings the file in line with the panel.
TEST_F(MenuValuesTest, WifiModeIsFixedToAccessPointUnlessTheApplicationControlsIt) {
    Config("WIFI_MODE=1\n");
    auto ui = MakeUI();
    ASSERT_EQ(0, ui->Open());
    OpenTopItem(*ui, 3);
    Press(*ui, kSelect, 4);
    EXPECT_TRUE(ShowsCurrent(3, "WiFi:AP"));
    Press(*ui, kFunction);
    EXPECT_TRUE(ShowsCurrent(3, "WiFi:AP"));
    EXPECT_EQ("2", Saved("WIFI_MODE"));
    EXPECT_EQ((Sent{{CMD_WIFI, WIFI_CMD_APPLY, DEVT_WIFI}}), router.Sent(Via::kSendMsg));
}

// Values the store cannot save (a directory where the temporary file of
// rtk.conf goes, as a full disk would) change nothing: no value is kept in
// the store, no event goes out.
TEST_F(MenuValuesTest, AConfirmTheStoreCannotSaveSendsNoEvent) {
    Config("ANT_HEIGHT=1.5\nWORK_MODE=3\n");
    auto ui = MakeUI();
    ASSERT_EQ(0, ui->Open());
    // Made only after Open, so loading works and just the later save fails: a directory of that
    // name cannot be opened for writing.
    std::filesystem::create_directory(conf.string() + ".tmp");
    OpenTopItem(*ui, 1);
    Press(*ui, kFunction);
    Press(*ui, kFunction, 2);  // 1.5000 -> 2.5000
    Press(*ui, kSelect, 5);
    ASSERT_TRUE(ShowsCurrent(2, "OK"));
    Press(*ui, kFunction);
    EXPECT_EQ(3, Cfg().WORK_MODE);
    EXPECT_EQ("3", Saved("WORK_MODE"));
    // The text is still "1.5" and not "1.5000", so not even the same height in the menu's format
    // was written back.
    EXPECT_EQ("1.5", Saved("ANT_HEIGHT"));
    EXPECT_EQ("1.5", Cfg().GetCfg("ANT_HEIGHT"));
    EXPECT_TRUE(router.Sent(Via::kSendCmdNB).empty()) << "no mode switch";
    // The page loads its values from the store again, so the edited 2.5000 is gone.
    Press(*ui, kFunction);
    EXPECT_TRUE(ShowsCurrent(1, "1.5000")) << "the stored value shown again";
}

// The same rule for an item that stores at once, without a confirm: the save fails, so the file
// and the store keep 1 and the apply command is held back.
TEST_F(MenuValuesTest, AChoiceTheStoreCannotSaveSendsNoEvent) {
    Config("WIFI_MODE=1\n");
    auto ui = MakeUI();
    ASSERT_EQ(0, ui->Open());
    std::filesystem::create_directory(conf.string() + ".tmp");
    OpenTopItem(*ui, 3);
    Press(*ui, kSelect, 4);
    ASSERT_TRUE(ShowsCurrent(3, "WiFi:AP"));
    Press(*ui, kFunction);
    EXPECT_EQ("1", Saved("WIFI_MODE"));
    EXPECT_EQ("1", Cfg().GetCfg("WIFI_MODE"));
    EXPECT_TRUE(router.Sent(Via::kSendMsg).empty()) << "no Wi-Fi apply";
}

TEST_F(MenuValuesTest, AddressEditsKeepEachNumberWithin255) {
    Config("TEMP_TCPBADDR=192.168.1.250\n");
    auto ui = MakeUI();
    ASSERT_EQ(0, ui->Open());
    OpenTopItem(*ui, 3);
    Press(*ui, kSelect);
    // Each number is filled to three digits, which gives every digit a fixed position while
    // editing.
    EXPECT_TRUE(ShowsCurrent(2, "192.168.001.250"));
    Press(*ui, kFunction);
    // The 15 characters hold 12 digits and three dots, so 11 steps lead from the first digit to
    // the last, at position 14.
    Press(*ui, kSelect, 11);  // dots are stepped over
    Press(*ui, kFunction);
    EXPECT_TRUE(ShowsLine(2, "192.168.001.251", 0, 14, 15));
    // From 251 four presses reach 255. The fifth would make 256, so the last digit turns to 0 and
    // the number is 250 again.
    Press(*ui, kFunction, 5);  // up to 255, then 256 turns the digit to 0
    EXPECT_TRUE(ShowsLine(2, "192.168.001.250", 0, 14, 15));
    Press(*ui, kSelect);     // past the end: the port
    // The page has eight items below its title, so seven steps from the port pass the rewind and
    // end on the address.
    Press(*ui, kSelect, 7);  // round to the address again
    EXPECT_TRUE(ShowsCurrent(2, "192.168.001.250"));
    Press(*ui, kFunction);
    // Ten steps reach position 13, the tens digit of the last number.
    Press(*ui, kSelect, 10);
    Press(*ui, kFunction);  // 250 -> 260: the digit turns to 0
    EXPECT_TRUE(ShowsLine(2, "192.168.001.200", 0, 13, 14));
}

TEST_F(MenuValuesTest, NumberEditsStayWithinTheItemsRange) {
    Config("MASK_ELEV=85\n");
    auto ui = MakeUI();
    ASSERT_EQ(0, ui->Open());
    OpenTopItem(*ui, 4);
    Press(*ui, kSelect, 5);
    EXPECT_TRUE(ShowsCurrent(3, "85"));
    // The first press starts the edit and the second raises 8 to 9. As 95 is above 90, the digit
    // turns to 0, and 05 is accepted because it is just the minimum.
    Press(*ui, kFunction, 2);  // 95 is above 90
    EXPECT_TRUE(ShowsLine(3, "05", 0, 0, 1));
    // From 05 eight presses give 15, 25 and so on up to 85, none of them skipped.
    Press(*ui, kFunction, 8);
    EXPECT_TRUE(ShowsLine(3, "85", 0, 0, 1)) << "every press raises the digit once";
    Press(*ui, kFunction);
    EXPECT_TRUE(ShowsLine(3, "05", 0, 0, 1));
}

TEST_F(MenuValuesTest, BelowTheMinimumTheDigitKeepsRising) {
    Config("MASK_ELEV=93\n");  // shown at most 90
    auto ui = MakeUI();
    ASSERT_EQ(0, ui->Open());
    OpenTopItem(*ui, 4);
    Press(*ui, kSelect, 5);
    EXPECT_TRUE(ShowsCurrent(3, "90"));
    // After the start of the edit the 9 turns to 0. This gives 00, which is below the minimum of
    // 5, so the same press raises the digit once more to 10.
    Press(*ui, kFunction, 2);  // 90 -> 00 is below 5: 10
    EXPECT_TRUE(ShowsLine(3, "10", 0, 0, 1));
}

// There is no configuration at all, so address and port come from the defaults. The panel shows
// the port with five digits, "01000", while the file gets "1000".
TEST_F(MenuValuesTest, EmptyPortsLoadAs1000AndStoreWithoutLeadingZeros) {
    auto ui = MakeUI();
    ASSERT_EQ(0, ui->Open());
    OpenTopItem(*ui, 3);
    Press(*ui, kSelect, 6);
    EXPECT_TRUE(ShowsCurrent(3, "01000"));
    // The port shown is the seventh of eight items: two steps rewind to the server list, two more
    // reach the other port, and one the confirm item that stores the page.
    Press(*ui, kSelect, 2);  // rewind to the server list, then the address and the port
    Press(*ui, kSelect, 2);
    Press(*ui, kSelect);
    EXPECT_TRUE(ShowsCurrent(3, "Add server"));
    Press(*ui, kFunction);
    EXPECT_EQ("1000", Saved("TEMP_TCPBPORT"));
    EXPECT_EQ("100.100.100.100", Saved("TEMP_TCPBADDR"));
    EXPECT_EQ((Sent{{CMD_UI, UI_EVENT_ADD_TCP_BASE, 0}}), router.Sent(Via::kSendCmd));
}

// The store's file takes no ';' in a value, so a list holds one entry there.
TEST_F(MenuValuesTest, AddressListsStepToTheirFirstEntryFromAValueNotInTheList) {
    Config("TCP_BLIST=a:1\nTCP_BADDR=b\nTCP_BPORT=2\n");
    auto ui = MakeUI();
    ASSERT_EQ(0, ui->Open());
    OpenTopItem(*ui, 3);
    EXPECT_TRUE(ShowsCurrent(1, "Srv:b:2"));
    // The current "b:2" is not in the list, so there is no position to step from and the first
    // entry is taken.
    Press(*ui, kFunction);
    EXPECT_TRUE(ShowsCurrent(1, "Srv:a:1"));
    Press(*ui, kFunction);
    EXPECT_TRUE(ShowsCurrent(1, "Srv:a:1")) << "after the last entry the first";
    Press(*ui, kSelect, 3);
    Press(*ui, kFunction);
    EXPECT_EQ((Sent{{CMD_UI, UI_EVENT_ADD_TCP_BASE, 0}}), router.Sent(Via::kSendCmd));
    // The chosen entry "a:1" is split at the colon and stored under two keys, the address and the
    // port.
    EXPECT_EQ("a", Saved("TCP_BADDR"));
    EXPECT_EQ("1", Saved("TCP_BPORT"));
}

class MenuRadioTest : public MenuValuesTest {
protected:
    void OpenRadio(CMainUI& ui) {
        // A failed ASSERT in a helper leaves only the helper, so the calling test would go on with
        // its own checks.
        ASSERT_EQ(0, ui.Open());
        OpenTopItem(ui, 2);
    }
};

TEST_F(MenuRadioTest, ChannelsProtocolsAndAirBaudsComeFromTheRadio) {
    Config("RADIO_RCHAN=255\nRADIO_RPROT=9\nRADIO_RBAUD=9600\nRADIO_RFREQ=470.5\n");
    // Stands in for the controller's rule: protocol 4 takes only 19200, the others keep the baud
    // they were given.
    router.FitBaud([](int protocol, int baud) { return protocol == 4 ? 19200 : baud; });
    auto ui = MakeUI();
    // Given before the menu opens, because the items check their stored values against these
    // lists: the range, the channel frequencies, the protocols and the air bauds.
    ui->UpdateRadioInfo({410.0, 470.0, {463.125, 464.5}, {2, 4}, {9600, 19200}});
    OpenRadio(*ui);
    EXPECT_TRUE(ShowsCurrent(1, "Ch:1 464.500000")) << "255 is the last channel";
    EXPECT_TRUE(ShowsLine(2, "Prot:KORVAN")) << "a protocol the radio lacks becomes its first";
    EXPECT_TRUE(ShowsLine(3, "Baud:9600"));
    EXPECT_EQ(UI_EVENT_RADIO_PROT_BAUD, router.Questions().back()) << "asked when the baud item loads";

    // Channel 1 is the last of two, so the step wraps round to channel 0.
    Press(*ui, kFunction);
    EXPECT_TRUE(ShowsCurrent(1, "Ch:0 463.125000"));
    Press(*ui, kSelect);
    // Changing the protocol also refits the baud, so the row below changes from 9600 to 19200
    // without a key of its own.
    Press(*ui, kFunction);  // to SATEL: the controller fits 19200
    EXPECT_TRUE(ShowsCurrent(2, "Prot:SATEL"));
    EXPECT_TRUE(ShowsLine(3, "Baud:19200"));
    Press(*ui, kSelect);
    // The step wraps from 19200 to 9600, but the controller is asked again and answers 19200 for
    // this protocol, so the panel shows no change.
    Press(*ui, kFunction);  // 19200 -> 9600, fitted to 19200 again
    EXPECT_TRUE(ShowsCurrent(3, "Baud:19200"));
    Press(*ui, kSelect);
    EXPECT_TRUE(ShowsCurrent(3, "470.0000")) << "the frequency limited to the radio's range";
    // The step leads to the confirm item, and its key stores the whole page. The values saved are
    // the corrected ones and not those the file began with.
    Press(*ui, kSelect);
    Press(*ui, kFunction);
    EXPECT_EQ("0", Saved("RADIO_RCHAN"));
    EXPECT_EQ("4", Saved("RADIO_RPROT"));
    EXPECT_EQ("19200", Saved("RADIO_RBAUD"));
    EXPECT_EQ((Sent{{CMD_UI, UI_EVENT_RADIO_ROVER_CHECK1, 0}}), router.Sent(Via::kSendCmd));
}

TEST_F(MenuRadioTest, AFreeChannelStoresAs255) {
    Config("RADIO_RCHAN=1\n");
    auto ui = MakeUI();
    ui->UpdateRadioInfo({410.0, 470.0, {463.125, 0.0}, {2}, {9600}});
    OpenRadio(*ui);
    // Channel 1 exists in the list but has the frequency 0.0, which marks it as free. It is then
    // shown as 255 and not by its index.
    EXPECT_TRUE(ShowsCurrent(1, "Ch:255 Free"));
    // Four steps pass protocol, baud and frequency and end on the confirm item.
    Press(*ui, kSelect, 4);
    Press(*ui, kFunction);
    EXPECT_EQ((Sent{{CMD_UI, UI_EVENT_RADIO_ROVER_CHECK1, 0}}), router.Sent(Via::kSendCmd));
    EXPECT_EQ("255", Saved("RADIO_RCHAN"));
}

TEST_F(MenuRadioTest, WithoutRadioListsNothingIsSteppedAndTheStoredNumbersStay) {
    Config("RADIO_RCHAN=3\nRADIO_RPROT=7\nRADIO_RBAUD=4800\n");
    // UpdateRadioInfo is not called, so the lists of channels, protocols and bauds are empty and
    // there is nothing to step to or to correct against.
    auto ui = MakeUI();
    OpenRadio(*ui);
    EXPECT_TRUE(ShowsCurrent(1, "Ch:255 Free"));
    EXPECT_TRUE(ShowsLine(2, "Prot:PCC4FSK"));
    EXPECT_TRUE(ShowsLine(3, "Baud:4800"));
    Press(*ui, kFunction);
    EXPECT_TRUE(ShowsCurrent(1, "Ch:255 Free"));
    Press(*ui, kSelect);
    Press(*ui, kFunction);
    EXPECT_TRUE(ShowsCurrent(2, "Prot:PCC4FSK"));
    Press(*ui, kSelect, 3);
    Press(*ui, kFunction);
    EXPECT_EQ((Sent{{CMD_UI, UI_EVENT_RADIO_ROVER_CHECK1, 0}}), router.Sent(Via::kSendCmd));
    // The panel showed 255, but the stored 3 is kept: a confirm without a radio list must not
    // overwrite the user's channel.
    EXPECT_EQ("3", Saved("RADIO_RCHAN"));
    EXPECT_EQ("7", Saved("RADIO_RPROT"));
    EXPECT_EQ("4800", Saved("RADIO_RBAUD"));
}

TEST_F(MenuValuesTest, RtkQualitySteps0To2To1OnBoardsThatHaveIt) {
    Config("RTK_QUAL=255\n");
    auto ui = MakeUI();
    // On this board a stored 255 is shown as Balanced, the default there.
    ui->SetGnssBoard(5);
    ASSERT_EQ(0, ui->Open());
    OpenTopItem(*ui, 4);
    Press(*ui, kSelect, 4);
    EXPECT_TRUE(ShowsCurrent(3, "Q:Balanced"));
    // The values run 0, 2, 1 and then 0 again, so Avail is followed by Accuracy and not by
    // Balanced.
    for (const char* shown : {"Q:Avail", "Q:Accuracy", "Q:Balanced"}) {
        Press(*ui, kFunction);
        EXPECT_TRUE(ShowsCurrent(3, shown));
    }

    // The board is changed while the page is open, and the next key already follows the new one:
    // it sets 255, shown as Normal.
    ui->SetGnssBoard(1);
    Press(*ui, kFunction);
    EXPECT_TRUE(ShowsCurrent(3, "Q:Normal")) << "other boards stay at 255";
    Press(*ui, kSelect, 3);
    Press(*ui, kFunction);  // Serial out stores the settings
    EXPECT_EQ("255", Saved("RTK_QUAL"));
    EXPECT_EQ((Sent{{CMD_SYS, SYS_CMD_SERIAL_OUT, 0}}), router.Sent(Via::kSendCmd));
}

}  // namespace
