#pragma once

#include <atomic>
#include <optional>
#include <string>
#include <vector>

#include "iobase/router.h"

// A command the menu sends to the controller, in one of the four forms the
// router offers.
struct MenuCommand {
    enum class Via {
        kSendCmd,           // a record, run at once on the caller's thread
        kSendCmdNBRecord,   // a record, queued for the command thread
        kSendCmdNBMessage,  // a command message with a destination, queued
        kSendMsg,           // a command message for the worker of its destination
    };
    Via via;
    int cmdId;
    int subId;
    int dst = 0;
};

// The menu's side of the controller: status questions (CMD_UI records run at
// once, answered in their payload) and the commands the menu sends. Without
// a router nothing is asked and nothing sent.
class CMenuController {
public:
    static constexpr int kTextAnswerBytes = 128;
    static constexpr int kShortTextAnswerBytes = 32;
    static constexpr size_t kShortTextUsed = 23;

    void SetRouter(CRouter* router) { router_ = router; }

    // A text answer within a payload of `bytes`; empty when not answered.
    std::string AskText(int id, int bytes = kTextAnswerBytes) const;
    // An int answer; the start value when not answered, nothing for a
    // negative result.
    std::optional<int> AskInt(int id, int start = 0) const;
    // A question without payload.
    void Ask(int id) const;
    // The air baud the controller fits to the protocol (UI_EVENT_RADIO_PROT_BAUD).
    int FitBaud(int protocol, int baud) const;

    void Send(const MenuCommand& command) const;
    void Send(const std::vector<MenuCommand>& commands) const;

private:
    // Runs the query; the command's result.
    int run(int id, std::vector<char>& payload) const;

    std::atomic<CRouter*> router_{nullptr};
};
