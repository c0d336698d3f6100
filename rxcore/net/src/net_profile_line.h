#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "net/net_config.h"

namespace rx::net {

// Longest profile line read (without its line end); longer ones are skipped.
inline constexpr size_t kMaxProfileLine = 1023;

// The profile of one line of network.conf; nothing for a comment, an empty
// line or a line that is not a valid profile.
std::optional<NetCfg_t> ParseProfileLine(std::string_view line);
// The line Flush writes, without its line end.
std::string FormatProfileLine(const NetCfg_t& cfg);
// Whether the profile can be written and read back as it is.
bool IsStorableProfile(const NetCfg_t& cfg);

}  // namespace rx::net
