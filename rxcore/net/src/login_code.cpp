/*
 * Turns the text of a login code into a number and checks a number against CRC-32 values computed
 * from a base text, alone and behind a prefix.
 */
#include "login_code.h"

#include <charconv>
#include <string>

#include "iobase/cutil.h"

namespace rx::net {
namespace {

constexpr size_t kMaxDigits = 10;
constexpr std::string_view kAround = " \t\r\n";

uint32_t Crc32Of(std::string_view text) {
    return CUtil::Crc32(reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
}

}  // namespace

std::optional<uint32_t> ParseLoginCode(std::string_view text) {
    const size_t first = text.find_first_not_of(kAround);
    if (first == std::string_view::npos) {
        return std::nullopt;
    }
    // For " 42\r\n" first is 1 and the last kept position is 2, so the view is the two characters
    // "42".
    const std::string_view digits = text.substr(first, text.find_last_not_of(kAround) - first + 1);
    if (digits.size() > kMaxDigits) {
        return std::nullopt;
    }
    uint32_t code = 0;
    // from_chars takes no blank or sign here and reports overflow: "4294967296" passes the length
    // test but fails as out of range, and "12a" stops before its end.
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), code);
    if (error != std::errc() || end != digits.data() + digits.size()) {
        return std::nullopt;
    }
    return code;
}

bool LoginCodeMatches(uint32_t code, std::string_view base, std::string_view prefix) {
    const uint32_t plain = Crc32Of(base);
    const uint32_t prefixed = Crc32Of(std::string(prefix) + std::string(base));
    // Bitwise, not short-circuit: both comparisons always run.
    const bool plainMatches = (plain ^ code) == 0;
    const bool prefixedMatches = !prefix.empty() & ((prefixed ^ code) == 0);
    return plainMatches | prefixedMatches;
}

}  // namespace rx::net
