#pragma once

#include <string>
#include <string_view>

// The access point's configuration file: the two lines the Wi-Fi settings
// decide, every other byte left as it is.
namespace hostapd_conf {

// The content with each line that begins "country_code=" made
// "country_code=<country>" (not when the country is empty) and each line that
// begins "channel=" made "channel=<channel>"; no line is added.
std::string Edited(std::string_view content, std::string_view country, int channel);

// Edits the file at the path (a file-system path) so: the new content goes to
// a file beside it that replaces it whole, with its mode. False when the file
// cannot be read or replaced; it is then left as it was.
bool EditHostapd(const std::string& path, std::string_view country, int channel);

}  // namespace hostapd_conf
