#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace rx::net {

// A login code as a client sends it: 1 to 10 decimal digits with a value up
// to 4294967295, blanks, CR and LF around it allowed; nothing for any other
// text.
std::optional<uint32_t> ParseLoginCode(std::string_view text);

// Whether the code is the CRC-32 (CUtil::Crc32) of the base text or, when a
// prefix is given, of the prefix followed by the base text. Both candidates
// are computed and compared every time.
bool LoginCodeMatches(uint32_t code, std::string_view base, std::string_view prefix);

}  // namespace rx::net
