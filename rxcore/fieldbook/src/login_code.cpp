#include "fieldbook/login_code.h"

#include <limits>
#include <string>

#include "iobase/cutil_checksum.h"

namespace hb_login {

namespace {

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

bool LoginCodeMatches(std::string_view received, std::string_view base, std::string_view prefix) {
    const std::optional<uint32_t> code = ParseLoginCode(received);
    if (!code || base.empty()) {
        return false;
    }
    const uint32_t plainDiff = *code ^ LoginCode(base);
    const uint32_t prefixedDiff = *code ^ LoginCode(base, prefix);
    // Bitwise, not short-circuit: both codes are always compared.
    const unsigned plainOk = plainDiff == 0 ? 1u : 0u;
    const unsigned prefixedOk = (!prefix.empty() ? 1u : 0u) & (prefixedDiff == 0 ? 1u : 0u);
    return (plainOk | prefixedOk) != 0;
}

}  // namespace hb_login
