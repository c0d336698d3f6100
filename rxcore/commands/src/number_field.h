#pragma once

// The one reader of numbers in text command fields and in the settings
// that remote paths store. A field is a number only when the whole of it is
// one: decimal digits with an optional sign (for real numbers a fraction
// and an exponent too), finite, and within the range the command gives. An
// integer field also takes a fraction after its digits and reads the
// integer part, as base-10 strtol reads "10.5" (10). Anything else (empty
// text, words, NaN, infinities, a value its setting cannot hold) is no
// number, and the command refuses the line with its error answer before it
// changes anything.

#include <cstdint>
#include <limits>
#include <optional>
#include <string_view>

namespace number_field {

// A real number within [low, high].
std::optional<double> Real(std::string_view text, double low = std::numeric_limits<double>::lowest(),
                           double high = std::numeric_limits<double>::max());

// A decimal integer within [low, high]; a fraction after its digits is
// dropped ("10.5" and "10.0" are 10).
std::optional<int64_t> Integer(std::string_view text, int64_t low, int64_t high);

// A period in seconds, read in single precision: 0 up to the largest float.
std::optional<double> Period(std::string_view text);

// A TCP or UDP port (0 included: the command's default port).
std::optional<uint16_t> Port(std::string_view text);

// A port as C writes numbers: "0x" or "0X" and hexadecimal digits, "0" and
// octal digits, or decimal (as Port reads it).
std::optional<uint16_t> PortWithPrefix(std::string_view text);

// A baud rate the serial channel can set, or 0: the setting's default
// (the serial output's and the base's serial link's 115200).
std::optional<int> BaudRate(std::string_view text);

}  // namespace number_field
