#pragma once

#include <string>
#include <string_view>

// The station name as rtk.conf keeps it (STATION_ID). The file drops blanks,
// yet a station name may hold them ("BASE 01"): a blank is kept as "%20"
// and a "%" as "%25", every other byte as it is, so a name without either
// reads the same in the file as before.
namespace station_name {

std::string ToStored(std::string_view name);
std::string FromStored(std::string_view stored);

}  // namespace station_name
