/*
 * Checks CUtil's text helpers: character classes, trimming, IPv4 text, case-blind compare,
 * delimited fields, hex and Base64. Most tests walk a table of inputs and expected results and
 * print the input when a row fails. The trimming and field-setting helpers edit their string in
 * place, so those loops work on a copy of the table's text.
 */
#include <gtest/gtest.h>

#include <string>

#include "frame_builders.h"
#include "iobase/cutil.h"

namespace {

using iobase_test::Bytes;
using iobase_test::Len;
using iobase_test::U8;

TEST(CUtilText, CharacterClasses) {
    EXPECT_TRUE(CUtil::IsPrint(' '));
    EXPECT_TRUE(CUtil::IsPrint('~'));
    EXPECT_FALSE(CUtil::IsPrint('\x7F'));
    EXPECT_FALSE(CUtil::IsPrint('\r'));
    // CR, LF and NUL count as string characters although CR is not printable; tab does not count.
    for (char c : {'\r', '\n', '\0', 'a', ' '}) {
        EXPECT_TRUE(CUtil::IsStringChar(c)) << int(c);
    }
    // Where char is signed, 0x80 and 0xD3 are negative, so a plain comparison with an upper bound
    // would let them in.
    for (char c : {'\x01', '\t', '\x7F', '\x80', '\xD3'}) {
        EXPECT_FALSE(CUtil::IsStringChar(c)) << int(c);
    }
}

TEST(CUtilText, Trims) {
    using Trim = void (*)(std::string&, const char*);
    // The helpers share one signature, so a row can name the function to call. TrimString also
    // shrinks a run of the same set character to one: two blanks or two commas become one, while
    // the mixed run blank, comma, blank stays. A null set changes nothing.
    const struct {
        Trim trim;
        const char* set;
        std::string text;
        std::string trimmed;
    } cases[] = {
        {CUtil::TrimLeft, " ", "  a b  ", "a b  "},
        {CUtil::TrimRight, " ", "  a b  ", "  a b"},
        {CUtil::TrimRight, " ", "   ", ""},
        {CUtil::TrimLeft, nullptr, "  a", "  a"},
        {CUtil::TrimString, " ", "  one   two  ", "one two"},
        {CUtil::TrimString, " ,", " a  b,,c , d ", "a b,c , d"},
        {CUtil::TrimString, nullptr, "  a  ", "  a  "},
        {CUtil::EraseChars, "\r\n", "a\rb\nc\r\n", "abc"},
    };
    for (const auto& c : cases) {
        std::string text = c.text;
        c.trim(text, c.set);
        EXPECT_EQ(c.trimmed, text) << '"' << c.text << '"';
    }
    // Blanks, quotes and the leading zeros all have to go from the host name.
    std::string host = " \"00caster.example\" ";
    CUtil::TrimUriStr(host);
    EXPECT_EQ("caster.example", host);
}

TEST(CUtilText, TrimIpStrNormalisesFourValues) {
    // Four values always come out in these rows: absent ones become 0, a fifth is dropped, 300 is
    // capped at 255, and leading zeros vanish.
    const struct {
        std::string text;
        std::string normal;
    } cases[] = {
        {" \"192.168.001.010\" ", "192.168.1.10"},
        {"", "0.0.0.0"},
        {"10.1", "10.1.0.0"},
        {"300.2.3.4", "255.2.3.4"},
        {"1.2.3.4.5", "1.2.3.4"},
        {"0.0.0.7", "0.0.0.7"},
    };
    for (const auto& c : cases) {
        std::string text = c.text;
        CUtil::TrimIpStr(text);
        EXPECT_EQ(c.normal, text) << c.text;
    }
}

TEST(CUtilText, IsIPAddress) {
    // Leading zeros are accepted here, and so is 255 as the top value.
    for (const char* yes : {"1.2.3.4", "010.001.0.255", "0.0.0.0"}) {
        EXPECT_TRUE(CUtil::IsIPAddress(yes)) << yes;
    }
    // Nothing is trimmed or repaired, so a single blank or a sign refuses the text. The 20-digit
    // part must be refused too, though it overflows a 64-bit integer.
    for (const char* no : {"1.2.3", "1.2.3.4 ", " 1.2.3.4", "1.2.3.256", "1..3.4", "1.2.3.4.5", "+1.2.3.4", "a.b.c.d",
                           "", "99999999999999999999.1.1.1"}) {
        EXPECT_FALSE(CUtil::IsIPAddress(no)) << no;
    }
}

TEST(CUtilText, Ipstr2DataWritesEachPartTruncatedToEightBits) {
    char out[4] = {9, 9, 9, 9};
    // 257 is 0x101 and keeps its low eight bits, 1, unlike TrimIpStr, which caps at 255.
    EXPECT_EQ(0, CUtil::Ipstr2Data("192.168.257.1", out));
    EXPECT_EQ(Bytes("\xC0\xA8\x01\x01", 4), Bytes(out, 4));
    // The filling of 9 shows which bytes were written: two parts fill two bytes, the rest stay,
    // and the result is still 0.
    char shortOut[4] = {9, 9, 9, 9};
    EXPECT_EQ(0, CUtil::Ipstr2Data("10.2", shortOut));
    EXPECT_EQ(Bytes("\x0A\x02\x09\x09", 4), Bytes(shortOut, 4));
    EXPECT_EQ(-1, CUtil::Ipstr2Data(nullptr, out));
}

TEST(CUtilText, StrCaseCmp) {
    // The position applies to the first string: from 2, "xxABC" matches "abc". A position past the
    // end compares as empty text instead of throwing as std::string::compare does. The length 21
    // covers just "Authorization: Basic ", so what follows is ignored.
    const struct {
        std::string a, b;
        size_t pos, len;
        int result;
    } cases[] = {
        {"get /mount HTTP/1.0", "GET ", 0, 4, 0},
        {"GET /mount HTTP/1.0", "GET ", 0, 4, 0},
        {"authorization: basic abc", "Authorization: Basic ", 0, 21, 0},
        {"abc", "abcd", 0, std::string::npos, -1},
        {"abcd", "abc", 0, std::string::npos, 1},
        {"", "", 5, std::string::npos, 0},
        {"ab", "x", 5, std::string::npos, -1},
        {"xxABC", "abc", 2, 3, 0},
        {"abd", "abc", 0, 3, 1},
        {"abb", "abc", 0, 3, -1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.result, CUtil::StrCaseCmp(c.a, c.b, c.pos, c.len)) << c.a << " / " << c.b;
    }
}

TEST(CUtilText, GetAndSetFieldAgreeOnEveryField) {
    // The delimiters are a set of characters: with ",*" the sentence splits at commas and at the
    // star, which makes "5F" field 3. An empty field between two commas still counts.
    const struct {
        std::string text;
        const char* delims;
        int n;
        size_t start;
        std::string field;  // "?" marks a field that does not exist
    } cases[] = {
        {"a,b,c", ",", 0, 0, "a"},         {"a,b,c", ",", 2, 0, "c"},        {"a,b,c", ",", 3, 0, "?"},
        {",a,b", ",", 1, 0, "a"},          {"$GPGGA,,1*5F", ",*", 1, 0, ""}, {"$GPGGA,,1*5F", ",*", 3, 0, "5F"},
        {"k=1,v=2,w", ",", 1, 3, "v=2"},  // start indexes a delimiter
        {"k=1,v=2,w", ",", 0, 4, "=2"},   // field 0 begins after start
        {"k=1,v=2,w", ",", 0, 3, "v=2,w"}, {"a,b", ",", -1, 0, "?"},         {"a,b", nullptr, 0, 0, "?"},
        {"a,b", ",", 0, 3, "?"},
    };
    for (const auto& c : cases) {
        const bool exists = c.field != "?";
        // GetField returns empty text both for an empty field and for a missing one. SetField
        // tells them apart: it fills the empty one and leaves the text alone when the field is
        // missing.
        EXPECT_EQ(exists ? c.field : "", CUtil::GetField(c.text, c.n, c.delims, c.start)) << c.text << " " << c.n;
        std::string text = c.text;
        CUtil::SetField(text, "NEW", c.n, c.delims, c.start);
        if (exists) {
            EXPECT_EQ("NEW", CUtil::GetField(text, c.n, c.delims, c.start)) << c.text << " " << c.n;
            // Nothing but the field may change: "a,b,c" with field 0 replaced has 5 - 1 + 3 = 7
            // characters.
            EXPECT_EQ(c.text.size() - c.field.size() + 3, text.size()) << c.text;
        } else {
            EXPECT_EQ(c.text, text);
        }
    }
}

TEST(CUtilText, FieldCounts) {
    EXPECT_EQ(1, CUtil::GetFieldNum("x=1,y=2", "y", ",", 0));
    EXPECT_EQ(0, CUtil::GetFieldNum("x=1,y=2", "x", ",", 0));
    // The last argument moves the search past the match in field 0, but the answer still counts
    // from the front of the text. A miss is -1 because 0 is a valid field number.
    EXPECT_EQ(2, CUtil::GetFieldNum("a,b,a", "a", ",", 1));
    EXPECT_EQ(-1, CUtil::GetFieldNum("x=1,y=2", "z", ",", 0));
    EXPECT_EQ(-1, CUtil::GetFieldNum("x", nullptr, ",", 0));
    // The empty field between the two commas is counted; empty text has no field at all.
    EXPECT_EQ(4, CUtil::GetMaxFiled("a,b,,c", ","));
    EXPECT_EQ(1, CUtil::GetMaxFiled("abc", ","));
    EXPECT_EQ(0, CUtil::GetMaxFiled("", ","));
    EXPECT_EQ(0, CUtil::GetMaxFiled("a,b", nullptr));
}

TEST(CUtilText, HexBothWays) {
    char out[8] = {};
    // Conversion stops at the first pair that is not hex and returns the bytes written. A single
    // digit left over is dropped, and the last argument caps the output.
    EXPECT_EQ(2, CUtil::HexStrToData("0aFFzz", out, 8));
    EXPECT_EQ(Bytes("\x0A\xFF", 2), Bytes(out, 2));
    EXPECT_EQ(1, CUtil::HexStrToData("abc", out, 8));
    EXPECT_EQ(1, CUtil::HexStrToData("0102", out, 1));
    EXPECT_EQ(0, CUtil::HexStrToData("a", out, 8));

    EXPECT_EQ("0x01 0xAB ", CUtil::DataToHexStr("\x01\xAB", 2, ' ', 16));
    // The separator follows the last byte too. With two bytes to a line, the break comes after the
    // second.
    EXPECT_EQ("0x01,0x02,\r\n0x03,", CUtil::DataToHexStr("\x01\x02\x03", 3, ',', 2));
    EXPECT_EQ("", CUtil::DataToHexStr(nullptr, 3, ' ', 0));
}

TEST(CUtilText, Base64) {
    const struct {
        Bytes plain, encoded;
    } cases[] = {
        {"abc", "YWJj"}, {"a", "YQ=="}, {"ab", "YWI="}, {"user:pass", "dXNlcjpwYXNz"}, {Bytes("\0\xFF", 2), "AP8="},
    };
    // The zero byte needs the explicit length: 0x00 0xFF splits into the six-bit values 0, 15 and
    // 60, which are A, P and 8, plus one pad.
    for (const auto& c : cases) {
        EXPECT_EQ(c.encoded, CUtil::Base64Encode(U8(c.plain), Len(c.plain)));
        EXPECT_EQ(c.plain, CUtil::Base64Decode(U8(c.encoded), Len(c.encoded)));
    }
    const Bytes withLineEnd = "YWJj\r\nZGVm";
    // Decoding ends at the line break, so the second group is not read.
    EXPECT_EQ("abc", CUtil::Base64Decode(U8(withLineEnd), Len(withLineEnd)));
    EXPECT_EQ("", CUtil::Base64Encode(nullptr, 3));
    EXPECT_EQ("", CUtil::Base64Decode(U8(withLineEnd), 0));
}

}  // namespace
