#pragma once

#include <sys/time.h>

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

// Small pure helpers shared by every library: time differences, size texts,
// hex, CRC-32, trimming and splitting, bits, time tags and Base64. Nothing
// keeps state and nothing logs.
class CCommFunc {
public:
    CCommFunc() = delete;

    // ---- Time ----

    // a - b, microseconds normalised to 0..999999.
    static timeval diff_timeval(const timeval* a, const timeval* b);
    // (b - a) in microseconds.
    static long TimeValDiff(const timeval* a, const timeval* b);
    // Wall-clock microseconds since the epoch.
    static long getCurrUs();
    // Milliseconds of the monotonic clock; 0 when it cannot be read.
    static uint64_t getMonotonicMs();
    // "YYYYMMDD", "HHMMSS" or "YYYYMMDD<separator>HHMMSS" of the current UTC
    // time, as the flags ask; empty when neither is set. The separator is
    // used only with both parts.
    static std::string GetTimeTag(bool withDate, bool withTime, const std::string& separator);

    // ---- Sizes ----

    // "512B", "1.50K", "3.25M", "1.00G" (binary units, two decimals from K
    // on); negative sizes get a leading "-".
    static std::string formatSize(long bytes);

    // ---- Text for the log ----

    // The text with every byte outside printable ASCII written as \xHH and a
    // backslash as \\: text from the wire reaches a log line without control
    // bytes.
    static std::string Printable(std::string_view text);

    // ---- Hex ----

    // Writes 2 * len lower-case hex digits and a terminating zero into out,
    // which holds 2 * len + 1 characters. Returns the digits written.
    static int uint8ToHexStr(char* out, const unsigned char* data, int len);
    // Converts hex digit pairs (either case) from the start of `hex` into
    // bytes, stopping at the first pair that is not hex, after maxBytes bytes
    // or when fewer than two characters remain. Returns the bytes written; 0
    // for a text shorter than two characters, a null out or maxBytes < 1.
    static int HexStrToData(const std::string& hex, char* out, int maxBytes);
    // The value of a hex text (either case), wrapping modulo 2^32; 0 for an
    // empty text. Throws std::invalid_argument("Invalid hexadecimal string")
    // on any other character.
    static int HexStrToDec(const std::string& hex);

    // ---- CRC-32 ----

    // CRC-32, least significant bit first: register starts at 0, no final
    // complement. With the reflected polynomial 0xEDB88320 (what every caller
    // passes; computed by zlib) "abc" gives 0xCA6598D0 and "123456789"
    // 0x2DFD2D88: the CRC of the receiver's frames, logs, dumps and reports.
    // Other polynomials are computed bit by bit. len <= 0 gives 0.
    static constexpr uint32_t kZlibPolynomial = 0xEDB88320u;
    static uint32_t Crc32(const unsigned char* data, int len, uint32_t polynomial);

    // ---- Text ----

    // An empty prefix or suffix always matches; a suffix longer than the
    // text never does.
    static bool startsWith(const std::string& text, const std::string& prefix);
    static bool endsWith(const std::string& text, const std::string& suffix);
    // Remove the characters of `set` from the front, the back or both ends.
    static void trimLeft(std::string& text, std::initializer_list<char> set);
    static void trimRight(std::string& text, std::initializer_list<char> set);
    static void trim(std::string& text, std::initializer_list<char> set);
    // The same with the set as a C string; a null set changes nothing.
    static void trimLeft(std::string& text, const char* set);
    static void trimRight(std::string& text, const char* set);

    // Field `index` (0 first) of text[start..], fields being separated by any
    // of the delimiter characters. Empty for an empty field and also when the
    // text has too few delimiters, a negative index, a null delimiter set or
    // a start at or past the end. "A,B,,C" with ",": 0 -> "A", 2 -> "",
    // 3 -> "C", 4 -> "".
    static std::string GetField(const std::string& text, int index, const char* delimiters,
                                unsigned long start = 0);
    // Splits text, without its outer blanks (' '), at every occurrence of the
    // separator string. Empty pieces are kept except after the last
    // separator: "a,,b," -> {"a", "", "b"}. Pieces are not trimmed. An empty
    // or null separator gives the whole text as one piece.
    static void ParseString(const std::string& text, const char* separator, std::vector<std::string>& out);

    // ---- Bits (n is taken modulo 32) ----

    static int getBit(int value, int n);
    static int setBit(int value, int n);
    static int clearBit(int value, int n);

    // ---- Base64 (RFC 4648 alphabet, "=" padding) ----

    // Empty for a null pointer or len <= 0.
    static std::string Base64Encode(const unsigned char* data, int len);
    // The decoded bytes. Decoding ends at the first character outside the
    // alphabet ("=", blanks and line breaks included); bits left over at the
    // end are dropped. Empty for a null pointer or len <= 0.
    static std::string Base64Decode(const unsigned char* data, int len);
};
