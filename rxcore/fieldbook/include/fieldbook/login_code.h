#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "fieldbook/hb_types.h"

// The login code of a field-book client: the unsigned decimal CRC-32 (the
// receiver's CRC-32) of the login base text (the SSID or the Bluetooth
// address), or of the shared login prefix followed by the base text.
namespace hb_login {

// A code as the client sends it: 1 to 10 decimal digits, at most
// 4294967295, nothing else.
std::optional<uint32_t> ParseLoginCode(std::string_view text);

// The code of prefix + base.
uint32_t LoginCode(std::string_view base, std::string_view prefix = {});

// Which code for the base text the received text is: the plain code, the
// prefixed one when a prefix is set, or none (khb::FieldBook::kNone). An
// empty base text accepts nothing. Both codes are compared whatever the
// first comparison gave.
khb::FieldBook MatchedLoginCode(std::string_view received, std::string_view base, std::string_view prefix);

// Whether the received text is a code for the base text (MatchedLoginCode).
bool LoginCodeMatches(std::string_view received, std::string_view base, std::string_view prefix);

}  // namespace hb_login
