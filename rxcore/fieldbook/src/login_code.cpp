/*
 * Checks a login code, sent as decimal text, against the CRC-32 of a base text, alone or with a
 * prefix put before it. MatchedLoginCode parses the text, computes both codes and tells which one
 * matched; LoginCodeMatches reduces that to yes or no.
 */
#include "fieldbook/login_code.h"

#include <limits>
#include <string>

#include "iobase/cutil_checksum.h"

namespace hb_login {

namespace {

// The length of 4294967295, the largest 32-bit value. It also keeps the 64-bit sum below from
// overflowing.
constexpr size_t kMaxDigits = 10;

}  // namespace

std::optional<uint32_t> ParseLoginCode(std::string_view text) {
    if (text.empty() || text.size() > kMaxDigits) {
        return std::nullopt;
    }
    uint64_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        value = value * 10 + static_cast<uint64_t>(c - '0');
    }
    // Ten digits can still be too large: 4294967296 would turn into 0 in the cast.
    if (value > std::numeric_limits<uint32_t>::max()) {
        return std::nullopt;
    }
    return static_cast<uint32_t>(value);
}

uint32_t LoginCode(std::string_view base, std::string_view prefix) {
    std::string text;
    text.reserve(prefix.size() + base.size());
    text.append(prefix).append(base);
    return CUtilChecksum::Crc32(reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
}

khb::FieldBook MatchedLoginCode(std::string_view received, std::string_view base, std::string_view prefix) {
    const std::optional<uint32_t> code = ParseLoginCode(received);
    if (!code || base.empty()) {
        return khb::FieldBook::kNone;
    }
    const uint32_t plainDiff = *code ^ LoginCode(base);
    const uint32_t prefixedDiff = *code ^ LoginCode(base, prefix);
    // Bitwise, not short-circuit: both codes are always compared.
    const unsigned plainOk = plainDiff == 0 ? 1u : 0u;
    // With an empty prefix both texts are the same, so that match does not count as a prefixed
    // one.
    const unsigned prefixedOk = (!prefix.empty() ? 1u : 0u) & (prefixedDiff == 0 ? 1u : 0u);
    // The plain code is anyone's, whatever else it matches.
    if (plainOk != 0) {
        return khb::FieldBook::kPlainCode;
    }
    return prefixedOk != 0 ? khb::FieldBook::kPrefixedCode : khb::FieldBook::kNone;
}

bool LoginCodeMatches(std::string_view received, std::string_view base, std::string_view prefix) {
    return MatchedLoginCode(received, base, prefix) != khb::FieldBook::kNone;
}

}  // namespace hb_login
