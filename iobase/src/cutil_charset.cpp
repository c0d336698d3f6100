/*
 * Converts text between character sets through iconv, copies glyph rows of a built-in ASCII font,
 * and measures UTF-8 text byte by byte. The converters share one helper and differ in their pair
 * of charset names and in whether a failed open is printed. They work directly on the caller's
 * pointers and counts, and no descriptor outlives a call.
 */
#include "iobase/cutil_charset.h"

#include <iconv.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "ascii_font16.h"

namespace {

// One conversion with a descriptor of its own. reportFailure names the
// perror prefix printed when the descriptor cannot be opened.
int Convert(const char* to, const char* from, char** in, size_t* inLeft, char** out, size_t* outLeft,
            const char* reportFailure = nullptr) {
    const iconv_t cd = iconv_open(to, from);
    if (cd == reinterpret_cast<iconv_t>(-1)) {
        if (reportFailure != nullptr) {
            perror(reportFailure);
        }
        return -1;
    }
    // iconv moves the caller's pointers forward and lowers the counts, so they show how far it got
    // even after an error. Its (size_t)-1 error value becomes -1 in the cast below, the same
    // result as a failed open.
    const size_t result = iconv(cd, in, inLeft, out, outLeft);
    iconv_close(cd);
    return static_cast<int>(result);
}

bool IsAscii(unsigned char byte) { return byte < 0x80; }
bool IsLeadByte(unsigned char byte) { return byte >= 0xC0; }

}  // namespace

int CUtilCharset::GetAsciiFontBuffer(char c, unsigned char* out, int size) {
    if (out == nullptr || size < 1) {
        return -1;
    }
    const auto code = static_cast<unsigned char>(c);
    // Codes outside the table share glyph 0 with the table's first character.
    const size_t glyph = code > font8x16::kFirstChar && code < font8x16::kFirstChar + font8x16::kGlyphCount
                             ? code - font8x16::kFirstChar
                             : 0;
    const size_t rows = std::min(static_cast<size_t>(size), font8x16::kGlyphRows);
    std::memcpy(out, font8x16::_asciitable16[glyph], rows);
    return static_cast<int>(rows);
}

int CUtilCharset::Utf8ToGB2312(char** in, size_t* inLeft, char** out, size_t* outLeft) {
    return Convert("GB2312//IGNORE", "UTF-8", in, inLeft, out, outLeft);
}

int CUtilCharset::GB2312ToUtf8(char** in, size_t* inLeft, char** out, size_t* outLeft) {
    return Convert("UTF-8//IGNORE", "GB2312", in, inLeft, out, outLeft);
}

int CUtilCharset::Utf8ToUnicode(char** in, size_t* inLeft, char** out, size_t* outLeft) {
    return Convert("UNICODEBIG//IGNORE", "UTF-8", in, inLeft, out, outLeft, "utf8 to unicode:");
}

int CUtilCharset::UnicodeToUtf8(char** in, size_t* inLeft, char** out, size_t* outLeft) {
    return Convert("UTF-8//IGNORE", "UNICODEBIG", in, inLeft, out, outLeft);
}

int CUtilCharset::CountUtf8Chars(const char* s, int len) {
    if (s == nullptr || len < 1) {
        return 0;
    }
    const auto* bytes = reinterpret_cast<const unsigned char*>(s);
    return static_cast<int>(std::count_if(bytes, bytes + len, IsAscii));
}

int CUtilCharset::CountUtf8Width(const char* s, int len, int wideWidth) {
    if (s == nullptr || len < 1) {
        return 0;
    }
    const int wide = std::clamp(wideWidth, 1, 2);
    const auto* bytes = reinterpret_cast<const unsigned char*>(s);
    int width = 0;
    for (const unsigned char* byte = bytes; byte != bytes + len; ++byte) {
        // Bytes 0x80 to 0xBF continue a character and add nothing, so a character is counted at
        // its lead byte: 'a' followed by E4 B8 AD is 1 + 2 + 0 + 0 = 3 when wideWidth is 2.
        width += IsAscii(*byte) ? 1 : IsLeadByte(*byte) ? wide : 0;
    }
    return width;
}
