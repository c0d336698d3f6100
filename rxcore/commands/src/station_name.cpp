/*
 * Converts station names to and from the form kept in the settings, where a blank becomes %20 and
 * a percent sign %25. Both directions search the same table, so a new escape needs one entry.
 */
#include "commands/station_name.h"

#include <algorithm>
#include <array>

namespace station_name {
namespace {

struct Escape {
    char byte;
    std::string_view kept;
};
constexpr std::array<Escape, 2> kEscapes{{{' ', "%20"}, {'%', "%25"}}};

}  // namespace

std::string ToStored(std::string_view name) {
    std::string stored;
    for (const char c : name) {
        const auto escape = std::ranges::find(kEscapes, c, &Escape::byte);
        if (escape != kEscapes.end()) {
            stored += escape->kept;
        } else {
            stored += c;
        }
    }
    return stored;
}

std::string FromStored(std::string_view stored) {
    std::string name;
    for (size_t i = 0; i < stored.size(); ++i) {
        const auto escape =
            std::ranges::find_if(kEscapes, [&](const Escape& e) { return stored.substr(i).starts_with(e.kept); });
        // Skips the whole escape, so its output is not decoded again: "%2520" gives "%20". A
        // percent sign that starts no known escape is copied.
        if (escape != kEscapes.end()) {
            name += escape->byte;
            i += escape->kept.size() - 1;
        } else {
            name += stored[i];
        }
    }
    return name;
}

}  // namespace station_name
