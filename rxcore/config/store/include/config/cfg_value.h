#pragma once

#include <concepts>
#include <iomanip>
#include <sstream>
#include <string>
#include <string_view>
#include <type_traits>

namespace rx::config {

// Values the store keeps as text: numbers and texts.
template <class T>
concept CfgWritable = std::is_arithmetic_v<T> || std::is_convertible_v<const T&, std::string_view>;

template <class T>
concept CfgReadable = std::is_arithmetic_v<T> || std::same_as<T, std::string>;

// Numbers in decimal, doubles in fixed-point with ten decimals (420 becomes
// "420.0000000000"), texts as they are.
template <CfgWritable T>
std::string FormatCfgValue(const T& value) {
    if constexpr (std::is_arithmetic_v<T>) {
        std::ostringstream out;
        out << std::fixed << std::setprecision(10) << value;
        return out.str();
    } else {
        return std::string(std::string_view(value));
    }
}

// Standard stream extraction: leading blanks skipped, a number stops at the
// first character that cannot continue it, a text that does not start with a
// number gives 0, an out-of-range number the type's limit, and a text target
// receives the first word.
template <CfgReadable T>
void ParseCfgValue(const std::string& text, T& out) {
    std::istringstream in(text);
    in >> out;
}

}  // namespace rx::config
