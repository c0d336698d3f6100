/*
 * Helpers that lower-case text and read its leading number.
 */
#include "version_text.h"

#include <algorithm>
#include <cctype>
#include <charconv>

namespace gnss_detail {

std::string Lower(std::string_view text) {
    std::string lower(text);
    std::ranges::transform(lower, lower.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return lower;
}

int LeadingNumber(std::string_view text) {
    int number = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
    // from_chars accepts a minus sign, hence the sign test: "12b" gives 12, "-3" gives 0.
    return error == std::errc{} && end != text.data() && number >= 0 ? number : 0;
}

}  // namespace gnss_detail
