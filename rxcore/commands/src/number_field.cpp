/*
 * Turns the text of a field into a checked number or into no value. The readers pass over one plus
 * sign, let std::from_chars parse the rest, which must use up the whole text, and then compare
 * with the bounds; Period, Port and BaudRate narrow the type only after that check. No state is
 * kept between calls.
 */
#include "number_field.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "iobase/uart.h"

namespace number_field {
namespace {

// from_chars takes no "+": a leading one is passed over, once.
std::string_view WithoutPlus(std::string_view text) {
    // A plus before another sign stays in place, so from_chars rejects "+-5" and "++5"; a lone "+"
    // fails the same way.
    return text.starts_with('+') && text.size() > 1 && text[1] != '-' && text[1] != '+' ? text.substr(1) : text;
}

// The number that is all of the text, in the base given (integers only).
template <class T, class... Base>
std::optional<T> Exactly(std::string_view text, Base... base) {
    T value{};
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base...);
    // from_chars stops without an error at the first byte it cannot use, so only the end test
    // rejects "12ab". A value too large for T arrives as an error.
    if (text.empty() || error != std::errc() || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return value;
}

template <class T>
std::optional<T> Whole(std::string_view text) {
    return Exactly<T>(WithoutPlus(text));
}

// The integer part of digits with an optional fraction ("10.5": 10).
std::optional<int64_t> IntegerPart(std::string_view text) {
    const size_t point = text.find('.');
    // The fraction is checked, then ignored: "10." passes because all_of is true for no
    // characters, while "10.5e3" fails.
    if (point != std::string_view::npos &&
        !std::ranges::all_of(text.substr(point + 1), [](char c) { return c >= '0' && c <= '9'; })) {
        return std::nullopt;
    }
    return Whole<int64_t>(text.substr(0, point));
}

}  // namespace

std::optional<double> Real(std::string_view text, double low, double high) {
    const std::optional<double> value = Whole<double>(text);
    // from_chars also reads "nan" and "inf", and a NaN would pass both comparisons, hence the
    // isfinite test.
    if (!value || !std::isfinite(*value) || *value < low || *value > high) {
        return std::nullopt;
    }
    return value;
}

std::optional<int64_t> Integer(std::string_view text, int64_t low, int64_t high) {
    const std::optional<int64_t> value = IntegerPart(text);
    if (!value || *value < low || *value > high) {
        return std::nullopt;
    }
    return value;
}

std::optional<double> Period(std::string_view text) {
    const std::optional<double> value = Real(text, 0.0, static_cast<double>(std::numeric_limits<float>::max()));
    return value ? std::optional<double>(static_cast<float>(*value)) : std::nullopt;
}

std::optional<uint16_t> Port(std::string_view text) {
    const auto value = Integer(text, 0, std::numeric_limits<uint16_t>::max());
    return value ? std::optional<uint16_t>(static_cast<uint16_t>(*value)) : std::nullopt;
}

std::optional<uint16_t> PortWithPrefix(std::string_view text) {
    text = WithoutPlus(text);
    constexpr int kHex = 16;
    constexpr int kOctal = 8;
    // "0x1F90" gives 8080; "0x" alone leaves empty text and "0x10000" overflows uint16_t, so both
    // are no number.
    if (text.starts_with("0x") || text.starts_with("0X")) {
        return Exactly<uint16_t>(text.substr(2), kHex);
    }
    // The size test leaves a lone "0" to Port; "010" is 8 and "08" is refused.
    if (text.size() > 1 && text.starts_with('0')) {
        return Exactly<uint16_t>(text.substr(1), kOctal);
    }
    return Port(text);
}

std::optional<int> BaudRate(std::string_view text) {
    const auto value = Integer(text, 0, std::numeric_limits<int>::max());
    // Zero skips the speed lookup, because B0 is the answer taken here to mean an unsupported
    // rate.
    if (!value || (*value != 0 && CUart::termiosSpeed(static_cast<int>(*value)) == B0)) {
        return std::nullopt;
    }
    return static_cast<int>(*value);
}

}  // namespace number_field
