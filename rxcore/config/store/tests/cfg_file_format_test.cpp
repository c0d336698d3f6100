/*
 * Pins down the text format of the configuration file by parsing lines, rendering items, and doing
 * both in turn. Items are compared whole, as id, key, value and comment, so the cases also show
 * which names get an id: WORK_MODE has 0x1000, a name outside the table has 0. The last test
 * covers the checks made on text before it is stored.
 */
#include "cfg_file_format.h"

#include <gtest/gtest.h>

namespace {

using rx::config::ParseCfgText;
using rx::config::RenderCfgText;

struct ParseCase {
    const char* text;
    std::vector<CfgItem_t> items;
};

TEST(CfgFileFormat, ReadsLinesByTheBlankCommentAndCarriageReturnRules) {
    // The first '=' ends the key, so "b=c" can be a value. Blanks and tabs vanish even inside a
    // value: "my apn" reads as "myapn". A carriage return is dropped from a value but kept in a
    // comment. A line without a key, a value or an '=' gives no item.
    const ParseCase cases[] = {
        {"WORK_MODE = 2 ; base\n", {{0x1000, "WORK_MODE", "2", "; base"}}},
        {"CELL_APN=my apn\n", {{0, "CELL_APN", "myapn", ""}}},
        {"\tA = b=c \n", {{0, "A", "b=c", ""}}},
        // A comment mark opens a comment only at the line start or after a
        // blank or tab; elsewhere it is value text.
        {"PASSWD=ab#cd\n", {{0, "PASSWD", "ab#cd", ""}}},
        {"CORS_RLIST=a:1/m;b:2/n #list\n", {{0x1404, "CORS_RLIST", "a:1/m;b:2/n", "#list"}}},
        {"K=#v\t;c\n", {{0, "K", "#v", ";c"}}},
        {"  ;indented comment\n", {{0, "", "", ";indented comment"}}},
        {"\r#after a carriage return\n", {{0, "", "", "#after a carriage return"}}},
        {"K=a\r#b\n", {{0, "K", "a#b", ""}}},
        {"# header \r\n", {{0, "", "", "# header \r"}}},
        {"K=V\r\nL=W\r\n", {{0, "K", "V", ""}, {0, "L", "W", ""}}},
        {"K=V ;note\r\n", {{0, "K", "V", ";note\r"}}},
        {"#caf\xc3\xa9 \x01\n", {{0, "", "", "#caf\xc3\xa9 \x01"}}},
        {"LAST=1", {{0, "LAST", "1", ""}}},
        {"wORK_MODE=1\nRTCM_CUTOFF=5\n", {{0, "wORK_MODE", "1", ""}, {0x184d, "RTCM_CUTOFF", "5", ""}}},
        {"EMPTY=\n=x\nnoequals ;lost\n \t \r\n\n", {}},
        {"A=\x01z\n", {{0, "A", "\x01z", ""}}},
    };
    for (const ParseCase& c : cases) {
        const auto parsed = ParseCfgText(c.text);
        EXPECT_FALSE(parsed.corrupt) << c.text;
        EXPECT_EQ(c.items, parsed.items) << c.text;
    }
}

TEST(CfgFileFormat, StopsAtAByteFromHexEightyUpKeepingTheItemsBefore) {
    // The byte 0xC3 in the value of B ends the parse: A is kept, while B and the well-formed C are
    // not.
    const auto parsed = ParseCfgText("A=1\nB=caf\xc3\xa9\nC=3\n");
    EXPECT_TRUE(parsed.corrupt);
    EXPECT_EQ((std::vector<CfgItem_t>{{0, "A", "1", ""}}), parsed.items);
}

TEST(CfgFileFormat, WritesSettingsWithABlankBeforeTheCommentAndDropsEmptyValues) {
    const std::vector<CfgItem_t> items = {
        {0x1000, "WORK_MODE", "2", ""},
        {0, "", "", "# receiver settings"},
        {0x1221, "RADIO_BFREQ", "420.0000000000", "#MHz"},
        {0, "EMPTIED", "", "#kept comment"},
        {0, "GONE", "", ""},
        {0, "UNKNOWN_KEY", "x=y", ""},
    };
    EXPECT_EQ(
        "WORK_MODE=2 \n"
        "# receiver settings\n"
        "RADIO_BFREQ=420.0000000000 #MHz\n"
        "#kept comment\n"
        "UNKNOWN_KEY=x=y \n",
        RenderCfgText(items));
}

TEST(CfgFileFormat, WhatItWritesReadsBackTheSame) {
    // Values may hold ';' and '#', because no blank stands before them; the blank written after
    // each value is what lets a following mark open the comment.
    const std::vector<CfgItem_t> items = {{0x1000, "WORK_MODE", "2", "; mode"},
                                          {0, "", "", "#caf\xc3\xa9\r"},
                                          {0, "K", "a=b", ""},
                                          {0, "LIST", "a:1/m;b:2/n#x;", "#c"},
                                          {0, "HASH", "#lead", ""}};
    EXPECT_EQ(items, ParseCfgText(RenderCfgText(items)).items);
}

TEST(CfgFileFormat, TellsWhatTheFileCannotHold) {
    // The parse would remove a blank, tab or carriage return, end the line at a line feed and stop
    // at a byte from 0x80 up, so neither a key nor a value may hold them.
    for (const char* bad : {"caf\xc3\xa9", "a b", "a\tb", "a\rb", "a\nb"}) {
        EXPECT_FALSE(rx::config::ValueFits(bad)) << bad;
        EXPECT_FALSE(rx::config::KeyFits(bad)) << bad;
    }
    for (const char* markOrEquals : {"a=b", "a;b", "a#b", "#a", ";a"}) {
        EXPECT_TRUE(rx::config::ValueFits(markOrEquals)) << markOrEquals;
        EXPECT_FALSE(rx::config::KeyFits(markOrEquals)) << markOrEquals;
    }
    EXPECT_TRUE(rx::config::CommentFits("# any text; caf\xc3\xa9\r"));
    EXPECT_FALSE(rx::config::CommentFits("#two\nlines"));
}

}  // namespace
