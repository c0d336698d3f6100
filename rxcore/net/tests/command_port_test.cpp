// The command port's login: the CRC-32 (reflected 0xEDB88320, initial 0, no
// final complement) of lo's hardware address text, alone or after the
// prefix; checked against zlib's CRC-32 here.
#include <gtest/gtest.h>
#include <zlib.h>

#include "login_code.h"
#include "server_fixture.h"
#include "taskkit/gcc12_string_warnings.h"

namespace {

using namespace server_test;

constexpr const char* kPrefix = "K7#pQ2-vX9z";  // 11 characters, as the application's

// zlib complements before and after; starting from all ones and
// complementing the result gives the receiver's variant.
uint32_t ReceiverCrc(const std::string& text) {
    return ~static_cast<uint32_t>(
        crc32(0xFFFFFFFFUL, reinterpret_cast<const Bytef*>(text.data()), static_cast<uInt>(text.size())));
}

std::string LoMac() { return CUtil::GetIfaceMAC("lo", nullptr); }

TEST(LoginCrc, MatchesTheReceiversCrc32) {
    for (const std::string text : {"123456789", "00:00:00:00:00:00", "x"}) {
        EXPECT_EQ(ReceiverCrc(text),
                  CUtil::Crc32(reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size())));
    }
    // A fixed value anchors the helper itself; the loop alone would pass if both sides were wrong
    // in the same way.
    EXPECT_EQ(0x2DFD2D88u, ReceiverCrc("123456789"));
}

// One login attempt: whether the server has a prefix set, the text the client sends and whether
// that must log it in.
struct LoginCase {
    const char* name;
    bool prefixSet;
    std::string code;
    bool accepted;
};

void PrintTo(const LoginCase& c, std::ostream* out) { *out << c.name; }

class CommandPortLogin : public ::testing::TestWithParam<LoginCase> {};

TEST_P(CommandPortLogin, CodeDecides) {
    const LoginCase& c = GetParam();
    LogFile log;
    ServerOnLo port(CONNID_CMD_PORT);
    if (c.prefixSet) {
        port.server.SetLoginPrefix(kPrefix);
    }
    ASSERT_EQ(0, port.server.Open());
    ASSERT_EQ("00:00:00:00:00:00", port.server.MacAddr());
    const aht::UniqueFd peer = port.Join();
    const int id = port.LastId();
    // An empty text cannot arrive over TCP, as sending no bytes delivers nothing, so the check is
    // called directly, with an empty and with a null buffer.
    if (c.code.empty()) {
        EXPECT_FALSE(port.server.CheckAuthCmd(id, "", 0));
        EXPECT_FALSE(port.server.CheckAuthCmd(id, nullptr, 5));
    } else {
        Send(peer, c.code);
        // The login runs on the monitor thread and ends with its log line.
        EXPECT_TRUE(WaitUntil([&] { return CountOf(log.Text(), "Auth Check") == 1; }));
        // Read after the log line has appeared, because a refused client looks the same as one not
        // yet judged.
        EXPECT_EQ(c.accepted, port.server.IsAuthed(id));
    }
    EXPECT_EQ(c.accepted ? 1 : 0, port.server.NumAuth());
}

// The codes are sent as decimal text, not as hexadecimal or raw bytes; the prefixed one runs the
// CRC over the prefix first and then the address.
const std::string kPlain = std::to_string(ReceiverCrc(LoMac()));
const std::string kPrefixed = std::to_string(ReceiverCrc(kPrefix + LoMac()));

// With a prefix set the server takes both codes, without one just the plain code. ElevenDigits
// pads the right number with zeros to 11 digits, so its length alone makes it fail; a 32-bit value
// has at most 10 digits, so the padding count cannot go below 0. 4294967296 is 2^32 and must be
// refused rather than wrap to 0.
RX_GCC12_STRING_WARNINGS_OFF
INSTANTIATE_TEST_SUITE_P(
    CommandPort, CommandPortLogin,
    ::testing::Values(LoginCase{"PlainCode", false, kPlain, true},
                      LoginCase{"PlainCodeWithPrefixSet", true, kPlain, true},
                      LoginCase{"PrefixedCode", true, kPrefixed, true},
                      LoginCase{"PrefixedCodeWithoutPrefix", false, kPrefixed, false},
                      LoginCase{"CodeWithLineEnd", false, kPlain + "\r\n", true},
                      LoginCase{"TrailingGarbage", false, kPlain + "x", false},
                      LoginCase{"Garbage", true, "letmein", false}, LoginCase{"Negative", false, "-" + kPlain, false},
                      LoginCase{"ElevenDigits", false, "0" + std::string(10 - kPlain.size(), '0') + kPlain, false},
                      LoginCase{"AboveThirtyTwoBits", false, "4294967296", false},
                      LoginCase{"Blanks", false, "  \r\n", false}, LoginCase{"Empty", false, "", false}),
    [](const auto& info) { return std::string(info.param.name); });
RX_GCC12_STRING_WARNINGS_ON

TEST(CommandPort, ASecondLoginIsRefused) {
    ServerOnLo port(CONNID_CMD_PORT);
    ASSERT_EQ(0, port.server.Open());
    const aht::UniqueFd first = port.Join();
    const int firstId = port.LastId();
    Send(first, kPlain);
    // The login runs on another thread; without this wait the second client might be checked
    // before the first is logged in.
    ASSERT_TRUE(WaitUntil([&] { return port.server.IsAuthed(firstId); }));

    const aht::UniqueFd second = port.Join();
    const int secondId = port.LastId();
    // The code is correct, so the refusal comes from the first client's login. That client itself
    // gets true for any further text, even "junk", and the count stays at 1.
    EXPECT_FALSE(port.server.CheckAuthCmd(secondId, kPlain.data(), static_cast<int>(kPlain.size())));
    EXPECT_TRUE(port.server.CheckAuthCmd(firstId, "junk", 4)) << "already logged in";
    EXPECT_EQ(1, port.server.NumAuth());
    EXPECT_FALSE(port.server.IsAuthed(secondId));
}

// Blanks around the number and leading zeros are accepted up to ten digits, and the largest value
// is 2^32 - 1. A sign, a blank between digits or an eleventh digit gives no code at all.
TEST(LoginCode, Parsing) {
    EXPECT_EQ(4294967295u, rx::net::ParseLoginCode("4294967295"));
    EXPECT_EQ(7u, rx::net::ParseLoginCode(" 0000000007\n"));
    EXPECT_EQ(std::nullopt, rx::net::ParseLoginCode("+7"));
    EXPECT_EQ(std::nullopt, rx::net::ParseLoginCode("7 7"));
    EXPECT_EQ(std::nullopt, rx::net::ParseLoginCode("99999999999"));
}

}  // namespace
