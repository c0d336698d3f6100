#pragma once

// The one reader of numbers in text command fields. A field is a number
// only when the whole of it is one: decimal digits with an optional sign
// (and for real numbers a fraction and an exponent), finite, and within the
// range the command gives. Anything else (empty text, words, NaN,
// infinities, a value its setting cannot hold) is no number, and the
// command refuses the line with its error answer before it changes
// anything.

#include <cstdint>
#include <limits>
#include <optional>
#include <string_view>

namespace number_field {

// A real number within [low, high].
std::optional<double> Real(std::string_view text, double low = std::numeric_limits<double>::lowest(),
                           double high = std::numeric_limits<double>::max());

// A decimal integer within [low, high].
std::optional<int64_t> Integer(std::string_view text, int64_t low, int64_t high);

// A period in seconds, read in single precision: 0 up to the largest float.
std::optional<double> Period(std::string_view text);

// A TCP or UDP port (0 included: the command's default port).
std::optional<uint16_t> Port(std::string_view text);

// A port as C writes numbers: "0x" or "0X" and hexadecimal digits, "0" and
// octal digits, or decimal.
std::optional<uint16_t> PortWithPrefix(std::string_view text);

// A baud rate the serial channel can set.
std::optional<int> BaudRate(std::string_view text);

}  // namespace number_field
