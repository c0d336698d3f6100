#pragma once

#include <cstddef>
#include <string>

// Text helpers: character classes of the stream parser, trimming, address
// texts, delimiter-separated fields, hex, Base64 and IPv4 tests. Stateless;
// the only allocations are the std::string results.
class CUtilText {
public:
    // ---- Character classes ----

    // 0x20..0x7E.
    static bool IsPrint(char c);
    // 0x20..0x7E, CR, LF and NUL: what a text line may hold.
    static bool IsStringChar(char c);

    // ---- Trimming (in place; a null set leaves the text unchanged) ----

    static void TrimLeft(std::string& s, const char* set);
    static void TrimRight(std::string& s, const char* set);
    // Both ends, then every run of one repeated character of the set inside
    // the text becomes one character ("a  b,,c" -> "a b,c"; " ," stays).
    static void TrimString(std::string& s, const char* set);
    // Host texts: blanks, double quotes and leading zeros at the front,
    // blanks and double quotes at the back.
    static void TrimUriStr(std::string& s);
    // Removes every occurrence of every character of the set.
    static void EraseChars(std::string& s, const char* set);
    // A dotted IPv4 text normalised to four decimal values of at most 255
    // ("\"192.168.001.010\"" -> "192.168.1.10", "10.1" -> "10.1.0.0").
    static void TrimIpStr(std::string& s);

    // ---- Comparison ----

    // Case-insensitive comparison of the part of a at pos, at most len
    // characters long, with b: -1, 0 or 1. A line begins with a keyword when
    // StrCaseCmp(line, keyword, 0, keyword.size()) is 0.
    static int StrCaseCmp(const std::string& a, const std::string& b, size_t pos, size_t len = std::string::npos);

    // ---- Fields (every character of delims is a delimiter) ----

    // Field n counted from start; a start above 0 is taken to index a
    // delimiter, so field 0 then begins one character after it. Empty when
    // the field does not exist.
    static std::string GetField(const std::string& s, int n, const char* delims, size_t start = 0);
    // Replaces the field GetField would return; a missing field leaves s as
    // it is.
    static void SetField(std::string& s, const std::string& value, int n, const char* delims, size_t start = 0);
    // The number of delimiters in s before the first occurrence of key at or
    // after start; -1 when it is absent.
    static int GetFieldNum(const std::string& s, const char* key, const char* delims, size_t start = 0);
    // Delimiters + 1; 0 for an empty text or null delimiters.
    static int GetMaxFiled(const std::string& s, const char* delims);

    // ---- Hex and Base64 ----

    // Hex digit pairs (either case) to bytes until the first non-hex pair or
    // outLen bytes; returns the bytes written.
    static int HexStrToData(const std::string& hex, char* out, int outLen);
    // "0xAB" and the separator for every byte, "\r\n" after every perLine
    // bytes when perLine is not 0.
    static std::string DataToHexStr(const char* data, int len, char sep, int perLine);
    static std::string Base64Encode(const unsigned char* data, int len);
    // Decodes up to the first character outside the alphabet ("=", blank, CR).
    static std::string Base64Decode(const unsigned char* text, int len);

    // ---- IPv4 ----

    // Exactly four "."-separated decimal parts of 0..255 (leading zeros
    // accepted).
    static bool IsIPAddress(std::string s);
    // The value of each part (strtol, low 8 bits) to consecutive bytes of out,
    // at most 4; no validation. -1 for a null argument, else 0.
    static int Ipstr2Data(const char* ip, char* out);
};
