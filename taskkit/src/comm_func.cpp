/*
 * Helpers of CCommFunc for time values, text and bytes: clock readings, size and hex text, CRC,
 * trimming and splitting, single bits and Base64. They keep nothing between calls and hand results
 * back by value or through the caller's buffers. The public trim forms share TrimLeft and
 * TrimRight, the hex readers share HexDigitValue, and both Base64 directions use one alphabet.
 * Malformed input is met in two ways: HexStrToData and Base64Decode stop at the first bad
 * character and keep what they have, while HexStrToDec throws.
 */
#include "taskkit/comm_func.h"

#include <zlib.h>

#include <cstdio>
#include <ctime>
#include <limits>
#include <stdexcept>
#include <string_view>

namespace {

constexpr long kMicrosPerSecond = 1000000;

// 0..15 for a hex digit of either case, -1 for anything else.
int HexDigitValue(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

struct SizeUnit {
    unsigned long below;  // sizes under this use the unit
    double divisor;
    const char* format;
};

// Limits must ascend, as formatSize takes the first one above the magnitude. No magnitude of a
// long reaches the last limit, so that search ends inside the table.
constexpr SizeUnit kSizeUnits[] = {
    {1UL << 20, 1024.0, "%s%.2fK"},
    {1UL << 30, 1048576.0, "%s%.2fM"},
    {std::numeric_limits<unsigned long>::max(), 1073741824.0, "%s%.2fG"},
};

// The position of a character is its 6-bit value, from 0 for A to 63 for the slash. The padding
// sign is absent, which is what ends decoding.
constexpr std::string_view kBase64Alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Reduces n to 0..31, since shifting by 32 or more is undefined: 33 selects bit 1 and -1 selects
// bit 31.
unsigned BitMask(int n) { return 1U << (static_cast<unsigned>(n) & 31U); }

// The view points into the list's own array and is valid only during the call that received the
// list.
std::string_view AsView(std::initializer_list<char> set) { return {set.begin(), set.size()}; }

// When every character is in the set the search gives npos, and erasing that many empties the
// text.
void TrimLeft(std::string& text, std::string_view set) { text.erase(0, text.find_first_not_of(set)); }

void TrimRight(std::string& text, std::string_view set) {
    const size_t last = text.find_last_not_of(set);
    text.erase(last == std::string::npos ? 0 : last + 1);
}

}  // namespace

// Computes a - b with tv_usec kept in 0..999999. For 5.2 s - 3.9 s the raw difference is 2 s and
// -700000 us, and the borrow makes it 1 s and 300000 us. One borrow is enough as long as both
// inputs are normalised. A negative result keeps positive microseconds: -0.5 s is -1 s and 500000
// us.
timeval CCommFunc::diff_timeval(const timeval* a, const timeval* b) {
    timeval result{a->tv_sec - b->tv_sec, a->tv_usec - b->tv_usec};
    if (result.tv_usec < 0) {
        result.tv_sec -= 1;
        result.tv_usec += kMicrosPerSecond;
    }
    return result;
}

// Microseconds from a to b, the opposite direction to diff_timeval: positive when b is later.
long CCommFunc::TimeValDiff(const timeval* a, const timeval* b) {
    return (b->tv_sec - a->tv_sec) * kMicrosPerSecond + (b->tv_usec - a->tv_usec);
}

// Wall-clock time since the epoch, which jumps when the system clock is set; getMonotonicMs suits
// measuring intervals.
long CCommFunc::getCurrUs() {
    timeval now{};
    gettimeofday(&now, nullptr);
    return now.tv_sec * kMicrosPerSecond + now.tv_usec;
}

uint64_t CCommFunc::getMonotonicMs() {
    timespec now{};
    if (clock_gettime(CLOCK_MONOTONIC, &now) != 0) {
        return 0;
    }
    return static_cast<uint64_t>(now.tv_sec) * 1000 + static_cast<uint64_t>(now.tv_nsec) / 1000000;
}

// The time is UTC, not local. The separator appears only when both parts are wanted; with neither
// the result is empty.
std::string CCommFunc::GetTimeTag(bool withDate, bool withTime, const std::string& separator) {
    const time_t now = time(nullptr);
    tm utc{};
    gmtime_r(&now, &utc);
    char date[40];  // room for any int the formats could see
    char clock[40];
    std::snprintf(date, sizeof date, "%04d%02d%02d", utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday);
    std::snprintf(clock, sizeof clock, "%02d%02d%02d", utc.tm_hour, utc.tm_min, utc.tm_sec);
    if (withDate && withTime) {
        return date + separator + clock;
    }
    return withDate ? date : withTime ? clock : "";
}

std::string CCommFunc::Printable(std::string_view text) {
    std::string printable;
    printable.reserve(text.size());
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        // Doubling the backslash keeps the output unambiguous: a newline becomes \x0A, while those
        // four characters in the input become \\x0A.
        if (byte == '\\') {
            printable += "\\\\";
        } else if (byte >= 0x20 && byte < 0x7F) {
            printable += c;
        } else {
            // Room for the backslash, the x, two digits and the terminator.
            char escaped[5];
            std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
            printable += escaped;
        }
    }
    return printable;
}

// Below 1024 a plain byte count, above that two decimals: 1023 gives "1023B", 1536 "1.50K" and
// -1536 "-1.50K". The unit is chosen before rounding, so 1048575 prints as "1024.00K".
std::string CCommFunc::formatSize(long bytes) {
    const char* sign = bytes < 0 ? "-" : "";
    // Through unsigned, so that the magnitude of LONG_MIN does not overflow.
    const unsigned long magnitude = bytes < 0 ? 0UL - static_cast<unsigned long>(bytes) : bytes;
    char text[64];
    if (magnitude < 1024) {
        std::snprintf(text, sizeof text, "%s%luB", sign, magnitude);
        return text;
    }
    const SizeUnit* unit = kSizeUnits;
    while (magnitude >= unit->below) {
        ++unit;
    }
    std::snprintf(text, sizeof text, unit->format, sign, static_cast<double>(magnitude) / unit->divisor);
    return text;
}

// out needs room for 2 * len + 1 characters; the returned length leaves out the terminator.
int CCommFunc::uint8ToHexStr(char* out, const unsigned char* data, int len) {
    static constexpr char kDigits[] = "0123456789abcdef";
    int written = 0;
    for (int i = 0; i < len; ++i) {
        out[written++] = kDigits[data[i] >> 4];
        out[written++] = kDigits[data[i] & 0x0F];
    }
    out[written] = '\0';
    return written;
}

// Returns the number of bytes written, at most maxBytes, and adds no terminator. A pair with a bad
// digit ends the conversion, so "4aFz" gives the one byte 0x4A; a single digit left at the end is
// ignored.
int CCommFunc::HexStrToData(const std::string& hex, char* out, int maxBytes) {
    if (hex.size() < 2 || out == nullptr || maxBytes < 1) {
        return 0;
    }
    int written = 0;
    for (size_t i = 0; i + 1 < hex.size() && written < maxBytes; i += 2) {
        const int high = HexDigitValue(hex[i]);
        const int low = HexDigitValue(hex[i + 1]);
        if (high < 0 || low < 0) {
            break;
        }
        out[written++] = static_cast<char>(high << 4 | low);
    }
    return written;
}

// Takes bare digits only, so a "0x" prefix throws. Beyond eight digits just the low 32 bits
// survive, "FFFFFFFF" comes out as -1, and an empty string gives 0.
int CCommFunc::HexStrToDec(const std::string& hex) {
    uint32_t value = 0;
    for (char c : hex) {
        const int digit = HexDigitValue(c);
        if (digit < 0) {
            throw std::invalid_argument("Invalid hexadecimal string");
        }
        value = value << 4 | static_cast<uint32_t>(digit);
    }
    return static_cast<int>(value);
}

uint32_t CCommFunc::Crc32(const unsigned char* data, int len, uint32_t polynomial) {
    if (polynomial == kZlibPolynomial) {
        // zlib's CRC-32 has this polynomial with the register preset to ones
        // and a final complement: starting it from all ones and complementing
        // its result undoes both, at zlib's speed.
        return len > 0 ? ~static_cast<uint32_t>(crc32(0xFFFFFFFFUL, data, static_cast<uInt>(len))) : 0;
    }
    // The register starts at 0 and works from the low bit up, so the polynomial must be given
    // bit-reversed. Without a final complement, zero bytes at the start leave the result
    // unchanged.
    uint32_t crc = 0;
    for (int i = 0; i < len; ++i) {
        crc ^= data[i];
        for (int bit = 0; bit < 8; ++bit) {
            crc = (crc & 1U) ? (crc >> 1) ^ polynomial : crc >> 1;
        }
    }
    return crc;
}

bool CCommFunc::startsWith(const std::string& text, const std::string& prefix) { return text.starts_with(prefix); }

bool CCommFunc::endsWith(const std::string& text, const std::string& suffix) { return text.ends_with(suffix); }

void CCommFunc::trimLeft(std::string& text, std::initializer_list<char> set) { TrimLeft(text, AsView(set)); }

void CCommFunc::trimRight(std::string& text, std::initializer_list<char> set) { TrimRight(text, AsView(set)); }

void CCommFunc::trim(std::string& text, std::initializer_list<char> set) {
    // Either order gives the same text; cutting the right end first leaves fewer characters to
    // shift.
    TrimRight(text, AsView(set));
    TrimLeft(text, AsView(set));
}

// A null set leaves the text as it is.
void CCommFunc::trimLeft(std::string& text, const char* set) {
    if (set != nullptr) {
        TrimLeft(text, set);
    }
}

void CCommFunc::trimRight(std::string& text, const char* set) {
    if (set != nullptr) {
        TrimRight(text, set);
    }
}

// Each character of delimiters separates on its own, and neighbouring ones enclose an empty field:
// in "a,b,,c" index 1 is "b" and index 2 is empty. An index past the last field also gives an
// empty string, so the two cases look alike to the caller.
std::string CCommFunc::GetField(const std::string& text, int index, const char* delimiters, unsigned long start) {
    if (text.empty() || index < 0 || delimiters == nullptr || start >= text.size()) {
        return {};
    }
    size_t begin = start;
    for (int skipped = 0; skipped < index; ++skipped) {
        const size_t delimiter = text.find_first_of(delimiters, begin);
        if (delimiter == std::string::npos) {
            return {};
        }
        // After a trailing delimiter begin equals the text's size, which substr still accepts and
        // answers with an empty field.
        begin = delimiter + 1;
    }
    const size_t end = text.find_first_of(delimiters, begin);
    return text.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
}

// Splits at the separator as a whole string, after cutting spaces from both ends of the text.
// "a,,b," at "," gives "a", "" and "b": empty parts inside are kept, one at the end is not.
void CCommFunc::ParseString(const std::string& text, const char* separator, std::vector<std::string>& out) {
    out.clear();
    std::string rest = text;
    TrimLeft(rest, " ");
    TrimRight(rest, " ");
    if (rest.empty()) {
        return;
    }
    const std::string_view sep = separator ? separator : "";
    size_t begin = 0;
    // An empty separator would be found at begin again and again without advancing, so it skips
    // the loop and the text becomes a single part.
    for (size_t found; !sep.empty() && (found = rest.find(sep, begin)) != std::string::npos;
         begin = found + sep.size()) {
        out.push_back(rest.substr(begin, found - begin));
    }
    if (begin < rest.size()) {
        out.push_back(rest.substr(begin));
    }
}

int CCommFunc::getBit(int value, int n) { return (static_cast<unsigned>(value) & BitMask(n)) ? 1 : 0; }

// Done on unsigned values, so bit 31 can be set without signed overflow.
int CCommFunc::setBit(int value, int n) { return static_cast<int>(static_cast<unsigned>(value) | BitMask(n)); }

int CCommFunc::clearBit(int value, int n) { return static_cast<int>(static_cast<unsigned>(value) & ~BitMask(n)); }

std::string CCommFunc::Base64Encode(const unsigned char* data, int len) {
    if (data == nullptr || len <= 0) {
        return {};
    }
    std::string out;
    out.reserve((static_cast<size_t>(len) + 2) / 3 * 4);
    uint32_t bits = 0;
    int pending = 0;
    for (int i = 0; i < len; ++i) {
        // Older bits fall off the top harmlessly, since fewer than six unsent bits are waiting
        // when a byte arrives.
        bits = bits << 8 | data[i];
        pending += 8;
        while (pending >= 6) {
            pending -= 6;
            out += kBase64Alphabet[(bits >> pending) & 0x3F];
        }
    }
    // Left-over bits are filled with zeros on the right. The single byte 0x41 yields Q from its
    // upper six bits and Q again from the last two, then padding to "QQ==".
    if (pending > 0) {
        out += kBase64Alphabet[(bits << (6 - pending)) & 0x3F];
    }
    out.append((4 - out.size() % 4) % 4, '=');
    return out;
}

// Stops at the first character outside the alphabet, be it padding or a line break. "QQ=="
// collects 12 bits, gives the byte 0x41 and drops the 4 left over. The result may contain zero
// bytes, so its size is what counts.
std::string CCommFunc::Base64Decode(const unsigned char* data, int len) {
    if (data == nullptr || len <= 0) {
        return {};
    }
    std::string out;
    uint32_t bits = 0;
    int pending = 0;
    for (int i = 0; i < len; ++i) {
        const size_t value = kBase64Alphabet.find(static_cast<char>(data[i]));
        if (value == std::string_view::npos) {
            break;
        }
        bits = bits << 6 | static_cast<uint32_t>(value);
        pending += 6;
        if (pending >= 8) {
            pending -= 8;
            out += static_cast<char>((bits >> pending) & 0xFF);
        }
    }
    return out;
}
