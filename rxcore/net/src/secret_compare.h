#pragma once

#include <string_view>

namespace rx::net {

// Whether the two texts are equal, looking at every byte of the longer one
// whatever the outcome, so the time taken does not tell where they differ.
inline bool EqualWithoutEarlyExit(std::string_view a, std::string_view b) {
    const size_t length = a.size() > b.size() ? a.size() : b.size();
    unsigned difference = a.size() == b.size() ? 0U : 1U;
    for (size_t i = 0; i < length; ++i) {
        const auto x = static_cast<unsigned char>(i < a.size() ? a[i] : 0);
        const auto y = static_cast<unsigned char>(i < b.size() ? b[i] : 0);
        difference |= static_cast<unsigned>(x ^ y);
    }
    return difference == 0;
}

}  // namespace rx::net
