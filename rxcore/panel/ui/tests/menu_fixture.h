#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "config/rtk_cfg.h"
#include "iobase/cmd_msg.h"
#include "iobase/rtk_types.h"
#include "panel_screen.h"
#include "panelui/main_ui.h"
#include "testkit/panel_fonts.h"
#include "testkit/recording_router.h"
#include "testkit/temp_dir.h"

namespace menu_fixture {

using Via = testkit::RecordingRouter::Via;

// The controller as the menu sees it: CMD_UI questions answered from a
// script, every command recorded with the thread it arrived on.
class ScriptedRouter : public testkit::RecordingRouter {
public:
    void AnswerInt(int id, int value, int result = 0) {
        std::lock_guard lock(mutex_);
        answers_[id] = {std::string(reinterpret_cast<const char*>(&value), sizeof value), result};
    }
    // Copied into the payload as it is: unterminated when it fills it.
    void AnswerText(int id, const std::string& text, int result = 0) {
        std::lock_guard lock(mutex_);
        answers_[id] = {text, result};
    }
    // The air baud the controller fits to a protocol (UI_EVENT_RADIO_PROT_BAUD).
    void FitBaud(std::function<int(int protocol, int baud)> fit) {
        std::lock_guard lock(mutex_);
        fitBaud_ = std::move(fit);
    }
    // Runs on the sender's thread for every command sent with SendCmd.
    void OnCommand(std::function<void(const Cmd_t&)> handler) {
        std::lock_guard lock(mutex_);
        onCommand_ = std::move(handler);
    }

    int SendCmd(Cmd_t* cmd) override {
        std::function<void(const Cmd_t&)> handler;
        {
            std::lock_guard lock(mutex_);
            answer(*cmd);
            handler = onCommand_;
        }
        RecordingRouter::SendCmd(cmd);
        if (handler) {
            handler(*cmd);
        }
        return cmd->result;
    }

    // The (command id, sub id, destination) of the commands that arrived
    // through one operation, questions left out.
    std::vector<std::tuple<int, int, int>> Sent(Via via) const {
        std::vector<std::tuple<int, int, int>> sent;
        for (const auto& arrival : Arrivals(via)) {
            auto command = std::static_pointer_cast<CCmdMsg>(arrival.msg);
            if (!IsQuestion(command->CmdId(), command->SubId())) {
                sent.emplace_back(command->CmdId(), command->SubId(), command->MsgDst());
            }
        }
        return sent;
    }
    // The sub ids of the CMD_UI questions asked so far.
    std::vector<int> Questions() const {
        std::vector<int> ids;
        for (const auto& arrival : Arrivals(Via::kSendCmd)) {
            auto command = std::static_pointer_cast<CCmdMsg>(arrival.msg);
            if (IsQuestion(command->CmdId(), command->SubId())) {
                ids.push_back(command->SubId());
            }
        }
        return ids;
    }

private:
    static bool IsQuestion(int cmd, int sub) {
        return cmd == CMD_UI && (sub == UI_EVENT_RADIO_PROT_BAUD || sub >= 3000);
    }

    struct Answer {
        std::string payload;
        int result;
    };

    void answer(Cmd_t& cmd) {
        if (cmd.cmdId != CMD_UI) {
            return;
        }
        if (cmd.subId == UI_EVENT_RADIO_PROT_BAUD && fitBaud_ && cmd.size == 8) {
            int pair[2];
            std::memcpy(pair, cmd.payload, sizeof pair);
            pair[1] = fitBaud_(pair[0], pair[1]);
            std::memcpy(cmd.payload, pair, sizeof pair);
            return;
        }
        const auto found = answers_.find(cmd.subId);
        if (found == answers_.end() || cmd.payload == nullptr) {
            return;
        }
        std::memcpy(cmd.payload, found->second.payload.data(),
                    std::min(found->second.payload.size(), static_cast<size_t>(cmd.size)));
        cmd.result = found->second.result;
    }

    std::mutex mutex_;
    std::map<int, Answer> answers_;
    std::function<int(int, int)> fitBaud_;
    std::function<void(const Cmd_t&)> onCommand_;
};

// A sandbox with the panel's fonts, the test menus and language files, a
// panel switch file and a memory framebuffer of 128 x 96 pixels.
class MenuTest : public ::testing::Test {
protected:
    static constexpr int kWidth = 128;
    static constexpr int kHeight = 96;

    MenuTest() {
        testkit::InstallPanelFonts(root);
        std::filesystem::create_directories(xmlDir);
        std::filesystem::copy(RX_PANELUI_TEST_DATA "/xml", xmlDir);
        std::filesystem::create_directories(onSpi.parent_path());
        testkit::WriteFile(onSpi, "");
        std::filesystem::create_directories(conf.parent_path());
    }

    // The configuration file, before the first use of the store.
    void Config(const std::string& text) { testkit::WriteFile(conf, text); }

    std::unique_ptr<CMainUI> MakeUI(int language = 0, int model = 1) {
        auto ui = std::make_unique<CMainUI>(language, model,
                                            [fb = framebuffer] { return std::make_unique<CDisplay>(0, fb); });
        ui->SetMsgRouter(&router);
        return ui;
    }

    panel_screen::Screen Shown() const { return panel_screen::Unpack(framebuffer->Image(), kWidth, kHeight); }
    ::testing::AssertionResult ShowsGolden(const std::string& name) const {
        return panel_screen::MatchesGolden(Shown(), name);
    }
    // "on" or "off" as last written to the panel's switch, "" before.
    std::string Panel() const {
        const std::string command = testkit::ReadFile(onSpi);
        return command.rfind("0xaf", 0) == 0 ? "on" : command.rfind("0xae", 0) == 0 ? "off" : "";
    }

    // Whether text row `row` of the panel shows the text as the display draws
    // it at x in the language's font (inverted from..to-1; -1, 255: the line).
    ::testing::AssertionResult ShowsLine(int row, const std::string& text, int language = 0, int from = -2, int to = -2,
                                         int x = 0) const {
        auto scratch = std::make_shared<MemoryFrameBuffer>(kWidth, kHeight, 1);
        CDisplay display(0, scratch);
        display.Open(language);
        const bool invert = from != -2;
        display.DrawText(text.c_str(), x, row * 16, invert, from, to);
        display.Flush();
        const panel_screen::Screen expected = panel_screen::Unpack(scratch->Image(), kWidth, kHeight);
        display.Close();
        const panel_screen::Screen shown = Shown();
        const panel_screen::Screen expectedRow = panel_screen::Band(expected, row * 16, 16);
        const panel_screen::Screen shownRow = panel_screen::Band(shown, row * 16, 16);
        if (expectedRow.lit != shownRow.lit) {
            return ::testing::AssertionFailure() << "row " << row << " is not \"" << text << "\"; expected:\n"
                                                 << panel_screen::ToText(expectedRow) << "shown:\n"
                                                 << panel_screen::ToText(shownRow);
        }
        return ::testing::AssertionSuccess();
    }
    // The current line: the whole line inverted.
    ::testing::AssertionResult ShowsCurrent(int row, const std::string& text, int language = 0, int x = 0) const {
        return ShowsLine(row, text, language, -1, 255, x);
    }

    static void Press(CMainUI& ui, int key, int times = 1) {
        for (int i = 0; i < times; ++i) {
            ui.SendEvent(key);
        }
    }

    testkit::SysRoot root;
    const std::filesystem::path xmlDir = root.at("/data/misc/korvan/xml");
    const std::filesystem::path onSpi = root.at("/sys/class/graphics/fb0/on_spi");
    const std::filesystem::path conf = root.at("/data/misc/korvan/rtk.conf");
    std::shared_ptr<MemoryFrameBuffer> framebuffer = std::make_shared<MemoryFrameBuffer>(kWidth, kHeight, 1);
    ScriptedRouter router;
};

}  // namespace menu_fixture
