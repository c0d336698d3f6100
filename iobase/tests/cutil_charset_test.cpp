/*
 * Checks the text conversions, the UTF-8 counting and the built-in ASCII font of CUtil. The
 * converters share one iconv-like signature that moves the caller's pointers and lowers the
 * remaining counts, which is why a single ConvertAll can drive them all through a function
 * pointer. Glyph does the same service for the font, returning just the rows that were reported as
 * copied.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "iobase/cutil.h"

namespace {

using Converter = int (*)(char**, size_t*, char**, size_t*);

// Converts the whole text with one call and returns what was written.
std::string ConvertAll(Converter convert, const std::string& text) {
    // A private copy, because the converters take a pointer to non-const input.
    std::string input = text;
    std::string output(4 * text.size() + 8, '\0');
    char* in = input.data();
    size_t inLeft = input.size();
    char* out = output.data();
    size_t outLeft = output.size();
    convert(&in, &inLeft, &out, &outLeft);
    // The space left over tells how much was written. The return value is ignored, so partial
    // output is compared as well.
    output.resize(output.size() - outLeft);
    return output;
}

std::vector<unsigned char> Glyph(char c, int size = 16) {
    // The filler makes a row that is reported but not written stand out from a blank one.
    std::vector<unsigned char> rows(16, 0xEE);
    const int copied = CUtil::GetAsciiFontBuffer(c, rows.data(), size);
    rows.resize(static_cast<size_t>(std::max(copied, 0)));
    return rows;
}

const std::string kZhong = "\xE4\xB8\xAD";  // U+4E2D
const std::string kWen = "\xE6\x96\x87";    // U+6587

TEST(CUtilCharset, ConvertsBetweenUtf8Gb2312AndUcs2) {
    EXPECT_EQ("\xD6\xD0", ConvertAll(CUtil::Utf8ToGB2312, kZhong));
    EXPECT_EQ(std::string("\x4E\x2D", 2), ConvertAll(CUtil::Utf8ToUnicode, kZhong));
    // High byte first. The explicit length is needed since the text begins with a zero byte.
    EXPECT_EQ(std::string("\x00\x41\x4E\x2D", 4), ConvertAll(CUtil::Utf8ToUnicode, "A" + kZhong)) << "no BOM";
    EXPECT_EQ(kZhong, ConvertAll(CUtil::GB2312ToUtf8, "\xD6\xD0"));
    EXPECT_EQ("A" + kZhong, ConvertAll(CUtil::UnicodeToUtf8, std::string("\x00\x41\x4E\x2D", 4)));
}

TEST(CUtilCharset, Gb2312DropsWhatItCannotHoldAndConvertsTheRest) {
    const std::string euro = "\xE2\x82\xAC";  // not in GB2312
    // The literal is split because a B right after \xD0 would be read as one more hex digit.
    EXPECT_EQ("A\xD6\xD0" "B", ConvertAll(CUtil::Utf8ToGB2312, "A" + euro + kZhong + "B"));
}

TEST(CUtilCharset, ConversionAdvancesThePointersAndCounts) {
    std::string input = kZhong + kWen;
    char output[8] = {};
    char* in = input.data();
    size_t inLeft = input.size();
    char* out = output;
    size_t outLeft = 2;  // room for one character only
    EXPECT_EQ(-1, CUtil::Utf8ToGB2312(&in, &inLeft, &out, &outLeft));
    // The second character did not fit, so its three bytes stay unread and a caller can go on with
    // a fresh buffer.
    EXPECT_EQ(3u, inLeft);
    EXPECT_EQ(0u, outLeft);
    EXPECT_EQ(output + 2, out);
}

TEST(CUtilCharset, Utf8Counts) {
    const std::string text = "AB" + kZhong + kWen;
    const int len = static_cast<int>(text.size());
    const struct {
        int wideWidth;
        int width;
    } widths[] = {{2, 6}, {5, 6}, {1, 4}, {0, 4}, {-3, 4}};
    // AB takes 2 columns and the two wide characters take the given width each, limited to 1..2: a
    // width of 5 counts as 2 (2 + 4 = 6), a width of -3 as 1 (2 + 2 = 4).
    for (const auto& c : widths) {
        EXPECT_EQ(c.width, CUtil::CountUtf8Width(text.c_str(), len, c.wideWidth)) << c.wideWidth;
    }
    // Three bytes reach just the lead byte of the wide character, which adds its full 2 columns to
    // the 2 of AB.
    EXPECT_EQ(4, CUtil::CountUtf8Width(text.c_str(), 3, 2)) << "a lead byte counts whole";
    EXPECT_EQ(0, CUtil::CountUtf8Width(kZhong.c_str() + 1, 2, 2)) << "continuation bytes count nothing";
    EXPECT_EQ(0, CUtil::CountUtf8Width(nullptr, 4, 2));
    EXPECT_EQ(2, CUtil::CountUtf8Chars(("AB" + kZhong).c_str(), 5));
    EXPECT_EQ(0, CUtil::CountUtf8Chars(nullptr, 5));
    EXPECT_EQ(0, CUtil::CountUtf8Chars("AB", 0));
}

TEST(CUtilCharset, FontGlyphs) {
    const std::vector<unsigned char> a = {0x00, 0x00, 0x00, 0x10, 0x10, 0x18, 0x28, 0x28,
                                          0x24, 0x3C, 0x44, 0x42, 0x42, 0xE7, 0x00, 0x00};
    const std::vector<unsigned char> one = {0x00, 0x00, 0x00, 0x08, 0x38, 0x08, 0x08, 0x08,
                                            0x08, 0x08, 0x08, 0x08, 0x08, 0x3E, 0x00, 0x00};
    const std::vector<unsigned char> blank(16, 0);
    EXPECT_EQ(a, Glyph('A'));
    EXPECT_EQ(one, Glyph('1'));
    EXPECT_EQ(std::vector<unsigned char>(a.begin(), a.begin() + 8), Glyph('A', 8));
    // Rows holds 16 bytes, so a larger size must not make the function copy more than the glyph
    // has.
    EXPECT_EQ(a, Glyph('A', 100));
    // Characters without a picture give a blank glyph and not an error. The last two are negative
    // where char is signed, so they also check the table index.
    for (char c : {' ', '\0', '\n', '\x7F', '\x80', '\xFF'}) {
        EXPECT_EQ(blank, Glyph(c)) << int(c);
    }
    for (char c = '!'; c <= '~'; ++c) {
        EXPECT_NE(blank, Glyph(c)) << c;
    }
    unsigned char rows[16];
    EXPECT_EQ(-1, CUtil::GetAsciiFontBuffer('A', nullptr, 16));
    EXPECT_EQ(-1, CUtil::GetAsciiFontBuffer('A', rows, 0));
}

}  // namespace
