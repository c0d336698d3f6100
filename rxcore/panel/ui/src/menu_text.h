/*
 * Converts between numbers and short menu texts with the C library's functions.
 */
#pragma once

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace menu_text {

// printf into a string (menu texts are short).
template <class... Args>
std::string Format(const char* format, Args... args) {
    char text[128];
    const int length = std::snprintf(text, sizeof text, format, args...);
    // snprintf returns the length it wanted, so a 200-character result is cut to 127.
    return length < 0 ? std::string() : std::string(text, std::min(static_cast<size_t>(length), sizeof text - 1));
}

// Text without a leading number gives 0.
inline long ToLong(const std::string& text) { return std::strtol(text.c_str(), nullptr, 10); }
inline double ToDouble(const std::string& text) { return std::strtod(text.c_str(), nullptr); }

}  // namespace menu_text
