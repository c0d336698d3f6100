#pragma once

// Log lines about what a field-book client sent or is answered. A
// connection that has not logged in may be anyone on the network: its lines
// are clipped and pass the budget of the server it came through
// (CHbManager::ShownForClient); the lines of the serial client, of a
// logged-in one and of the broadcasts are logged whole.

#include <optional>
#include <string>
#include <string_view>

class CHbManager;

namespace rxlog {

// Whether a line about the client goes to the log now.
bool LogsLineAbout(CHbManager* hbManager, int client);

// The text as a line about the client shows it; nothing when the line is
// left out.
std::optional<std::string> ShownForClient(CHbManager* hbManager, int client, std::string_view text);

}  // namespace rxlog
