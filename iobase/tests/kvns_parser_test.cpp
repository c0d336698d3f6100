#include "iobase/kvns_parser.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "frame_builders.h"
#include "iobase/rtk_types.h"
#include "kvns_parser_helpers.h"

namespace iobase_test {
namespace {

using Gots = std::vector<Got>;

const Bytes kGga = "$GPGGA,123519.00,4807.038,N,01131.000,E,4,08,0.9,545.4,M,46.9,M,1.0,0000*6B\r\n";

Bytes Rtcm2(const std::vector<uint32_t>& data, uint32_t lastBits = 0) {
    Rtcm2Writer writer(lastBits);
    return writer.Words(Rtcm2Message(18, data));
}

struct LineCase {
    Bytes line;
    int devt;
    Gots expected;
};

class KvnsParser : public QuietLog {};

TEST_F(KvnsParser, TextLinesByDeviceType) {
    const Bytes diffAgeReply = "#RTKSTATUSA,DiffAge 1.0\r\n";
    const Bytes diffAgeNmea = "$GPGGA,DiffAge\r\n";
    const Bytes baseInfo = "<baseinfo 31.1 121.2\r\n";
    const Bytes baseBub = "$basebub,1,2\r\n";
    const Bytes top = "$SET TOP\r\n";
    const LineCase cases[] = {
        {kGga, DEVT_GNSS, {{"NMEA", kGga}}},
        {kGga, DEVT_BLUE, {}},
        {diffAgeReply, DEVT_GNSS, {{"TEXT", diffAgeReply}, {"TEXT", diffAgeReply}}},
        {diffAgeNmea, DEVT_GNSS, {{"TEXT", diffAgeNmea}, {"NMEA", diffAgeNmea}}},
        {"disk\r\n", DEVT_BLUE, {{"CMD8.0", "disk\r\n"}}},
        {"DISK d1\n", DEVT_WIFI, {{"CMD8.0", "DISK d1\n"}}},
        {"disk\r\n", DEVT_GNSS, {}},
        // Where the app's lines begin, a line is the app's whatever it
        // spells (the command answers a keyword it does not know), on a link
        // that carried RTCM 2 or not.
        {"abc 1\r\n", DEVT_BLUE, {{"CMD8.0", "abc 1\r\n"}}},
        {"abc\r\n", DEVT_BLUE, {{"CMD8.0", "abc\r\n"}}},
        {"abc\n", DEVT_BLUE, {{"CMD8.0", "abc\n"}}},
        {"Abc\r\n", DEVT_BLUE, {{"CMD8.0", "Abc\r\n"}}},
        {Rtcm2({0x123456}) + "\r\nabc\r\n", DEVT_BLUE, {{"DATA1", Rtcm2({0x123456})}, {"CMD8.0", "abc\r\n"}}},
        // A byte that is no 6-of-8 byte ends an RTCM 2 message cut short
        // and is none of its bytes: the line it begins is whole.
        {Rtcm2({0x123456, 0x654321}).substr(0, 15) + "1234\r\n", DEVT_BLUE, {{"CMD8.0", "1234\r\n"}}},
        // A line of a word and a value holding a control byte is the app's
        // too (the command refuses it as unprintable); bytes that begin with
        // none of a word are a frame's, no line, and the command written
        // behind them is refused by its word.
        {"ab\x01z\r\n", DEVT_BLUE, {}},
        {"ab c\x01z\r\n", DEVT_BLUE, {{"CMD8.0", "ab c\x01z\r\n"}}},
        // The empty text between two line ends is no command: a line framed
        // as the field book frames it is one.
        {"\n", DEVT_BLUE, {}},
        {" \r\n", DEVT_WIFI, {}},
        {"\r\nmask\r\n", DEVT_BLUE, {{"CMD8.0", "mask\r\n"}}},
        {"\x01"
         "abc\n",
         DEVT_BLUE,
         {}},
        {"\x01"
         "devinfo\n",
         DEVT_BLUE,
         {{"CMD8.2", "devinfo\n"}}},
        {baseInfo, DEVT_RADIO, {{"DATA10", baseInfo}}},
        {baseInfo, DEVT_MODEM, {{"DATA10", baseInfo}}},
        {baseInfo, DEVT_BLUE, {{"DATA10", baseInfo}}},
        {baseInfo, DEVT_WIFI, {{"DATA10", baseInfo}}},
        {baseInfo, DEVT_GNSS, {{"TEXT", baseInfo}}},
        {baseInfo, DEVT_NET, {}},
        {"#reply\r\n", DEVT_RADIO, {}},
        {baseBub, DEVT_RADIO, {{"DATA10", baseBub}}},
        {baseBub, DEVT_MODEM, {}},
        {"$baseinfo\r\n", DEVT_RADIO, {}},
        {top, DEVT_EXUART, {{"CMD11.1", top}}},
        {"$SET BOTTOM\r\n", DEVT_EXUART, {{"CMD11.1", "$SET BOTTOM\r\n"}}},
        {"$SET LEFT\r\n", DEVT_EXUART, {}},
        {top, DEVT_NET, {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.expected, Parse(c.devt, c.line)) << c.line << " on " << c.devt;
    }
}

TEST_F(KvnsParser, WordsStartingWithRtcm2LeadLettersStayInTheirLine) {
    for (const Bytes line : {"mode fix\r\n", "mask Yes, fine\r\n", "mask ffffffffffffffff\r\n",
                             "mask YYYYYYYYYYYYYYYY\r\n", "factoryrst\r\n", "FACTORYRST\r\n"}) {
        EXPECT_EQ(Gots({{"CMD8.0", line}}), Parse(DEVT_BLUE, line)) << line;
    }
}

TEST_F(KvnsParser, BinaryLogSplitOverCallsOnTheGnssPortOnly) {
    const Bytes log = BinlogFrame(Binlog::kGnssb, 42, Bytes(300, '\x5A'));
    EXPECT_EQ(Gots({{"LOGB", log}}), Parse(DEVT_GNSS, log, 7));
    EXPECT_EQ(Gots(), Parse(DEVT_NET, log, 7));
    const Bytes uncb = BinlogFrame(Binlog::kUnic, 43, Bytes(20, '\x11'));
    EXPECT_EQ(Gots({{"UNCB", uncb}}), Parse(DEVT_GNSS, uncb));
    EXPECT_EQ(Gots(), Parse(DEVT_RADIO, uncb));
    const Bytes korvan = Korvan(1100, "payload");
    EXPECT_EQ(Gots({{"KORVAN", korvan}}), Parse(DEVT_RADIO, korvan, 3));
}

TEST_F(KvnsParser, DamagedLogIsDroppedWithTheTextBeforeIt) {
    Bytes bad = BinlogFrame(Binlog::kGnssb, 42, Bytes(40, '\x01'));
    bad[bad.size() - 1] ^= 0x40;
    const Bytes good = BinlogFrame(Binlog::kGnssb, 43, Bytes(40, '\x02'));
    EXPECT_EQ(Gots({{"LOGB", good}, {"TEXT", "#kept\r\n"}}), Parse(DEVT_GNSS, "#lost" + bad + good + "#kept\r\n"));
}

TEST_F(KvnsParser, FalseBinarySyncIsDiscardedWhole) {
    EXPECT_EQ(Gots({{"TEXT", "#xyz\n"}}), Parse(DEVT_GNSS,
                                                "\xAA"
                                                "ABC#xyz\n"));
    EXPECT_EQ(Gots({{"TEXT", "#xyz\n"}}), Parse(DEVT_GNSS,
                                                "\xAA\x44"
                                                "Bx#xyz\n"));  // x failed the frame
}

TEST_F(KvnsParser, LengthLimits) {
    const Bytes longest = Rtcm3Frame(Rtcm3Payload(1077, 1023));
    ASSERT_EQ(1029u, longest.size());
    EXPECT_EQ(Gots({{"DATA2", longest}}), Parse(DEVT_GNSS, longest));

    // A binary log of the largest accepted length, 8188 bytes and its CRC,
    // fills the buffer exactly.
    const Bytes largest = BinlogFrame(Binlog::kGnssb, 1, Bytes(8160, '\x33'));
    EXPECT_EQ(Gots({{"LOGB", largest}}), Parse(DEVT_GNSS, largest));

    // Longer ones, and any length field of 0x8000 and above, fail on their
    // tenth byte, the length's last.
    for (int length : {8161, 0x8000, 0xFFFF}) {
        const Bytes head = BinlogFrame(Binlog::kGnssb, 1, "", length).substr(0, 10);
        CKvnsParser parser(DEVT_GNSS);
        for (size_t i = 0; i < 9; ++i) {
            EXPECT_EQ(0, parser.addChar(static_cast<unsigned char>(head[i])));
        }
        EXPECT_EQ(-1, parser.addChar(static_cast<unsigned char>(head[9]))) << length;
    }

    // A header that claims fewer bytes than are already held is no frame.
    Bytes shortHeader = Korvan(5, "");
    shortHeader[3] = 0;
    EXPECT_EQ(Gots({{"TEXT", "#ok\n"}}), Parse(DEVT_GNSS, shortHeader.substr(0, 10) + "#ok\n"));
}

TEST_F(KvnsParser, CmrPacketsNeedTheirEtx) {
    const Bytes packet = CmrPacket(0x93, Bytes("\x00\x00\x20\x01\x02", 5));
    EXPECT_EQ(Gots({{"DATA4", packet}}), Parse(DEVT_RADIO, packet));
    Bytes noEtx = packet;
    noEtx.back() = 0x04;
    EXPECT_EQ(Gots(), Parse(DEVT_RADIO, noEtx));
}

TEST_F(KvnsParser, Rtcm2InBothPolaritiesPassesTheReceivedBytes) {
    const Bytes normal = Rtcm2({0x123456, 0x654321});
    ASSERT_EQ('f', normal[0]);
    EXPECT_EQ(Gots({{"DATA1", normal}}), Parse(DEVT_RADIO, normal, 4));
    // A message sent after a word ending in D30 = 1 goes out complemented;
    // the parser knows D29 and D30 from the stream before it.
    Rtcm2Writer writer;
    Bytes stream;
    Gots expected;
    for (uint32_t data = 1; expected.empty() || expected.back().bytes[0] != 'Y'; ++data) {
        expected.push_back({"DATA1", writer.Words(Rtcm2Message(3, {data}))});
        stream += expected.back().bytes;
    }
    EXPECT_EQ(expected, Parse(DEVT_RADIO, stream, 4));
}

TEST_F(KvnsParser, HeaderOnlyRtcm2MessageEndsWithinTheLeadIn) {
    Rtcm2Writer writer;
    const Bytes empty = writer.Words(Rtcm2Message(6, {}));
    const Bytes next = writer.Words(Rtcm2Message(3, {0x111111, 0x222222, 0x333333}));
    EXPECT_EQ(Gots({{"DATA1", empty}, {"DATA1", next}}), Parse(DEVT_RADIO, empty + next));
}

// A command line too long for the buffer goes on as far as it was held, so
// that it is answered; its rest, up to its LF, makes no command, whatever
// bytes the line holds (letters that open RTCM 2 candidates elsewhere, lead
// bytes of frames whose header typed text can hold). A frame in the rest
// ends it, as a frame ends any line. Other text starts afresh.
TEST_F(KvnsParser, AFullBufferCutsACommandLineAndStartsOtherTextAfresh) {
    const Bytes full = "disk " + Bytes(8186, 'a');
    const Bytes longest = "disk " + Bytes(8185, 'a') + "\n";
    // A save whose value outgrows the buffer, and the line passed on cut:
    // its first 8191 bytes and a LF.
    const Bytes save = "debugcmd config ";
    const auto cut = [&](const Bytes& value) { return (save + value).substr(0, 8191) + "\n"; };
    Bytes hex;  // "abcdf" 1800 times
    while (hex.size() < 9000) {
        hex += "abcdf";
    }
    // What follows a frame's lead byte in the rest: enough blanks for a
    // CMR packet to fail (a length of 32 read from them), then a command.
    const Bytes failing = Bytes(40, ' ') + "devinfo\n";
    const Bytes rtcm3 = Rtcm3Frame(Rtcm3Payload(1005, 19));
    const Bytes cmr = CmrPacket(0x93, Bytes("\x00\x00\x20\x01\x02", 5));
    const Bytes next = "mask\r\n";
    const struct {
        int devt;
        Bytes stream;
        Gots expected;
    } cases[] = {
        {DEVT_BLUE, longest, {{"CMD8.0", longest}}},
        {DEVT_BLUE, full + "\r\n", {{"CMD8.0", full + "\n"}}},
        {DEVT_BLUE,
         full + Bytes(5000, 'x') + " mode base\r\nmask\r\n",
         {{"CMD8.0", full + "\n"}, {"CMD8.0", "mask\r\n"}}},
        {DEVT_BLUE, full + Bytes(20000, 'x') + "\nmask\n", {{"CMD8.0", full + "\n"}, {"CMD8.0", "mask\n"}}},
        {DEVT_GNSS, full + "#b\n", {{"TEXT", "#b\n"}}},
        {DEVT_BLUE, save + Bytes(9000, 'f') + "\r\n" + next, {{"CMD8.0", cut(Bytes(9000, 'f'))}, {"CMD8.0", next}}},
        {DEVT_BLUE, save + Bytes(9000, 'Y') + "\r\n" + next, {{"CMD8.0", cut(Bytes(9000, 'Y'))}, {"CMD8.0", next}}},
        {DEVT_BLUE, save + hex + "\r\n" + next, {{"CMD8.0", cut(hex)}, {"CMD8.0", next}}},
        {DEVT_WIFI, save + hex + "\r\n" + next, {{"CMD8.0", cut(hex)}, {"CMD8.0", next}}},
        // Cut where a lead byte waits for the header that decides it: the
        // line goes on without it, and it is text of the rest.
        {DEVT_BLUE,
         save + Bytes(8174, 'a') + "\xAA" + Bytes(8, ' ') + "devinfo\n" + next,
         {{"CMD8.0", save + Bytes(8174, 'a') + "\n"}, {"CMD8.0", next}}},
        {DEVT_BLUE,
         save + Bytes(8173, 'a') + "\xAA\x44" + Bytes(8, ' ') + "devinfo\n" + next,
         {{"CMD8.0", save + Bytes(8173, 'a') + "\n"}, {"CMD8.0", next}}},
        {DEVT_BLUE,
         save + Bytes(8200, 'a') + "\xAA" + failing + next,
         {{"CMD8.0", cut(Bytes(8200, 'a'))}, {"CMD8.0", next}}},
        {DEVT_BLUE,
         save + Bytes(8200, 'a') + "\xD3" + failing + next,
         {{"CMD8.0", cut(Bytes(8200, 'a'))}, {"CMD8.0", next}}},
        {DEVT_BLUE,
         rtcm3 + save + Bytes(8200, 'a') + "\xD3" + failing + next,
         {{"DATA2", rtcm3}, {"CMD8.0", cut(Bytes(8200, 'a'))}, {"CMD8.0", next}}},
        // A CMR packet's header is no typed text: the packet ends the rest;
        // when it fails, the line past the bytes it claimed is served. An
        // STX with no CMR header behind it is text of the rest.
        {DEVT_BLUE,
         save + Bytes(8200, 'a') + Bytes("\x02\x00\x93", 3) + failing + next,
         {{"CMD8.0", cut(Bytes(8200, 'a'))}, {"CMD8.0", "devinfo\n"}, {"CMD8.0", next}}},
        {DEVT_BLUE,
         save + Bytes(8200, 'a') + "\x02" + failing + next,
         {{"CMD8.0", cut(Bytes(8200, 'a'))}, {"CMD8.0", next}}},
        {DEVT_BLUE,
         save + Bytes(8200, 'a') + cmr + "devinfo\n" + next,
         {{"CMD8.0", cut(Bytes(8200, 'a'))}, {"DATA4", cmr}, {"CMD8.0", "devinfo\n"}, {"CMD8.0", next}}},
        {DEVT_BLUE,
         rtcm3 + save + Bytes(9000, 'f') + "\n" + next,
         {{"DATA2", rtcm3}, {"CMD8.0", cut(Bytes(9000, 'f'))}, {"CMD8.0", next}}},
        {DEVT_BLUE,
         save + Bytes(8200, 'a') + Rtcm2({0x123456, 0x654321}).substr(0, 15) + "\n" + next,
         {{"CMD8.0", cut(Bytes(8200, 'a'))}, {"CMD8.0", next}}},
    };
    for (const auto& c : cases) {
        for (const size_t piece : {size_t{0}, size_t{1}, size_t{1000}}) {
            EXPECT_EQ(c.expected, Parse(c.devt, c.stream, piece)) << c.stream.size() << " bytes in pieces of " << piece;
        }
    }

    // A lead byte typed text may hold, one byte and the line's end, then the
    // next lines, the lead byte before, where and after the buffer fills,
    // with and without a correction kind known. The line ends at its LF, and
    // the lines after are served: the line whole, or cut where the buffer
    // fills (before the lead byte when it waits there for its header).
    const Bytes devinfo = "devinfo\r\n";
    const Bytes after = "mask " + Bytes(120, 'z') + "\r\n";
    // Byte by byte from well before the buffer fills: the plain text ahead of
    // it goes in at once, as the machine takes it (feeding all of it a byte at
    // a time is tested elsewhere and costs this table tens of seconds).
    constexpr size_t kPlainText = 8000;
    std::map<std::string, int> lost;  // feeds that differ, by the bytes behind the line
    int feeds = 0;
    for (const Bytes& known : {Bytes(), rtcm3}) {
        for (const char lead : {'\xAA', '\xD3'}) {
            for (const Bytes ending : {"\n", "\r\n", "\n\r", "\r\r\n"}) {
                const size_t lineFeed = ending.find('\n');
                for (size_t length = 8185; length <= 8300; ++length) {
                    const Bytes line = save + Bytes(length - save.size(), 'a');
                    const Bytes stream = known + line + lead + "x" + ending + devinfo + after;
                    const Bytes text = line + lead + "x" + ending.substr(0, lineFeed);
                    const size_t held = length == full.size() - 1 ? length : full.size();
                    Gots expected;
                    if (!known.empty()) {
                        expected.push_back({"DATA2", rtcm3});
                    }
                    expected.push_back({"CMD8.0", text.substr(0, std::min(text.size(), held)) + "\n"});
                    expected.push_back({"CMD8.0", devinfo});
                    expected.push_back({"CMD8.0", after});
                    for (const size_t piece : {size_t{0}, size_t{1000}, size_t{1}}) {
                        ++feeds;
                        if (Parse(DEVT_BLUE, stream, piece, kPlainText) != expected) {
                            ++lost[testing::PrintToString(Bytes(1, lead) + "x" + ending) +
                                   (known.empty() ? "" : " behind RTCM 3")];
                        }
                    }
                }
            }
        }
    }
    EXPECT_TRUE(lost.empty()) << "feeds that differ of " << feeds << ": " << testing::PrintToString(lost);
}

// A field book's line is text a person typed, in any script: it ends at its
// own LF whatever bytes it holds (lead bytes of frames, letters of an RTCM 2
// lead, UTF-8, Latin-1 and GBK text), reaches the command whole, and the
// line behind it is served, alone or behind frames of each kind, whole, in
// pieces and byte by byte.
TEST_F(KvnsParser, AFieldBooksLineIsTextWhateverItsBytes) {
    const Bytes lines[] = {
        "abc fix\n",
        "abc Yes\r\n",
        "abc fYz\n",
        "fYz 1\n",
        "Yes 1\n\r",
        "note T\xC3\xAAte nord\r\n",                   // UTF-8 ê
        "note T\xEAte nord\r\n",                       // Latin-1 ê
        "note \xD3rsted \xD3\r\n",                     // Latin-1 Ó
        "note \xD3\xD0\xD3\xC3\r\n",                   // GBK 有用
        "note \xD3\x92 \xD3\xA9\r\n",                  // UTF-8 Ӓ ө
        "note \xE4\xB8\xAA \xC2\xAA \xAA\r\n",         // UTF-8 个 ª, Latin-1 ª
        "note \xAA\x44\xB5\xC4 \xAA\x44\xCC\xB5\r\n",  // GBK text with the sync bytes of binary frames
        "note \xAA\n",
        "note \xD3\n",
        "note \xAA\x44\n",
        "note \xAA\x44\xCC\n",
        "debugcmd config KEY=\xC3\xA9\r\n",      // é
        "debugcmd config KEY=\xE4\xB8\xAD\r\n",  // 中
    };
    const Bytes devinfo = "devinfo\r\n";
    Rtcm2Writer rtcm2;
    const Bytes knowns[] = {Bytes(), Rtcm3Frame(Rtcm3Payload(1005, 19)), rtcm2.Words(Rtcm2Message(1, {0x345678})),
                            CmrPacket(0x94, "abc")};
    for (const Bytes& line : lines) {
        const size_t lineFeed = line.find('\n');
        for (const Bytes& known : knowns) {
            Gots expected;
            if (!known.empty()) {
                expected.push_back({known[0] == '\x02' ? "DATA4" : known[0] == '\xD3' ? "DATA2" : "DATA1", known});
            }
            expected.push_back({"CMD8.0", line.substr(0, lineFeed + 1)});
            expected.push_back({"CMD8.0", devinfo});
            for (const int devt : {DEVT_BLUE, DEVT_WIFI}) {
                for (const size_t piece : {size_t{0}, size_t{1}, size_t{7}}) {
                    EXPECT_EQ(expected, Parse(devt, known + line + devinfo, piece))
                        << testing::PrintToString(known + line) << " in pieces of " << piece;
                }
            }
        }
    }
}

// An RTCM 2 message's bytes are letters: within a line of typed text, the
// head of one (its header words pass their parity), or a whole one, is the
// line's text, and the line is served whole; so is the line behind it.
// Behind a line end, or behind a frame, a relayed message is a frame.
TEST_F(KvnsParser, LettersOfAnRtcm2MessageWithinTypedTextAreText) {
    Rtcm2Writer rtcm2;
    const Bytes whole = rtcm2.Words(Rtcm2Message(1, {0x345678}));
    const Bytes head = Rtcm2({0x123456, 0x654321}).substr(0, 15);
    const Bytes devinfo = "devinfo\r\n";
    for (const Bytes& letters : {head, whole}) {
        const Bytes line = "debugcmd config ST_pass=" + letters + "\r\n";
        for (const size_t piece : {size_t{0}, size_t{1}, size_t{7}}) {
            EXPECT_EQ(Gots({{"CMD8.0", line}, {"CMD8.0", devinfo}}), Parse(DEVT_BLUE, line + devinfo, piece)) << piece;
        }
    }
    EXPECT_EQ(Gots({{"CMD8.0", devinfo}, {"DATA1", whole}, {"CMD8.0", devinfo}}),
              Parse(DEVT_WIFI, devinfo + whole + devinfo));
}

// Values of letters, such as a password or a note: lines whose runs of
// letters pass as RTCM 2 messages among them, and 10,000 lines of 10 to 64
// random letters, each served whole and alone, never a part of one run.
TEST_F(KvnsParser, AValueOfLettersIsServedWholeWhateverItsLettersSpell) {
    Bytes stream;
    Gots expected;
    const auto line = [&](const Bytes& text) {
        stream += text;
        expected.push_back({"CMD8.0", text});
    };
    line("debugcmd config ST_pass=anbtEnihfyaOHUnMYhBY\r\n");
    line("note fQJqLIVL@Ngnssrst\r\n");
    std::mt19937 random(40000);
    constexpr std::string_view kLetters = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
    for (int i = 0; i < 10000; ++i) {
        Bytes value(10 + random() % 55, ' ');
        for (char& letter : value) {
            letter = kLetters[random() % kLetters.size()];
        }
        line((i % 2 == 0 ? "debugcmd config ST_pass=" : "note ") + value + "\r\n");
    }
    for (const int devt : {DEVT_BLUE, DEVT_WIFI}) {
        EXPECT_TRUE(Parse(devt, stream) == expected) << devt;
        EXPECT_TRUE(ParseRandomPieces(devt, stream, 7, 300) == expected) << devt;
    }
}

// Whatever bytes arrive, each costs a bounded number of steps: it is fed,
// checked in a frame at most once a time it is fed, and fed again only as
// far as the search budget its own arrival filled pays for. Lines built to
// open frame candidates that fail behind the next lines' starts, on every
// kind of link, behind frames of each kind, whole and byte by byte.
TEST_F(KvnsParser, EveryByteCostsABoundedNumberOfSteps) {
    Bytes binaryHeader = BinlogFrame(Binlog::kGnssb, 42, "", 8000).substr(0, 28);
    const Bytes units[] = {
        "x" + binaryHeader + "\n",
        "x\xD3\x03\xFF\n",
        "\xD3\x03\xFF",
        "x\xD3\x03\xFF" + binaryHeader + "\n",
        Bytes("\x02\x00\x93\xFF\n", 5),
        "f\xD3\x03\xFF\n" + Rtcm2({0x123456, 0x654321}).substr(0, 15),
        "YYYYYffffff\n",
    };
    Rtcm2Writer rtcm2;
    const Bytes knowns[] = {Bytes(), Rtcm3Frame(Rtcm3Payload(1005, 19)), rtcm2.Words(Rtcm2Message(1, {0x345678})),
                            CmrPacket(0x94, "abc")};
    for (const Bytes& unit : units) {
        Bytes crafted;
        while (crafted.size() < 20000) {
            crafted += unit;
        }
        for (const Bytes& known : knowns) {
            const Bytes stream = known + crafted;
            for (const int devt : {DEVT_GNSS, DEVT_RADIO, DEVT_NET, DEVT_BLUE, DEVT_WIFI}) {
                for (const size_t piece : {size_t{0}, size_t{1}}) {
                    CKvnsParser parser(devt);
                    for (size_t at = 0; at < stream.size(); at += piece == 0 ? stream.size() : piece) {
                        parser.PutData(stream.data() + at, static_cast<int>(piece == 0 ? stream.size() : piece));
                    }
                    Drain(parser);
                    EXPECT_LE(parser.Steps(), CKvnsParser::StepBound(stream.size()))
                        << testing::PrintToString(unit) << " behind " << testing::PrintToString(known) << " on " << devt
                        << " in pieces of " << piece;
                }
            }
        }
    }
}

// On a field book's link the frames torn by a pause cost no more: false
// starts that a link going quiet between pieces leaves short are kept,
// copied, checked and let go only as far as the bytes that came pay for.
TEST_F(KvnsParser, EveryByteCostsABoundedNumberOfStepsOnALinkThatKeepsPausing) {
    const Bytes units[] = {"x\xD3\x03\xFF\n", "\xD3\x03\xFF", "x\xD3\x00\x13>\n\xD3\x03\xFF\r\n"};
    for (const Bytes& unit : units) {
        Bytes stream;
        while (stream.size() < 20000) {
            stream += unit;
        }
        for (const int devt : {DEVT_BLUE, DEVT_WIFI}) {
            for (const size_t piece : {size_t{7}, size_t{80}}) {
                CKvnsParser parser(devt);
                auto now = CParser::Wait::Clock::time_point{} + std::chrono::hours(1);
                for (size_t at = 0; at < stream.size(); at += piece) {
                    parser.PutData(stream.data() + at, static_cast<int>(std::min(piece, stream.size() - at)));
                    parser.LinkQuiet(now += std::chrono::milliseconds(600));
                }
                Drain(parser);
                EXPECT_LE(parser.Steps(), CKvnsParser::StepBound(stream.size()))
                    << testing::PrintToString(unit) << " on " << devt << " in pieces of " << piece;
            }
        }
    }
}

// Whether a correction frame came before or not, and whatever its kind.
TEST_F(KvnsParser, RescanFindsTheFrameInsideADamagedOne) {
    const Bytes first = Rtcm3Frame(Rtcm3Payload(1005, 19));
    const Bytes inner = Rtcm3Frame(Rtcm3Payload(1077, 40));
    Bytes damaged = Rtcm3Frame(Rtcm3Payload(1004, 10) + inner + Bytes(5, '\x01'));
    damaged.back() ^= 0x01;
    EXPECT_EQ(Gots({{"DATA2", first}, {"DATA2", inner}}), Parse(DEVT_NET, first + damaged));
    EXPECT_EQ(Gots({{"DATA2", inner}}), Parse(DEVT_NET, damaged));
    const Bytes cmr = CmrPacket(0x94, "abc");
    Bytes damagedLog = BinlogFrame(Binlog::kGnssb, 7, "ab" + cmr + "cd");
    damagedLog.back() ^= 0x01;
    EXPECT_EQ(Gots({{"DATA4", cmr}}), Parse(DEVT_RADIO, damagedLog));
}

TEST_F(KvnsParser, ChunkedInputFeedsOnlyTheData) {
    CKvnsParser parser(DEVT_BLUE);
    parser.setTruncateFlag(1);
    const Bytes input = "5\r\ndisk\n\r\n0\r\n\r\n";
    parser.PutData(input.data(), Len(input));
    EXPECT_EQ(Gots({{"CMD8.0", "disk\n"}}), Drain(parser));
}

// A board stream with every kind of frame, damaged ones and noise between.
// (Only the first RTCM 2 message is sure to be found: text that starts RTCM 2
// candidates leaves their bits in the word register.)
Bytes MixedStream() {
    Bytes damagedLog = BinlogFrame(Binlog::kGnssb, 7, Bytes(64, '\x07'));
    damagedLog[40] ^= 0x10;
    Bytes damagedRtcm3 = Rtcm3Frame(Rtcm3Payload(1077, 30) + Rtcm3Frame(Rtcm3Payload(1087, 12)));
    damagedRtcm3.back() ^= 0x01;
    Rtcm2Writer rtcm2;
    Bytes stream = rtcm2.Words(Rtcm2Message(1, {0x345678}));
    for (int round = 0; round < 3; ++round) {
        stream += kGga + "#BESTPOSA,COM1;SOL_COMPUTED,DiffAge 2.0\r\n";
        stream += BinlogFrame(Binlog::kGnssb, 42, Bytes(100 + round, '\x2A'));
        stream += Rtcm3Frame(Rtcm3Payload(1074, 200));
        stream += rtcm2.Words(Rtcm2Message(1, {0xABCDEF, 0x123456}));
        stream += CmrPacket(0x94, "abc") + Korvan(1100, Bytes(30, '\x30'));
        stream += BinlogFrame(Binlog::kUnic, 43, "unicore") + "fix Yes\r\n$GPRMC,1,2\r\n";
        stream += damagedLog + "noise\xAA\xD3\x02\x66\x59" + damagedRtcm3;
    }
    return stream;
}

TEST_F(KvnsParser, AnyChunkingGivesWhatTheWholeStreamGives) {
    const Bytes stream = MixedStream();
    for (int devt : {DEVT_GNSS, DEVT_RADIO, DEVT_BLUE}) {
        const Gots whole = Parse(devt, stream);
        ASSERT_GE(whole.size(), 8u);
        for (size_t piece = 1; piece <= 64; ++piece) {
            ASSERT_EQ(whole, Parse(devt, stream, piece)) << "pieces of " << piece << " on " << devt;
        }
        for (unsigned seed = 0; seed < 20; ++seed) {
            ASSERT_EQ(whole, ParseRandomPieces(devt, stream, seed, 700)) << seed;
        }
    }
}

// With chunked input on, every byte goes through the byte-wise machine alone,
// so the runs the parser takes at once must change nothing.
TEST_F(KvnsParser, RunsTakenAtOnceMatchTheByteWiseMachine) {
    const Bytes stream = MixedStream();
    char header[16];
    std::snprintf(header, sizeof header, "%zx\r\n", stream.size());
    for (int devt : {DEVT_GNSS, DEVT_BLUE}) {
        CKvnsParser byteWise(devt);
        byteWise.setTruncateFlag(1);
        const Bytes chunked = header + stream;
        byteWise.PutData(chunked.data(), Len(chunked));
        EXPECT_EQ(Drain(byteWise), Parse(devt, stream));
    }
}

TEST_F(KvnsParser, OwnerCallbacksBuildTheSameMessages) {
    const Bytes rtcm3 = Rtcm3Frame(Rtcm3Payload(1077, 20));
    const Bytes log = BinlogFrame(Binlog::kGnssb, 42, "body");
    const Bytes unicore = BinlogFrame(Binlog::kUnic, 43, "body");
    Bytes observation = BinlogFrame(Binlog::kUnic, 241, "body");
    CKvnsParser gnss(DEVT_GNSS);
    gnss.OnRtcm3Got(rtcm3.data(), static_cast<unsigned>(rtcm3.size()));
    gnss.OnRtcm2Got("\x66\x01\x02", 3);
    gnss.OnCmrGot("\x02\x00\x93\x00", 4);
    gnss.OnGnssbGot(log.data(), static_cast<unsigned>(log.size()));
    gnss.OnUnicbGot(unicore.data(), static_cast<unsigned>(unicore.size()));
    gnss.OnUnicbGot(observation.data(), static_cast<unsigned>(observation.size()));
    gnss.OnNmeaGot(kGga.data(), static_cast<unsigned>(kGga.size()));
    EXPECT_EQ(Gots({{"DATA2", rtcm3},
                    {"DATA1", "\x66\x01\x02"},
                    {"DATA4", Bytes("\x02\x00\x93\x00", 4)},
                    {"LOGB", log},
                    {"UNCB", unicore},
                    {"LOGB", observation},
                    {"NMEA", kGga}}),
              Drain(gnss));

    CKvnsParser radio(DEVT_RADIO);
    radio.OnGnssbGot(log.data(), static_cast<unsigned>(log.size()));
    radio.OnNmeaGot("<baseinfo*00", 12);  // only "basebub" counts here
    radio.OnNmeaGot("<basebub*00", 11);
    EXPECT_EQ(Gots({{"DATA10", "<basebub*00"}}), Drain(radio));

    CKvnsParser wifi(DEVT_WIFI);
    wifi.OnNmeaGot("abc", 3);  // commands from this callback for Bluetooth clients only
    EXPECT_EQ(Gots(), Drain(wifi));
    CKvnsParser blue(DEVT_BLUE);
    blue.OnNmeaGot("abc", 3);
    EXPECT_EQ(Gots({{"CMD8.0", "abc"}}), Drain(blue));
}

}  // namespace
}  // namespace iobase_test
