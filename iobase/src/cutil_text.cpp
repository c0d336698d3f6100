/*
 * Trims text, splits it into delimited fields, handles dotted IPv4 addresses and writes hex dumps.
 * GetField and SetField share LocateField, so both agree on where a field lies. The address
 * functions walk their parts through ForEachDottedPart, each with its own strictness: IsIPAddress
 * rejects, TrimIpStr repairs and Ipstr2Data converts. No state is kept between calls, and Base64,
 * hex parsing and one-sided trimming are handed on to CCommFunc.
 */
#include "iobase/cutil_text.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <optional>
#include <string_view>

#include "taskkit/comm_func.h"

namespace {

constexpr int kIpv4Parts = 4;
constexpr unsigned long kMaxIpv4Part = 255;

bool InSet(std::string_view set, char c) { return set.find(c) != std::string_view::npos; }

// Characters [begin, end) of one field.
struct FieldSpan {
    size_t begin;
    size_t end;
};

// Where field n lies, by the rules of GetField; nothing when it does not
// exist. Field 0 ends at the first delimiter at or after start; when start
// indexes that delimiter itself, field 0 runs to the end of the text.
std::optional<FieldSpan> LocateField(const std::string& s, int n, const char* delims, size_t start) {
    if (s.empty() || n < 0 || delims == nullptr || start >= s.size()) {
        return std::nullopt;
    }
    size_t delimiter = s.find_first_of(delims, start);
    if (n == 0) {
        // A start other than 0 counts as the place of a delimiter in front of field 0: "a,b,c"
        // with start 1 gives "b,c". begin may equal the size, an empty span that substr and
        // replace still accept.
        const size_t begin = start == 0 ? 0 : start + 1;
        const bool toEnd = delimiter == std::string::npos || delimiter < begin;
        return FieldSpan{begin, toEnd ? s.size() : delimiter};
    }
    // Moves on to the n-th delimiter, the one right in front of field n: for "a,b,c" and n 2 it
    // goes from 1 to 3, so the field begins at 4.
    for (int skipped = 1; skipped < n && delimiter != std::string::npos; ++skipped) {
        delimiter = s.find_first_of(delims, delimiter + 1);
    }
    if (delimiter == std::string::npos) {
        return std::nullopt;
    }
    const size_t next = s.find_first_of(delims, delimiter + 1);
    return FieldSpan{delimiter + 1, next == std::string::npos ? s.size() : next};
}

// Calls visit(part) for each "."-separated part of text.
template <class Visit>
void ForEachDottedPart(std::string_view text, Visit&& visit) {
    // Parts may be empty: "1..2" visits "1", "" and "2", and an empty text visits one empty part.
    for (size_t begin = 0;;) {
        const size_t dot = text.find('.', begin);
        visit(text.substr(begin, dot == std::string_view::npos ? std::string_view::npos : dot - begin));
        if (dot == std::string_view::npos) {
            return;
        }
        begin = dot + 1;
    }
}

bool IsIpv4Part(std::string_view part) {
    if (part.empty() || !std::all_of(part.begin(), part.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return false;
    }
    unsigned long value = 0;
    for (char c : part) {
        // Capped at 256 after each digit, so a long run of digits cannot overflow: 999 goes 9, 99,
        // 256 and fails the test below.
        value = std::min(value * 10 + static_cast<unsigned long>(c - '0'), kMaxIpv4Part + 1);
    }
    return value <= kMaxIpv4Part;
}

}  // namespace

bool CUtilText::IsPrint(char c) { return c >= 0x20 && c <= 0x7E; }

bool CUtilText::IsStringChar(char c) { return IsPrint(c) || c == '\r' || c == '\n' || c == '\0'; }

void CUtilText::TrimLeft(std::string& s, const char* set) { CCommFunc::trimLeft(s, set); }

void CUtilText::TrimRight(std::string& s, const char* set) { CCommFunc::trimRight(s, set); }

void CUtilText::TrimString(std::string& s, const char* set) {
    if (set == nullptr) {
        return;
    }
    TrimLeft(s, set);
    TrimRight(s, set);
    const std::string_view members = set;
    // Only equal neighbours from the set collapse: with the set " ," the text "a  b, c" becomes "a
    // b, c", its comma and blank both staying.
    const auto repeated = [members](char a, char b) { return a == b && InSet(members, a); };
    s.erase(std::unique(s.begin(), s.end(), repeated), s.end());
}

void CUtilText::TrimUriStr(std::string& s) {
    TrimLeft(s, " \"0");
    TrimRight(s, " \"");
}

void CUtilText::EraseChars(std::string& s, const char* set) {
    if (set != nullptr) {
        const std::string_view members = set;
        std::erase_if(s, [members](char c) { return InSet(members, c); });
    }
}

void CUtilText::TrimIpStr(std::string& s) {
    TrimUriStr(s);
    unsigned long values[kIpv4Parts] = {};
    int index = 0;
    ForEachDottedPart(s, [&](std::string_view part) {
        if (index < kIpv4Parts) {
            values[index++] = std::min(std::strtoul(std::string(part).c_str(), nullptr, 10), kMaxIpv4Part);
        }
    });
    // Overwritten only now, since the parts visited above are views into s.
    s = std::to_string(values[0]);
    for (int i = 1; i < kIpv4Parts; ++i) {
        s += '.' + std::to_string(values[i]);
    }
}

// Compares at most len characters of a, from pos on, with the whole of b: "GET /x" with pos 0 and
// len 3 equals "get". When one is the beginning of the other, the shorter sorts first.
int CUtilText::StrCaseCmp(const std::string& a, const std::string& b, size_t pos, size_t len) {
    if (pos >= a.size()) {
        return b.empty() ? 0 : -1;
    }
    const size_t part = std::min(len, a.size() - pos);
    const size_t common = std::min(part, b.size());
    for (size_t i = 0; i < common; ++i) {
        const int x = std::toupper(static_cast<unsigned char>(a[pos + i]));
        const int y = std::toupper(static_cast<unsigned char>(b[i]));
        if (x != y) {
            return x > y ? 1 : -1;
        }
    }
    return b.size() > part ? -1 : b.size() < part ? 1 : 0;
}

// An empty result stands for an empty field as well as for one that does not exist.
std::string CUtilText::GetField(const std::string& s, int n, const char* delims, size_t start) {
    const auto span = LocateField(s, n, delims, start);
    return span ? s.substr(span->begin, span->end - span->begin) : std::string();
}

// A field that does not exist is not added; the text then stays as it is.
void CUtilText::SetField(std::string& s, const std::string& value, int n, const char* delims, size_t start) {
    if (const auto span = LocateField(s, n, delims, start)) {
        s.replace(span->begin, span->end - span->begin, value);
    }
}

// Returns the number of the field where key is first found at or after start, or -1. start moves
// only the search, while delimiters count from the text's beginning: in "a,b,key" two stand in
// front of the key, giving 2.
int CUtilText::GetFieldNum(const std::string& s, const char* key, const char* delims, size_t start) {
    if (s.empty() || key == nullptr || delims == nullptr || start >= s.size()) {
        return -1;
    }
    const size_t found = s.find(key, start);
    if (found == std::string::npos) {
        return -1;
    }
    const std::string_view members = delims;
    return static_cast<int>(std::count_if(s.begin(), s.begin() + static_cast<std::ptrdiff_t>(found),
                                          [members](char c) { return InSet(members, c); }));
}

// Counts fields, empty ones too, so "a,,b" has 3 and its last is number 2 for GetField.
int CUtilText::GetMaxFiled(const std::string& s, const char* delims) {
    if (s.empty() || delims == nullptr) {
        return 0;
    }
    const std::string_view members = delims;
    return 1 + static_cast<int>(std::count_if(s.begin(), s.end(), [members](char c) { return InSet(members, c); }));
}

int CUtilText::HexStrToData(const std::string& hex, char* out, int outLen) {
    return CCommFunc::HexStrToData(hex, out, outLen);
}

std::string CUtilText::DataToHexStr(const char* data, int len, char sep, int perLine) {
    if (data == nullptr || len <= 0) {
        return {};
    }
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string text;
    text.reserve(static_cast<size_t>(len) * 5 + (perLine != 0 ? static_cast<size_t>(len) : 0));
    for (int i = 0; i < len; ++i) {
        const auto byte = static_cast<unsigned char>(data[i]);
        text += {'0', 'x', kDigits[byte >> 4], kDigits[byte & 0x0F], sep};
        // With perLine 4 the break follows bytes 3, 7 and so on, behind the separator. 0 means no
        // breaks and is tested first, as the remainder would divide by zero.
        if (perLine != 0 && i % perLine == perLine - 1) {
            text += "\r\n";
        }
    }
    return text;
}

std::string CUtilText::Base64Encode(const unsigned char* data, int len) { return CCommFunc::Base64Encode(data, len); }

std::string CUtilText::Base64Decode(const unsigned char* text, int len) { return CCommFunc::Base64Decode(text, len); }

bool CUtilText::IsIPAddress(std::string s) {
    int parts = 0;
    bool valid = true;
    ForEachDottedPart(s, [&](std::string_view part) {
        ++parts;
        valid = valid && IsIpv4Part(part);
    });
    return valid && parts == kIpv4Parts;
}

int CUtilText::Ipstr2Data(const char* ip, char* out) {
    if (ip == nullptr || out == nullptr) {
        return -1;
    }
    int index = 0;
    ForEachDottedPart(ip, [&](std::string_view part) {
        if (index < kIpv4Parts) {
            // strtol stops at the "." that ends the part.
            out[index++] = static_cast<char>(std::strtol(part.data(), nullptr, 10));
        }
    });
    return 0;
}
