#include "controller/client_log.h"

#include "fieldbook/hb_manager.h"
#include "iobase/rtk_types.h"
#include "logging/line_budget.h"

namespace {

bool LoggedWhole(CHbManager* hbManager, int client) {
    // The broadcasts name no connection: they are the receiver's own.
    return client == HB_CONNID_ALL || client == HB_CONNID_AUTHED || client == CONNID_HB_SERIAL ||
           (hbManager != nullptr && hbManager->IsAuthed(client));
}

}  // namespace

namespace rxlog {

bool LogsLineAbout(CHbManager* hbManager, int client) {
    return LoggedWhole(hbManager, client) || OutsiderLines().Admit();
}

std::optional<std::string> ShownForClient(CHbManager* hbManager, int client, std::string_view text) {
    if (LoggedWhole(hbManager, client)) {
        return std::string(text);
    }
    return OutsiderLines().Pass(text);
}

}  // namespace rxlog
