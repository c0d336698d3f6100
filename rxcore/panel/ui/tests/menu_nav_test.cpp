// The menu's files, items and navigation: what the panel shows after keys,
// refreshes and message boxes.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <thread>

#include "menu_fixture.h"
#include "testkit/output_capture.h"

namespace {

using menu_fixture::MenuTest;
using menu_fixture::Via;

// Checks the menu from the outside: keys go in through SendEvent, time passes through explicit
// Refresh calls, and the result is read from the memory framebuffer, the panel's switch file and
// the commands the scripted router recorded. No timer runs, so each test decides exactly how many
// refreshes happen between two keys. Status values must be fed and answers scripted before Open,
// because the first picture is drawn from them. The last two tests add threads, to show that
// callbacks and setters can run while a key is handled.
constexpr int kFunction = UI_KEY_FUNCTION;
constexpr int kSelect = UI_KEY_SELECT;

class MenuNavTest : public MenuTest {
protected:
    // Written in the constructor because the store reads rtk.conf at its first use. Link 3 is what
    // makes row 1 read "Net" in "Mode:Rover Net Up".
    MenuNavTest() { Config("ROVER_LINK=3\n"); }

    // The receiver as the top of the test menu shows it.
    void FeedStatus(CMainUI& ui) {
        // The first three values share one row: 12 satellites, solution status 4 and battery 80
        // are drawn as "12 Fix|Bat80%".
        ui.UpdateSats(12);
        ui.UpdateSolStat(4);
        ui.UpdateBat(80);
        ui.UpdateWorkMode(2);
        ui.UpdateDiskUsage(37);
        // These two are not pushed in by a setter. The menu asks for them with a CMD_UI question
        // while it builds the text, 3070 for the link state ("Up") and 3030 for the radio ("On").
        router.AnswerInt(3070, 1);
        router.AnswerInt(3030, 1);
    }
};

TEST_F(MenuNavTest, OpenDrawsTheFirstItemsAndSwitchesThePanelOn) {
    auto ui = MakeUI();
    FeedStatus(*ui);
    ASSERT_EQ(0, ui->Open());
    EXPECT_EQ("on", Panel());
    EXPECT_TRUE(ShowsCurrent(0, "12 Fix|Bat80%"));
    EXPECT_TRUE(ShowsLine(1, "Mode:Rover Net Up"));
    EXPECT_TRUE(ShowsLine(2, "Radio:On"));
    EXPECT_TRUE(ShowsLine(3, "Network"));
    EXPECT_TRUE(ShowsGolden("menu_open_en"));
    ui->Close();
    EXPECT_EQ("off", Panel());
    // Only pixels are compared here, as the switch file says nothing about what is left in the
    // framebuffer.
    const auto closed = Shown().lit;
    EXPECT_EQ(0, std::count(closed.begin(), closed.end(), true)) << "Close blanks the panel";
}

TEST_F(MenuNavTest, TheChineseLanguageFileAndWideCharacters) {
    auto ui = MakeUI(1);
    FeedStatus(*ui);
    ASSERT_EQ(0, ui->Open());
    // The language argument must match the menu's, since the expected row is drawn on a scratch
    // display opened with that language's font.
    EXPECT_TRUE(ShowsCurrent(0, "12 固定|电80%", 1));
    EXPECT_TRUE(ShowsLine(1, "模式:移动站 网络 已连接", 1));
    EXPECT_TRUE(ShowsGolden("menu_open_cn"));
}

// Both failures must come before any output: the framebuffer has no image yet and the switch file
// is still empty, which Panel() reports as "" rather than "off".
TEST_F(MenuNavTest, AModelWithoutMenuOrABrokenMenuFileOpensNothing) {
    auto other = MakeUI(0, 3);
    EXPECT_EQ(-1, other->Open());
    EXPECT_TRUE(framebuffer->Image().empty()) << "nothing drawn";
    EXPECT_EQ("", Panel());

    // The ITEM element is still open when the closing MAINUI tag arrives, so the parser reports
    // mismatched elements. The capture starts after the menu object is built, so the message is
    // known to come from Open.
    testkit::WriteFile(xmlDir / "main_adv.xml", "<MAINUI><ITEM name=\"x\"></MAINUI>");
    auto broken = MakeUI();
    testkit::OutputCapture out(STDOUT_FILENO);
    EXPECT_EQ(-1, broken->Open());
    EXPECT_NE(std::string::npos, out.Take().find("Error=XML_ERROR_MISMATCHED_ELEMENT"));
    EXPECT_EQ("", Panel());
}

TEST_F(MenuNavTest, SelectWalksSixItemsAndRewindsAfterTheLast) {
    auto ui = MakeUI(0, 2);
    ASSERT_EQ(0, ui->Open());
    const auto opened = Shown().lit;
    // Four steps from item one make item five current. With four rows the window then holds items
    // two to five, the current one at the bottom.
    Press(*ui, kSelect, 4);
    EXPECT_TRUE(ShowsLine(0, "Item two"));
    EXPECT_TRUE(ShowsLine(2, "Item four is forty characters wide: see!"));
    EXPECT_TRUE(ShowsCurrent(3, "Item five"));
    EXPECT_TRUE(ShowsGolden("six_items_fifth"));

    // This key reaches the sixth and last item. The capture starts only afterwards, so the rewind
    // message belongs to the key that steps past the end.
    Press(*ui, kSelect);
    testkit::OutputCapture log(STDOUT_FILENO);
    Press(*ui, kSelect);
    EXPECT_NE(std::string::npos, log.Take().find("UI go to the end, rewind."));
    EXPECT_EQ(opened, Shown().lit) << "back at the first item";
}

TEST_F(MenuNavTest, AWideCurrentLineScrollsTwoCharactersARefreshAndStartsOver) {
    auto ui = MakeUI(0, 2);
    ASSERT_EQ(0, ui->Open());
    Press(*ui, kSelect, 3);
    EXPECT_TRUE(ShowsCurrent(3, "Item four is forty characters wide: see!"));
    const std::string line = "Item four is forty characters wide: see!";
    // The line has 40 characters and the panel shows 16 of 8 pixels each, so 24 are hidden. At two
    // characters, or 16 pixels, a refresh, the end is in view after 12 steps, and the 13th refresh
    // starts over at x = 0.
    for (int step = 1; step <= 12; ++step) {
        ui->Refresh();
        ASSERT_TRUE(ShowsCurrent(3, line, 0, -16 * step)) << "refresh " << step;
    }
    ui->Refresh();  // the last 16 characters fit
    EXPECT_TRUE(ShowsCurrent(3, line));
    ui->Refresh();
    EXPECT_TRUE(ShowsCurrent(3, line, 0, -16));
}

TEST_F(MenuNavTest, ThePanelGoesOffAfterThirtyIdleRefreshesAndAKeyOnlyWakesIt) {
    auto ui = MakeUI(0, 2);
    ASSERT_EQ(0, ui->Open());
    // Stops on item three, before the wide item four, whose scrolling would change the picture
    // between this snapshot and the comparison after waking.
    Press(*ui, kSelect, 2);
    const auto shown = Shown().lit;
    // The limit is exact: after 30 refreshes without a key the panel is still on and nothing was
    // sent, and the 31st switches it off and reports that with one queued command.
    for (int i = 0; i < 30; ++i) {
        ui->Refresh();
    }
    EXPECT_EQ("on", Panel());
    EXPECT_TRUE(router.Arrivals(Via::kSendCmdNB).empty());
    ui->Refresh();
    EXPECT_EQ("off", Panel());
    EXPECT_EQ((std::vector<std::tuple<int, int, int>>{{CMD_SYS, SYS_CMD_DISPLAY_OFF, 0}}),
              router.Sent(Via::kSendCmdNB));

    // A further refresh while the panel is dark must not disturb the waking that follows.
    ui->Refresh();
    Press(*ui, kSelect);
    EXPECT_EQ("on", Panel());
    // The list already holds the display-off command, so only its last entry belongs to the waking
    // key.
    EXPECT_EQ(std::make_tuple(int{CMD_SYS}, int{SYS_CMD_VOICE_STATUS}, 0), router.Sent(Via::kSendCmdNB).back());
    EXPECT_EQ(shown, Shown().lit) << "the key did nothing else";
    Press(*ui, kSelect);
    EXPECT_TRUE(ShowsCurrent(3, "Item four is forty characters wide: see!"));
}

TEST_F(MenuNavTest, AMessageBoxTakesTheNextKeyAndTheNextRefreshRedraws) {
    auto ui = MakeUI();
    FeedStatus(*ui);
    ASSERT_EQ(0, ui->Open());
    const auto menu = Shown().lit;
    // The setter draws the box at once, without waiting for a refresh. Boxes are centred: "Low
    // battery" is 11 characters or 88 pixels wide, so it starts at (128 - 88) / 2 = 20.
    ui->UpdateBat(9);
    EXPECT_TRUE(ShowsGolden("box_low_battery"));
    EXPECT_TRUE(ShowsLine(1, "Low battery", 0, -2, -2, 20));
    // The key takes the box away in the menu's state only. Its pixels stay until the next Refresh
    // draws the items again.
    Press(*ui, kFunction);
    EXPECT_TRUE(ShowsLine(1, "Low battery", 0, -2, -2, 20)) << "the key only removed the box";
    ui->Refresh();
    EXPECT_TRUE(ShowsCurrent(0, "12 Fix|Bat9%"));
    EXPECT_TRUE(ShowsLine(1, "Mode:Rover Net Up"));

    ui->SendEvent(UI_EVENT_GNSSRESET);
    EXPECT_TRUE(ShowsLine(1, "GNSS reset", 0, -2, -2, 24));
    EXPECT_EQ(0, ui->ShowMessage("gnssupd", 2, 1));
    EXPECT_TRUE(ShowsLine(2, "gnssupd", 0, -2, -2, 36)) << "a key without text shows itself";
    EXPECT_EQ(-1, ui->MessageBox(""));
    ui->DismissMsgBox();
    ui->Refresh();
    EXPECT_TRUE(ShowsCurrent(0, "12 Fix|Bat9%"));
    // The picture differs from the first one because the battery text is now 9%, which shows that
    // the menu was redrawn and not restored from a copy.
    EXPECT_NE(menu, Shown().lit);
}

TEST_F(MenuNavTest, SubMenusSkipTheirTitleAndReturnToTheirParent) {
    auto ui = MakeUI();
    FeedStatus(*ui);
    ASSERT_EQ(0, ui->Open());
    Press(*ui, kSelect, 4);
    EXPECT_TRUE(ShowsCurrent(3, "Settings")) << "preceding siblings fill the rows above";
    Press(*ui, kFunction);
    EXPECT_TRUE(ShowsLine(0, "Settings"));
    EXPECT_TRUE(ShowsCurrent(1, "Lang:English"));
    EXPECT_TRUE(ShowsGolden("settings_open"));

    // Lang is the first item below the title and Back the ninth, so eight steps reach it and one
    // more rewinds.
    Press(*ui, kSelect, 8);
    EXPECT_TRUE(ShowsCurrent(3, "Back"));
    Press(*ui, kSelect);
    EXPECT_TRUE(ShowsCurrent(1, "Lang:English")) << "the rewind skips the title";
    Press(*ui, kSelect, 8);
    Press(*ui, kFunction);
    EXPECT_TRUE(ShowsCurrent(3, "Settings"));
}

TEST_F(MenuNavTest, RadioAndTiltItemsOpenOnlyWithTheirCapability) {
    auto ui = MakeUI();
    FeedStatus(*ui);
    // This call and the later one differ in the fourth and fifth arguments. With both at zero the
    // radio and the tilt item show N/S and the function key does not open them.
    ui->UpdateCapability(1, 1, 1, 0, 0, 0);
    ASSERT_EQ(0, ui->Open());
    Press(*ui, kSelect, 2);
    EXPECT_TRUE(ShowsCurrent(2, "Radio: N/S"));
    Press(*ui, kFunction);
    EXPECT_TRUE(ShowsCurrent(2, "Radio: N/S")) << "no UHF radio: the item stays shut";
    Press(*ui, kSelect, 2);
    Press(*ui, kFunction);
    Press(*ui, kSelect, 6);
    EXPECT_TRUE(ShowsCurrent(3, "Tilt cal: N/S"));
    Press(*ui, kFunction);
    EXPECT_TRUE(ShowsCurrent(3, "Tilt cal: N/S"));

    ui->UpdateCapability(1, 1, 1, 1, 1, 0);
    Press(*ui, kFunction);
    EXPECT_TRUE(ShowsCurrent(0, "OK")) << "with tilt the item opens";
}

TEST_F(MenuNavTest, AMissingLanguageFileFallsBackToEnglishThenToTheKeys) {
    auto ui = MakeUI(3);
    testkit::OutputCapture log(STDOUT_FILENO);
    ASSERT_EQ(0, ui->Open());
    EXPECT_NE(std::string::npos, log.Take().find("string_fr.xml"));
    // The case tells the sources apart: "Off" is the text of the English file, "off" is the bare
    // key shown once that file is gone too.
    EXPECT_EQ("Off", ui->infoQuery(3003));
    std::filesystem::remove(xmlDir / "string_en.xml");
    ui->UpdateLang(4);
    EXPECT_EQ("off", ui->infoQuery(3003));
    ui->UpdateLang(1);
    EXPECT_EQ("关", ui->infoQuery(3003));
}

// The language command's handler runs on the menu's thread while the key is
// being handled and calls back into the menu.
TEST_F(MenuNavTest, TheLanguageEventCallsBackIntoTheMenuWithoutDeadlock) {
    auto ui = MakeUI();
    FeedStatus(*ui);
    ASSERT_EQ(0, ui->Open());
    // The router runs this handler inside SendCmd, on the thread that is still handling the key,
    // so a menu that held a non-recursive lock while sending would block itself here.
    router.OnCommand([&ui](const Cmd_t& cmd) {
        if (cmd.cmdId == CMD_SYS && cmd.subId == SYS_CMD_SET_LANG) {
            ui->UpdateLang(1);
            ui->MessageBox("language");
        }
    });
    Press(*ui, kSelect, 4);
    Press(*ui, kFunction);
    // The key is pressed on another thread so that the test can give up after a time limit instead
    // of hanging with it.
    auto pressed = std::async(std::launch::async, [&] { Press(*ui, kFunction); });
    if (pressed.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
        ADD_FAILURE() << "the key never returned: deadlock";
        // Returning normally would not help: the future of std::async waits for its task in the
        // destructor, which would hang on the same deadlock.
        std::_Exit(1);
    }
    EXPECT_EQ((std::vector<std::tuple<int, int, int>>{{CMD_SYS, SYS_CMD_SET_LANG, 0}}), router.Sent(Via::kSendCmd));
    EXPECT_EQ("1", CRtkCfg::GetInstance()->GetCfg("LANG_SET"));
    EXPECT_TRUE(ShowsLine(1, "language", 0, -2, -2, 32));
    Press(*ui, kSelect);
    ui->Refresh();
    EXPECT_TRUE(ShowsCurrent(1, "languagechinese", 1)) << "redrawn in the new language";
}

// Status setters from several threads while the supervision thread refreshes
// and the command thread presses keys; run under ThreadSanitizer too.
TEST_F(MenuNavTest, SettersRaceRefreshAndKeysCleanly) {
    auto ui = MakeUI();
    FeedStatus(*ui);
    router.AnswerText(3013, "LTE");
    // Stands before the threads start, since a failed ASSERT leaves the function and destroying a
    // joinable std::thread ends the process.
    ASSERT_EQ(0, ui->Open());
    std::atomic<bool> stop{false};
    std::vector<std::thread> setters;
    setters.emplace_back([&] {
        for (int i = 0; !stop; ++i) {
            ui->UpdateSats(i % 40);
            ui->UpdateSolStat(i % 8);
            ui->UpdateSatVis(i % 9, 1, 2, 3, 4, 5);
            ui->UpdateRecdTime(i);
        }
    });
    setters.emplace_back([&] {
        for (int i = 0; !stop; ++i) {
            // Runs through 10 to 99, above the value of 9 that opens the low battery box in the
            // message box test.
            ui->UpdateBat(10 + i % 90);
            ui->UpdateStatic(i % 2 == 0);
            ui->UpdateWorkMode(i % 4);
            ui->UpdateNewSwVer(std::to_string(i));
            ui->UpdateDeviceId("SN" + std::to_string(i));
            const double freqs[] = {463.125, 464.0 + i % 3};
            ui->RadioFreqSetChans(freqs, 2);
            ui->UpdateDiskUsage(i % 100);
        }
    });
    std::thread supervision([&] {
        for (int i = 0; i < 200; ++i) {
            ui->Refresh();
            // One key in 25 refreshes stays below the 30 idle refreshes after which the panel
            // would go dark.
            if (i % 25 == 0) {
                ui->SendEvent(UI_KEY_SELECT);  // keep the panel awake
            }
        }
    });
    for (int i = 0; i < 100; ++i) {
        ui->SendEvent(i % 3 == 0 ? UI_KEY_FUNCTION : UI_KEY_SELECT);
    }
    // The order matters: the supervision loop ends by itself, and only then are the setters told
    // to stop, so they keep writing during all 200 refreshes. Every thread is joined before Close
    // because they use ui and stop by reference.
    supervision.join();
    stop = true;
    for (std::thread& setter : setters) {
        setter.join();
    }
    ui->Close();
}

}  // namespace
