/*
 * Feeds fixed inputs to the CCommFunc helpers for checksums, text, encodings, hex, bits, trimming
 * and time, then times two laps with CCostUtil. Tables pair each input with its expected result,
 * and a failing row prints its input. Many rows sit at an edge, such as empty text, a null
 * pointer, a negative length or an overflowing value, and so fix what callers get back there. The
 * tests share no state, and the time checks at the end depend on the running clock.
 */
#include "taskkit/comm_func.h"

#include <gtest/gtest.h>

#include <climits>
#include <regex>
#include <stdexcept>
#include <string>
#include <thread>

#include "taskkit/cost_util.h"

namespace {

// The pointer refers to the string's own buffer, so the string must outlive its use. A temporary
// made from a literal lives until the end of the full expression, which is long enough for a call
// that takes the pointer as an argument.
const unsigned char* Bytes(const std::string& text) { return reinterpret_cast<const unsigned char*>(text.data()); }
int Length(const std::string& text) { return static_cast<int>(text.size()); }

constexpr uint32_t kReflected = 0xEDB88320;

TEST(CommFunc, Crc32StartsAtZeroWithoutFinalComplement) {
    const struct {
        const char* text;
        uint32_t crc;
    } cases[] = {
        {"abc", 0xCA6598D0},
        {"123456789", 0x2DFD2D88},
        {"", 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.crc, CCommFunc::Crc32(Bytes(c.text), Length(c.text), kReflected)) << c.text;
    }
    // With no bytes to process the register stays at its initial zero, so the polynomial makes no
    // difference. A negative length must count as empty too, not turn into a huge unsigned count.
    EXPECT_EQ(0u, CCommFunc::Crc32(Bytes("abc"), 0, 0x82F63B78));
    EXPECT_EQ(0u, CCommFunc::Crc32(Bytes("abc"), -1, kReflected));
}

TEST(CommFunc, FormatSizeUsesBinaryUnitsWithTwoDecimals) {
    const struct {
        long bytes;
        // The unit is chosen by magnitude before rounding: one byte short of 1G is still divided
        // by 1M, and 1023.999999 then prints as 1024.00M. LONG_MIN has no positive counterpart in
        // a long, yet must come out as -2^63 / 2^30 = -8589934592.
        const char* text;
    } cases[] = {
        {0, "0B"},           {512, "512B"},        {1023, "1023B"},         {1024, "1.00K"},
        {1536, "1.50K"},     {-2048, "-2.00K"},    {1L << 20, "1.00M"},     {(1L << 30) - 1, "1024.00M"},
        {1L << 30, "1.00G"}, {-(5L << 30), "-5.00G"}, {LONG_MIN, "-8589934592.00G"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.text, CCommFunc::formatSize(c.bytes)) << c.bytes;
    }
}

TEST(CommFunc, Base64FollowsTheStandardVectors) {
    const struct {
        const char* plain;
        const char* encoded;
    } cases[] = {
        {"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},         {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}, {"ab", "YWI="},
    };
    for (const auto& c : cases) {
        const std::string plain = c.plain;
        const std::string encoded = c.encoded;
        EXPECT_EQ(encoded, CCommFunc::Base64Encode(Bytes(plain), Length(plain))) << plain;
        EXPECT_EQ(plain, CCommFunc::Base64Decode(Bytes(encoded), Length(encoded))) << encoded;
    }
    // The text holds a zero byte at its very start, so a helper that stopped at a terminator would
    // return nothing. As 256 is 85 * 3 + 1, the last group also needs padding.
    std::string every(256, '\0');
    for (int i = 0; i < 256; ++i) {
        every[i] = static_cast<char>(i);
    }
    const std::string encoded = CCommFunc::Base64Encode(Bytes(every), Length(every));
    EXPECT_EQ(every, CCommFunc::Base64Decode(Bytes(encoded), Length(encoded)));
}

TEST(CommFunc, Base64DecodeStopsAtTheFirstCharacterOutsideTheAlphabet) {
    const struct {
        const char* encoded;
        // Bits gathered before the stop still yield their whole bytes. In "YW Jj" the two leading
        // characters carry 12 bits: 8 make "a" and the other 4 are dropped. Padding stops decoding
        // too, so the second group in "YWI=YWJj" is not read.
        const char* plain;
    } cases[] = {
        {"YWJj\nZGVm", "abc"},
        {"YW Jj", "a"},
        {"YWI=YWJj", "ab"},
        {"-YWJj", ""},
    };
    for (const auto& c : cases) {
        const std::string encoded = c.encoded;
        EXPECT_EQ(c.plain, CCommFunc::Base64Decode(Bytes(encoded), Length(encoded))) << encoded;
    }
    EXPECT_EQ("", CCommFunc::Base64Encode(nullptr, 3));
    EXPECT_EQ("", CCommFunc::Base64Decode(nullptr, 3));
}

TEST(CommFunc, GetFieldCountsDelimitersFromTheStart) {
    const struct {
        const char* text;
        int index;
        // Each character of the set is a delimiter by itself, not the set as one sequence: "a b;c"
        // split by " ;" has "c" at index 2. An empty field and an index past the last one both
        // give "", so callers cannot tell them apart.
        const char* delimiters;
        // Offset at which counting begins: in "skip,A,B" offset 5 is the "A", which becomes field
        // 0. An offset equal to the text's length gives "".
        unsigned long start;
        const char* field;
    } cases[] = {
        {"A,B,,C", 0, ",", 0, "A"},
        {"A,B,,C", 1, ",", 0, "B"},
        {"A,B,,C", 2, ",", 0, ""},
        {"A,B,,C", 3, ",", 0, "C"},
        {"A,B,,C", 4, ",", 0, ""},
        {"ABC", 0, ",", 0, "ABC"},
        {",X,Y", 0, ",", 0, ""},
        {",X,Y", 1, ",", 0, "X"},
        {"a b;c", 2, " ;", 0, "c"},
        {"$GPGGA,1,2*5B", 2, ",*", 0, "2"},
        {"skip,A,B", 0, ",", 5, "A"},
        {"skip,A,B", 1, ",", 5, "B"},
        {"A,B", -1, ",", 0, ""},
        {"A,B", 0, nullptr, 0, ""},
        {"A,B", 0, ",", 3, ""},
        {"", 0, ",", 0, ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.field, CCommFunc::GetField(c.text, c.index, c.delimiters, c.start))
            << c.text << " index " << c.index << " start " << c.start;
    }
}

TEST(CommFunc, ParseStringSplitsAtEverySeparator) {
    const struct {
        const char* text;
        const char* separator;
        // Blanks are trimmed from the ends of the whole text, not from each piece, so " a , b "
        // gives "a " and " b". Empty pieces at the front and in the middle are kept, but the one
        // after a final separator is dropped.
        std::vector<std::string> pieces;
    } cases[] = {
        {"a,,b,", ",", {"a", "", "b"}},
        {" x ", ",", {"x"}},
        {",a", ",", {"", "a"}},
        {" a , b ", ",", {"a ", " b"}},
        {"k1::k2", "::", {"k1", "k2"}},
        {"a,b", "", {"a,b"}},
        {"a,b", nullptr, {"a,b"}},
        {"   ", ",", {}},
        {"", ",", {}},
    };
    // One vector serves all rows and starts with an old entry, so a call that appended without
    // clearing would fail at the first row.
    std::vector<std::string> out = {"stale"};
    for (const auto& c : cases) {
        CCommFunc::ParseString(c.text, c.separator, out);
        EXPECT_EQ(c.pieces, out) << "'" << c.text << "'";
    }
}

TEST(CommFunc, HexTextAndBytes) {
    const unsigned char data[] = {0x00, 0x0A, 0xFF, 0x5c};
    // Four bytes need eight digits plus the terminator, which the returned 8 does not count.
    char text[9];
    EXPECT_EQ(8, CCommFunc::uint8ToHexStr(text, data, 4));
    EXPECT_STREQ("000aff5c", text);

    const struct {
        const char* hex;
        // Limits the bytes written, not the digits read: "0a1B" with 1 gives just 0x0a. A lone
        // last digit makes no byte, so "abc" yields 0xab.
        int maxBytes;
        std::string bytes;
    } cases[] = {
        {"0a1Bz9", 10, "\x0a\x1b"},
        {"abc", 10, "\xab"},
        {"0a1B", 1, "\x0a"},
        {"a", 10, ""},
        {"zz00", 10, ""},
        {"0a", 0, ""},
    };
    for (const auto& c : cases) {
        char out[16] = {};
        const int written = CCommFunc::HexStrToData(c.hex, out, c.maxBytes);
        EXPECT_EQ(c.bytes, std::string(out, static_cast<size_t>(written))) << c.hex;
    }
    EXPECT_EQ(0, CCommFunc::HexStrToData("0a", nullptr, 4));
}

TEST(CommFunc, HexStrToDecWrapsAndRefusesOtherCharacters) {
    const struct {
        const char* hex;
        // Only the low 32 bits survive, read as signed: 0x100000001 leaves 1, and ffffffff becomes
        // -1.
        int value;
    } cases[] = {
        {"", 0}, {"1A", 26}, {"1a", 26}, {"7fffffff", INT_MAX}, {"ffffffff", -1}, {"100000001", 1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.value, CCommFunc::HexStrToDec(c.hex)) << c.hex;
    }
    for (const char* bad : {"1G", "0x1", " 1"}) {
        // Caught by hand because the message is checked as well as the type; reaching the line
        // after the call means nothing was thrown.
        try {
            CCommFunc::HexStrToDec(bad);
            ADD_FAILURE() << bad;
        } catch (const std::invalid_argument& e) {
            EXPECT_STREQ("Invalid hexadecimal string", e.what());
        }
    }
}

TEST(CommFunc, BitsAreTakenModulo32) {
    EXPECT_EQ(2, CCommFunc::setBit(0, 33));
    EXPECT_EQ(INT_MIN, CCommFunc::setBit(0, 31));
    EXPECT_EQ(INT_MAX, CCommFunc::clearBit(-1, 31));
    // The sign bit must come back as 1; a signed right shift without a mask would give -1.
    EXPECT_EQ(1, CCommFunc::getBit(INT_MIN, 31));
    EXPECT_EQ(1, CCommFunc::getBit(4, 34));
    EXPECT_EQ(0, CCommFunc::getBit(4, 1));
    // Negative positions wrap as well: -32 is 0 modulo 32, so bit 0 is cleared.
    EXPECT_EQ(0, CCommFunc::clearBit(1, -32));
}

TEST(CommFunc, TrimAndAffixes) {
    std::string text = "--xx--";
    CCommFunc::trimLeft(text, {'-'});
    EXPECT_EQ("xx--", text);
    CCommFunc::trimRight(text, "-");
    EXPECT_EQ("xx", text);
    text = " \t-x- \t";
    CCommFunc::trim(text, {' ', '\t'});
    EXPECT_EQ("-x-", text);
    CCommFunc::trim(text, {'-', 'x'});
    EXPECT_EQ("", text);
    text = "keep";
    // The cast selects the C-string overload, where null means there is nothing to trim.
    CCommFunc::trimLeft(text, static_cast<const char*>(nullptr));
    EXPECT_EQ("keep", text);

    EXPECT_TRUE(CCommFunc::startsWith("abc", ""));
    EXPECT_TRUE(CCommFunc::startsWith("abc", "ab"));
    EXPECT_FALSE(CCommFunc::startsWith("abc", "bc"));
    EXPECT_TRUE(CCommFunc::endsWith("abc", "bc"));
    EXPECT_TRUE(CCommFunc::endsWith("abc", ""));
    EXPECT_FALSE(CCommFunc::endsWith("ab", "abc"));
}

TEST(CommFunc, TimeTagsAndDifferences) {
    // The pattern must match the whole tag, so the separator may appear only when both date and
    // time are asked for. The leading 20 ties the date to the years 2000 to 2099.
    EXPECT_TRUE(std::regex_match(CCommFunc::GetTimeTag(true, true, "_"), std::regex(R"(20\d{6}_\d{6})")));
    EXPECT_TRUE(std::regex_match(CCommFunc::GetTimeTag(true, false, "_"), std::regex(R"(20\d{6})")));
    EXPECT_TRUE(std::regex_match(CCommFunc::GetTimeTag(false, true, "_"), std::regex(R"(\d{6})")));
    EXPECT_EQ("", CCommFunc::GetTimeTag(false, false, "_"));

    const timeval later{10, 200};
    const timeval earlier{8, 900000};
    // Needs a borrow: 200 - 900000 is negative, so one second is turned into 1000000 microseconds,
    // leaving 1 s and 100200 us. The later time goes first here, but second in TimeValDiff.
    const timeval diff = CCommFunc::diff_timeval(&later, &earlier);
    EXPECT_EQ(1, diff.tv_sec);
    EXPECT_EQ(100200, diff.tv_usec);
    EXPECT_EQ(1100200, CCommFunc::TimeValDiff(&earlier, &later));
    EXPECT_GT(CCommFunc::getCurrUs(), 1600000000L * 1000000L);
    const uint64_t monotonic = CCommFunc::getMonotonicMs();
    EXPECT_GT(monotonic, 0u);
    // Two readings may fall within the same millisecond, so equality has to pass.
    EXPECT_GE(CCommFunc::getMonotonicMs(), monotonic);
}

TEST(CostUtil, MeasuresSuccessiveLaps) {
    CCostUtil meter;
    EXPECT_FALSE(meter.isValidStart());
    meter.setStart();
    EXPECT_TRUE(meter.isValidStart());
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    // Laps are in microseconds, so a sleep of 300 ms must measure at least 300000.
    EXPECT_GE(meter.setEnd(), 300000);
    EXPECT_LT(meter.setEnd(), 300000);  // the next lap starts where the last ended
}

}  // namespace
