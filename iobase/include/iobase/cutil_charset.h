#pragma once

#include <cstddef>

// Text for the front panel: the built-in 8x16 ASCII font, conversions
// between UTF-8, GB2312 and big-endian UCS-2 (glibc's iconv), and UTF-8
// lengths. Stateless and reentrant.
class CUtilCharset {
public:
    // Copies min(size, 16) rows of the glyph of c to out and returns that
    // count; characters outside 0x21..0x7E get the blank glyph. -1 for a
    // null out or a size below 1.
    static int GetAsciiFontBuffer(char c, unsigned char* out, int size);

    // One iconv call each, with the pointers and counts advancing as iconv
    // defines. Characters the target cannot hold are dropped ("//IGNORE"),
    // and glibc then still returns -1 after converting the rest. -1 without
    // converting when the conversion cannot be opened.
    static int Utf8ToGB2312(char** in, size_t* inLeft, char** out, size_t* outLeft);
    static int GB2312ToUtf8(char** in, size_t* inLeft, char** out, size_t* outLeft);
    // UCS-2, most significant byte first, without a byte-order mark.
    static int Utf8ToUnicode(char** in, size_t* inLeft, char** out, size_t* outLeft);
    static int UnicodeToUtf8(char** in, size_t* inLeft, char** out, size_t* outLeft);

    // Bytes below 0x80 among the first len bytes; 0 for a null text.
    static int CountUtf8Chars(const char* s, int len);
    // Display cells of the first len bytes: 1 per byte below 0x80, wideWidth
    // (clamped to 1..2) per lead byte 0xC0..0xFF, nothing for continuation
    // bytes. 0 for a null text.
    static int CountUtf8Width(const char* s, int len, int wideWidth);
};
