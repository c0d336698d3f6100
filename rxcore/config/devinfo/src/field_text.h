#pragma once

// Reading the fixed-width text fields of the device information records.

#include <charconv>
#include <cstddef>
#include <cstring>
#include <string_view>

namespace devinfo {

// The field up to its first NUL, or whole when it uses its full width.
template <std::size_t N>
std::string_view FieldText(const char (&field)[N]) {
    return {field, ::strnlen(field, N)};
}

inline bool IsAsciiAlnum(char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

inline bool StartsAlnum(std::string_view text) { return !text.empty() && IsAsciiAlnum(text.front()); }

// Up to length characters from pos; empty when the text ends before pos.
inline std::string_view Slice(std::string_view text, std::size_t pos, std::size_t length) {
    return pos < text.size() ? text.substr(pos, length) : std::string_view{};
}

// The decimal number at the start of text, up to the first non-digit; 0 when
// the text does not start with a digit.
inline unsigned LeadingDecimal(std::string_view text) {
    unsigned value = 0;
    std::from_chars(text.data(), text.data() + text.size(), value);
    return value;
}

}  // namespace devinfo
