/*
 * Pins down how CStrParser cuts text into fields, by its two ways of splitting. ParseString trims
 * blanks, takes an optional length and appends to the fields already held; ParseExact keeps every
 * empty field and leaves the text as given. Fields reads the result back through MaxField and
 * GetField, so each test compares whole lists.
 */
#include "iobase/str_parser.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::vector<std::string> Fields(const CStrParser& parser) {
    std::vector<std::string> fields;
    for (unsigned i = 0; i < parser.MaxField(); ++i) {
        fields.push_back(parser.GetField(i));
    }
    return fields;
}

TEST(CStrParser, SplitsAtAnyDelimiterAfterTrimmingBlanks) {
    using Fields_t = std::vector<std::string>;
    // Length 0 takes the whole text, while 3 cuts "set gnss" down to "set". A run of blanks counts
    // as one, but two commas in a row enclose an empty field.
    const struct {
        const char* text;
        int length;
        const char* delims;
        Fields_t fields;
    } cases[] = {
        {"a,,b", 0, ",", {"a", "", "b"}},
        {"  set  x ", 0, " ", {"set", "x"}},
        {"a,b,", 0, ",", {"a", "b", ""}},
        {"set gnss", 3, " ", {"set"}},
        {"k=v;x=y", 0, ";=", {"k", "v", "x", "y"}},
        {"one two", 0, nullptr, {"one two"}},
        {"one two", 0, "", {"one two"}},
        {"    ", 0, " ", {}},
        {"", 0, ",", {}},
    };
    for (const auto& c : cases) {
        const CStrParser parser(c.text, c.length, c.delims);
        EXPECT_EQ(c.fields, Fields(parser)) << '"' << c.text << '"';
    }
}

TEST(CStrParser, CallsAppendUntilCleared) {
    CStrParser parser("a b", 0, " ");
    parser.ParseString("c", 0, " ");
    EXPECT_EQ((std::vector<std::string>{"a", "b", "c"}), Fields(parser));
    // Fields pile up over the calls, whereas the text is that of the latest call only.
    EXPECT_EQ("c", parser.GetText());
    // An index past the last field gives an empty string, not an error.
    EXPECT_EQ("", parser.GetField(5));

    parser.Clear();
    EXPECT_EQ(0u, parser.MaxField());
    EXPECT_EQ("", parser.GetText());
}

TEST(CStrParser, NullTextKeepsOrEmptiesTheHeldText) {
    CStrParser parser(" held  text ", 0, " ");
    EXPECT_EQ("held text", parser.GetText());
    parser.Clear();
    parser.ParseString("again", 0, " ");
    parser.ParseString(nullptr, 4, " ");  // a length: the held text stays and is split again
    EXPECT_EQ("again", parser.GetText());
    EXPECT_EQ(2u, parser.MaxField());
    // Without text or length the held text is emptied, but the two fields stay until Clear.
    parser.ParseString(nullptr, 0, " ");
    EXPECT_EQ("", parser.GetText());
    EXPECT_EQ(2u, parser.MaxField());
}

TEST(CStrParser, TheExactSplitKeepsEveryFieldAndTrimsNothing) {
    using Fields_t = std::vector<std::string>;
    // A single blank splits into two empty fields, one on each side; an empty text has none.
    const struct {
        const char* text;
        const char* delims;
        Fields_t fields;
    } cases[] = {
        {"mode  base", " ", {"mode", "", "base"}},
        {" mode base ", " ", {"", "mode", "base", ""}},
        {"a,b;c", ",;", {"a", "b", "c"}},
        {"one", " ", {"one"}},
        {"one two", nullptr, {"one two"}},
        {" ", " ", {"", ""}},
        {"", " ", {}},
    };
    for (const auto& c : cases) {
        CStrParser parser;
        parser.ParseExact(c.text, c.delims);
        EXPECT_EQ(c.fields, Fields(parser)) << '"' << c.text << '"';
        EXPECT_EQ(c.text, parser.GetText());
    }
}

}  // namespace
