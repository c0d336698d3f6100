// The AT reply parser: which lines become messages, whole and split at every
// byte, and lines too long for its buffer.
#include "net/at_parser.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "iobase/rtk_types.h"
#include "net/at_msg.h"

namespace {

// An arbitrary value given to each parser; Drain checks that it comes back on the messages.
constexpr int kTag = 77;

struct Reply {
    int type;
    std::string text;
    bool operator==(const Reply&) const = default;
};

// Lets GoogleTest print replies readably when a comparison fails.
std::ostream& operator<<(std::ostream& out, const Reply& reply) {
    return out << "{" << reply.type << ", \"" << reply.text << "\"}";
}

// Takes messages until GetMsg gives null. The fields that are the same for all replies are checked
// here, so the cases need to list just type and text.
std::vector<Reply> Drain(CAtParser& parser) {
    std::vector<Reply> replies;
    while (const auto msg = parser.GetMsg()) {
        // A cast to a reference throws when the message is of another class, so the test fails
        // instead of reading a wrong object.
        const auto& at = dynamic_cast<const CAtMsg&>(*msg);
        EXPECT_EQ(MSG_TYPE_AT, at.MsgType());
        EXPECT_EQ(DEVT_MODEM, at.MsgDst());
        EXPECT_EQ(0, at.MsgSrc());
        EXPECT_EQ(kTag, at.Tag());
        // The size includes the terminating null: "+CSQ: 23,99" has 11 characters and size 12.
        EXPECT_EQ(static_cast<int>(std::strlen(at.GetBuff())) + 1, at.Size());
        replies.push_back({at.ReplyType(), at.GetBuff()});
    }
    return replies;
}

// The replies of the bytes fed whole; fed in two calls split at each of the
// positions they must be the same.
std::vector<Reply> ParseSplit(const std::string& bytes, const std::vector<size_t>& splits) {
    CAtParser whole(DEVT_MODEM, kTag);
    EXPECT_EQ(0, whole.PutData(bytes.data(), static_cast<int>(bytes.size())));
    const std::vector<Reply> replies = Drain(whole);
    for (const size_t split : splits) {
        // A fresh parser for each split, so nothing left from the previous one can hide a
        // difference. A split must not exceed the size of the bytes, or the second length would
        // wrap.
        CAtParser parser(DEVT_MODEM, kTag);
        parser.PutData(bytes.data(), static_cast<int>(split));
        parser.PutData(bytes.data() + split, static_cast<int>(bytes.size() - split));
        EXPECT_EQ(replies, Drain(parser)) << "split at " << split;
    }
    return replies;
}

// Split at every byte, and fed byte by byte.
std::vector<Reply> Parse(const std::string& bytes) {
    std::vector<size_t> splits;
    // Runs from 1 to size - 1, so neither part is empty; PutData answers an empty one with -1. The
    // work grows with the square of the length, which is why the tests with long lines call
    // ParseSplit with chosen positions.
    for (size_t split = 1; split < bytes.size(); ++split) {
        splits.push_back(split);
    }
    const std::vector<Reply> replies = ParseSplit(bytes, splits);
    CAtParser bytewise(DEVT_MODEM, kTag);
    for (const char byte : bytes) {
        bytewise.PutData(&byte, 1);
    }
    EXPECT_EQ(replies, Drain(bytewise)) << "byte by byte";
    return replies;
}

// The name also becomes part of the test's name, so it must be unique and made of letters, digits
// or underscores.
struct LineCase {
    const char* name;
    std::string bytes;
    std::vector<Reply> replies;
};

void PrintTo(const LineCase& c, std::ostream* out) { *out << c.name; }

class AtLines : public ::testing::TestWithParam<LineCase> {};

TEST_P(AtLines, BecomeTheseReplies) { EXPECT_EQ(GetParam().replies, Parse(GetParam().bytes)); }

const std::string kImei = "867530091234567";

// The reply types are pinned as plain numbers. An answer to AT+CGSN or AT+GSN has no prefix of its
// own, so the echoed command is joined to the line after it: "AT+CGSN\r\r\n" and then the digits
// give type 4, "AT+CGSN:867530091234567". An empty line directly after the echo counts as the
// answer, and the digits behind it then yield nothing. A line without its line feed gives no
// message yet.
INSTANTIATE_TEST_SUITE_P(
    Cases, AtLines,
    ::testing::Values(
        LineCase{"EchoedImeiRequest", "AT+CGSN\r\r\n" + kImei + "\r\n\r\nOK\r\n", {{4, "AT+CGSN:" + kImei}}},
        LineCase{"ShortEchoedImeiRequest", "AT+GSN\r\n" + kImei + "\r\nOK\r\n", {{4, "AT+GSN:" + kImei}}},
        LineCase{"EchoFollowedByEmptyLine", "AT+CGSN\r\n\n" + kImei + "\r\nOK\r\n", {{4, "AT+CGSN:"}}},
        LineCase{"SignalQuality", "+CSQ: 23,99\r\n", {{22, "+CSQ: 23,99"}}},
        LineCase{"SimState", "+QSIMSTAT: 1,1\r\n", {{8, "+QSIMSTAT: 1,1"}}},
        LineCase{"ImeiWithAndWithoutBlank", "IMEI: 1\r\nIMEI :2\r\n", {{11, "IMEI: 1"}, {11, "IMEI :2"}}},
        LineCase{"StatusWithoutColon", "^NDISSTAT 1,,,\"IPV4\"\r\n", {{17, "^NDISSTAT 1,,,\"IPV4\""}}},
        LineCase{"ContextReadBeforeDefinition",
                 "+CGCONTRDP: 1,5\r\n+CGDCONT: 1,\"IP\"\r\n",
                 {{30, "+CGCONTRDP: 1,5"}, {29, "+CGDCONT: 1,\"IP\""}}},
        LineCase{"EveryOtherPrefix",
                 "^HCSQ:a\n#QSS:b\n+CREG:c\n+CGACT:d\n+CGATT:e\n^SRVST:f\n^SIMST:g\n#IMEISV:h\n#CGSN:i\n"
                 "^ICCID:j\n^SYSINFOEX:k\n#RNDIS:l\n+CPIN:m\n^DHCP:n\n#RNDISC:o\n#NCM:p\n#USBCFG:q\n+QNWINFO:r\n",
                 {{2, "^HCSQ:a"},
                  {21, "#QSS:b"},
                  {5, "+CREG:c"},
                  {19, "+CGACT:d"},
                  {20, "+CGATT:e"},
                  {9, "^SRVST:f"},
                  {7, "^SIMST:g"},
                  {23, "#IMEISV:h"},
                  {4, "#CGSN:i"},
                  {13, "^ICCID:j"},
                  {16, "^SYSINFOEX:k"},
                  {24, "#RNDIS:l"},
                  {12, "+CPIN:m"},
                  {26, "^DHCP:n"},
                  {25, "#RNDISC:o"},
                  {27, "#NCM:p"},
                  {28, "#USBCFG:q"},
                  {31, "+QNWINFO:r"}}},
        LineCase{"NoiseYieldsNothing", "\r\n\r\nOK\r\nERROR\r\nAT+CSQ\r\n+CSQ without colon\r\n", {}},
        LineCase{"UnfinishedLineWaits", "+CSQ: 1,2", {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(AtParser, RefusesNoData) {
    CAtParser parser(DEVT_MODEM, kTag);
    EXPECT_EQ(-1, parser.PutData(nullptr, 4));
    EXPECT_EQ(-1, parser.PutData("+CSQ: 1\r\n", 0));
    EXPECT_EQ(nullptr, parser.GetMsg());
}

TEST(AtParser, DropsALineTooLongForItsBufferUpToItsLineFeed) {
    // One byte of the buffer is left for the terminating null. The first line is exactly this long
    // with its 5-character prefix, and the second is one character longer.
    const size_t capacity = CAtParser::kBufferSize - 1;
    const std::string fits = "+CSQ:" + std::string(capacity - 5, '7');
    const std::string tooLong = fits + "8";
    const std::string bytes = fits + "\r\n" + tooLong + "\r\n+CREG: 1\r\n";
    // Offset of the second line, past the first and its CR LF. The splits below fall around the
    // points where each line fills the buffer, and between the CR and LF of the long one.
    const size_t second = fits.size() + 2;
    EXPECT_EQ((std::vector<Reply>{{22, fits}, {5, "+CREG: 1"}}),
              ParseSplit(bytes, {1, capacity, capacity + 1, second + capacity, second + capacity + 1,
                                 second + tooLong.size() + 1}));
    // Two overlong texts without a line feed between them are one line, so the second must go too,
    // although it starts like a reply.
    EXPECT_EQ((std::vector<Reply>{{22, "+CSQ: 1"}}),
              ParseSplit(tooLong + tooLong + "\n+CSQ: 1\n", {capacity, capacity + 1, 2 * tooLong.size()}));
}

// The echo fits but the digits joined to it do not: no shortened reply may appear, and the next
// line must be parsed as usual. Split 9 falls right after the echo's line feed.
TEST(AtParser, DropsAnImeiAnswerThatDoesNotFit) {
    const std::string answer(CAtParser::kBufferSize, '1');
    EXPECT_EQ((std::vector<Reply>{{22, "+CSQ: 1"}}),
              ParseSplit("AT+CGSN\r\n" + answer + "\r\n+CSQ: 1\r\n", {5, 9, 2048, 2049}));
}

// The third argument is the reply type: 34 is kept, while 35 becomes 0.
TEST(AtMsg, KeepsKnownReplyTypesOnly) {
    EXPECT_EQ(0, CAtMsg("x", 1, 0, 3, 0).ReplyType());
    EXPECT_EQ(0, CAtMsg("x", 1, 35, 3, 0).ReplyType());
    EXPECT_EQ(34, CAtMsg("x", 1, 34, 3, 0).ReplyType());
    // With no text the stated length of 5 is ignored and the size is 0.
    const CAtMsg empty(nullptr, 5, 1, 3, 0);
    EXPECT_EQ(nullptr, empty.GetBuff());
    EXPECT_EQ(0, empty.Size());
    // The length decides, not the text's own end: 11 bytes are taken and a null is added, which
    // makes 12.
    const CAtMsg eleven("+CSQ: 23,99 and more", 11, 22, 3, 0);
    EXPECT_STREQ("+CSQ: 23,99", eleven.GetBuff());
    EXPECT_EQ(12, eleven.Size());
}

}  // namespace
