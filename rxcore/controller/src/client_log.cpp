#include "controller/client_log.h"

#include "fieldbook/hb_manager.h"

namespace rxlog {

// Without the link manager there is no field-book client: the line is the
// receiver's own.

bool LogsLineAbout(CHbManager* hbManager, int client) {
    return hbManager == nullptr || hbManager->LogsLineAbout(client);
}

std::optional<std::string> ShownForClient(CHbManager* hbManager, int client, std::string_view text) {
    if (hbManager == nullptr) {
        return std::string(text);
    }
    return hbManager->ShownForClient(client, text);
}

}  // namespace rxlog
