#pragma once

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>

// Fixed-size text fields of the records the controller shares (the Wi-Fi
// settings, say): zero-padded, and without terminator when the text fills
// the field, so they are written and read only within their width.
namespace textfield {

// The field holds the first N characters of the text, the rest zero.
template <size_t N>
void CopyBounded(char (&field)[N], std::string_view text) {
    const size_t n = std::min(text.size(), N);
    std::memcpy(field, text.data(), n);
    std::memset(field + n, 0, N - n);
}

// The field's text: up to its first zero or its end.
template <size_t N>
std::string Text(const char (&field)[N]) {
    return std::string(field, strnlen(field, N));
}

}  // namespace textfield
