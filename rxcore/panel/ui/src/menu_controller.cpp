/*
 * Carries the menu's questions and commands to the router. A question is packed into a byte
 * payload, run wraps that payload in a CMD_UI record, and the answer is read back from the same
 * bytes, so input and output share one buffer. Commands need no answer: Send turns each
 * MenuCommand into a record or a message, as its via says.
 */
#include "menu_controller.h"

#include <cstring>
#include <memory>

#include "iobase/cmd_msg.h"
#include "iobase/rtk_types.h"

int CMenuController::run(int id, std::vector<char>& payload) const {
    // The atomic pointer is read once, so the null test and the call use the same router even if
    // SetRouter runs in between.
    CRouter* router = router_;
    if (router == nullptr) {
        // The callers take only a negative result as failure, so 0 makes them read back their
        // untouched payload: AskText gives an empty text, AskInt its start value.
        return 0;
    }
    Cmd_t cmd{CMD_UI, id, 0, static_cast<int>(payload.size()), payload.empty() ? nullptr : payload.data()};
    router->SendCmd(&cmd);
    return cmd.result;
}

std::string CMenuController::AskText(int id, int bytes) const {
    std::vector<char> payload(static_cast<size_t>(bytes), '\0');
    if (run(id, payload) < 0) {
        return {};
    }
    // The answer need not be terminated: it ends at the payload's end.
    return std::string(payload.data(), strnlen(payload.data(), payload.size()));
}

std::optional<int> CMenuController::AskInt(int id, int start) const {
    std::vector<char> payload(sizeof(int));
    std::memcpy(payload.data(), &start, sizeof start);
    if (run(id, payload) < 0) {
        return std::nullopt;
    }
    int value = 0;
    std::memcpy(&value, payload.data(), sizeof value);
    return value;
}

void CMenuController::Ask(int id) const {
    std::vector<char> none;
    run(id, none);
}

int CMenuController::FitBaud(int protocol, int baud) const {
    const int pair[2] = {protocol, baud};
    std::vector<char> payload(sizeof pair);
    std::memcpy(payload.data(), pair, sizeof pair);
    if (run(UI_EVENT_RADIO_PROT_BAUD, payload) < 0) {
        return baud;
    }
    int fitted = baud;
    // The payload holds the protocol first and the baud after it, so the answer is the second int.
    std::memcpy(&fitted, payload.data() + sizeof(int), sizeof fitted);
    return fitted;
}

void CMenuController::Send(const MenuCommand& command) const {
    CRouter* router = router_;
    if (router == nullptr) {
        return;
    }
    Cmd_t record{command.cmdId, command.subId, 0, 0, nullptr};
    switch (command.via) {
        case MenuCommand::Via::kSendCmd:
            router->SendCmd(&record);
            break;
        case MenuCommand::Via::kSendCmdNBRecord:
            router->SendCmdNB(&record);
            break;
        case MenuCommand::Via::kSendCmdNBMessage:
            router->SendCmdNB(std::make_shared<CCmdMsg>(command.cmdId, command.subId, nullptr, 0, command.dst, 0));
            break;
        case MenuCommand::Via::kSendMsg:
            router->SendMsg(std::make_shared<CCmdMsg>(command.cmdId, command.subId, nullptr, 0, command.dst, 0));
            break;
    }
}

void CMenuController::Send(const std::vector<MenuCommand>& commands) const {
    for (const MenuCommand& command : commands) {
        Send(command);
    }
}
