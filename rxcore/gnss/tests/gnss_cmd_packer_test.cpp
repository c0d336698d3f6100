// The command language: keyword table, board families, and the texts both
// family packers make of ids, ports, periods and arguments.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "gnss/gnss_board.h"
#include "gnss/gnss_cmd_table.h"
#include "gnss/gnss_helper.h"
#include "gnss/kvs_cmd_packer.h"
#include "gnss/unicore_cmd_packer.h"
#include "testkit/output_capture.h"

namespace {

// The row index is the id, so 174 rows cover ids 0 to 173. The first and last rows are empty
// placeholders, and the lookup gives null for them just as it does for ids outside the table.
TEST(GnssCmdTable, RowsCarryTheirIdsAndOnlyIds1To172HaveKeywords) {
    const auto rows = GnssCommonKeywords();
    ASSERT_EQ(174u, rows.size());
    EXPECT_STREQ("", rows.front().keyword);
    EXPECT_STREQ("", rows.back().keyword);
    for (const int id : {-1, 0, 173, 174, 65535}) {
        EXPECT_EQ(nullptr, GnssCommonKeyword(id)) << id;
    }
    // Samples spread over the whole range: a row inserted or lost anywhere shifts the ones after
    // it, and the next sample fails.
    const std::pair<int, const char*> spots[] = {
        {1, "GNGGA"},         {16, "GPZDA"},       {21, "CMRPLUS"},  {28, "RTCM1819"},
        {58, "RTCM1033"},     {83, "RTCM1130"},    {84, "BESTPOSB"}, {92, "RANGECMPB"},
        {127, "REFSTATIONB"}, {128, "SAVECONFIG"}, {157, "ASSERT"},  {172, "RFSPECTRUMCONTROL"},
    };
    for (const auto& [id, keyword] : spots) {
        EXPECT_STREQ(keyword, GnssCommonKeyword(id)) << id;
    }
    // The named ids must stay in step with the table rows. The packing cases below use 133 as a
    // bare number and expect the keyword COM.
    EXPECT_EQ(GNSS_CMD_COM, 133);
    EXPECT_EQ(GNSS_CMD_PPPSOURCE, 167);
}

TEST(GnssCmdTable, PortTagsNameComPortsOneToThree) {
    // From -1 to 4 the tag is a string, empty where no port is named; beyond that it is null.
    // Callers must be ready for null, as the packing case with port 9 shows: it gives the same
    // text as an empty tag.
    const std::pair<int, const char*> tags[] = {{-1, ""},    {0, ""}, {1, "COM1"},  {2, "COM2"},
                                                {3, "COM3"}, {4, ""}, {5, nullptr}, {-2, nullptr}};
    for (const auto& [port, tag] : tags) {
        EXPECT_STREQ(tag, CGnssCmdPacker::GetPortTag(port)) << port;
    }
}

// Numbers without a family of their own, such as -1 and 99, fall back to KVS and are not refused.
TEST(TransBoadType, MapsBoardNumbersToFamilies) {
    const std::pair<int, GnssBoardT> boards[] = {
        {0, GNSS_BOARD_KVS},     {1, GNSS_BOARD_UNICORE}, {2, GNSS_BOARD_KVS},  {3, GNSS_BOARD_NOVATEL},
        {4, GNSS_BOARD_TRIMBLE}, {5, GNSS_BOARD_KVS},     {6, GNSS_BOARD_KVS},  {7, GNSS_BOARD_TRIMBLE},
        {8, GNSS_BOARD_UNICORE}, {9, GNSS_BOARD_UNICORE}, {10, GNSS_BOARD_KVS}, {12, GNSS_BOARD_KVS},
        {13, GNSS_BOARD_KVS},    {-1, GNSS_BOARD_KVS},    {99, GNSS_BOARD_KVS},
    };
    for (const auto& [board, family] : boards) {
        EXPECT_EQ(family, TransBoadType(board)) << board;
    }
}

TEST(CGnssHelper, MakesPackersAndParsersForTheMakerAndUnicoreFamiliesOnly) {
    // The argument here is not a board number as TransBoadType takes it: 2 gives a Unicore packer,
    // while board 2 belongs to KVS. The dynamic casts check the concrete class, since the factory
    // returns the base type.
    EXPECT_NE(nullptr, dynamic_cast<CKvsCmdPacker*>(CGnssHelper::CreateGnssCmdPackerPtr(0).get()));
    EXPECT_NE(nullptr, dynamic_cast<CUnicoreCmdPacker*>(CGnssHelper::CreateGnssCmdPackerPtr(1).get()));
    EXPECT_NE(nullptr, dynamic_cast<CUnicoreCmdPacker*>(CGnssHelper::CreateGnssCmdPackerPtr(2).get()));
    EXPECT_NE(nullptr, CGnssHelper::CreateGnssRspParserPtr(2));
    // Capturing starts only now, because the refusals below are what print. An unsupported value
    // gives null as well as a message, so callers have to check the pointer.
    testkit::OutputCapture out(STDOUT_FILENO);
    EXPECT_EQ(nullptr, CGnssHelper::CreateGnssCmdPackerPtr(3));
    EXPECT_EQ(nullptr, CGnssHelper::CreateGnssRspParserPtr(4));
    const std::string console = out.Take();
    EXPECT_NE(std::string::npos, console.find("gnss board not support: 3")) << console;
    EXPECT_NE(std::string::npos, console.find("gnss board not support: 4")) << console;
}

TEST(CGnssCmdPacker, CheckRetryKeepsCountsWithinZeroToTen) {
    // Covers both edges and one step past the upper one: 10 stays, 11 becomes 10, and -3 becomes
    // 0. The packers apply this limit, so a negative count, which the sender answers by writing
    // nothing, does not come out of them.
    const std::pair<int, int> counts[] = {{-3, 0}, {0, 0}, {7, 7}, {10, 10}, {11, 10}, {42, 10}};
    for (const auto& [given, kept] : counts) {
        EXPECT_EQ(kept, CGnssCmdPacker::checkRetry(given)) << given;
    }
}

// The same call gives different text per family. Id 92 with period -10 and hold ends in "ONTIME
// 0.10 hold" for KVS and "ONTIME 0.10 0 hold" for Unicore. Without a port, a KVS command leaves no
// extra blank, while a Unicore one leaves two blanks after its keyword.
enum class Family { kKvs, kUnicore };

struct PackCase {
    // Also used as the last part of the test's name, so it must be unique in the table and made of
    // letters, digits and underscores only.
    const char* name;
    Family family;
    // Takes the base class, so one table drives both families and each case decides between
    // PackCommand and PackOutput.
    std::function<CGnssCmd(CGnssCmdPacker&)> pack;
    std::string text;  // empty: cannot be packed
    // The count after clamping. It is 0 when nothing could be packed, even if the call asked for
    // 2.
    int retry;
};

// GoogleTest finds this overload by argument type and prints the case name; otherwise it would
// dump the raw bytes of the struct.
void PrintTo(const PackCase& c, std::ostream* os) { *os << c.name; }

class Packing : public testing::TestWithParam<PackCase> {};

TEST_P(Packing, GivesTheFamilysTextAndClampedRetry) {
    const PackCase& c = GetParam();
    std::unique_ptr<CGnssCmdPacker> packer = CGnssHelper::CreateGnssCmdPackerPtr(c.family == Family::kKvs ? 0 : 1);
    const CGnssCmd cmd = c.pack(*packer);
    EXPECT_EQ(c.text, cmd.text);
    EXPECT_EQ(c.retry, cmd.retry);
    // The log flag is expected to be set for commands that could not be packed as well.
    EXPECT_TRUE(cmd.log);
}

constexpr Family K = Family::kKvs;
constexpr Family U = Family::kUnicore;

// Passes the text as the format itself, with no values after it, so a percent sign in it would be
// read as a conversion. The typed parameter also lets a case hand over a null format.
CGnssCmd Command(CGnssCmdPacker& p, int id, int port, int retry, const char* args) {
    return p.PackCommand(id, port, retry, args);
}

// PackOutput takes id, period, port, retry and hold. Period 0 stops the log, 65535 logs on change
// and 65534 logs once; hold changes nothing in the cases that combine it with these. A positive
// period is written as it stands. A negative one is a rate, written as its reciprocal: -10 gives
// 0.10 and -20 gives 0.05.
INSTANTIATE_TEST_SUITE_P(
    BothFamilies, Packing,
    testing::Values(
        PackCase{"KvsCommandWithPort", K, [](auto& p) { return p.PackCommand(133, 2, 1, "%d", 921600); },
                 "\r\nCOM COM2 921600\r\n", 1},
        PackCase{"KvsCommandWithoutPortKeepsOneBlank", K, [](auto& p) { return Command(p, 128, -1, 2, ""); },
                 "\r\nSAVECONFIG \r\n", 2},
        PackCase{"KvsPortOutsideTableIsEmpty", K, [](auto& p) { return p.PackCommand(133, 9, 0, "%d", 9600); },
                 "\r\nCOM 9600\r\n", 0},
        PackCase{"KvsOwnKeyword", K, [](auto& p) { return Command(p, 157, -1, 0, "enable"); },
                 "\r\nassertioncontrol enable\r\n", 0},
        PackCase{"KvsNullFormatPacksNothing", K, [](auto& p) { return Command(p, 128, -1, 2, nullptr); }, "", 0},
        PackCase{"KvsId1HasNoKeyword", K, [](auto& p) { return Command(p, 1, 2, 0, ""); }, "", 0},
        PackCase{"KvsId125HasNoKeyword", K, [](auto& p) { return p.PackOutput(125, 1, 2, 5, false); }, "", 0},
        PackCase{"KvsId0HasNoKeyword", K, [](auto& p) { return Command(p, 0, -1, 0, ""); }, "", 0},
        PackCase{"KvsId173HasNoKeyword", K, [](auto& p) { return p.PackOutput(173, 1, 2, 0, false); }, "", 0},
        PackCase{"KvsIdAbove173HasNoKeyword", K, [](auto& p) { return Command(p, 200, -1, 0, ""); }, "", 0},
        PackCase{"KvsRetryRaisedToZero", K, [](auto& p) { return Command(p, 146, -1, -3, ""); }, "\r\nRTKRESET \r\n",
                 0},
        PackCase{"KvsRetryLoweredToTen", K, [](auto& p) { return Command(p, 146, -1, 42, ""); }, "\r\nRTKRESET \r\n",
                 10},
        PackCase{"KvsLogStop", K, [](auto& p) { return p.PackOutput(2, 0, 2, 0, true); }, "\r\nUNLOG COM2 GPGGA\r\n",
                 0},
        PackCase{"KvsLogOnChanged", K, [](auto& p) { return p.PackOutput(97, 65535, 2, 0, false); },
                 "\r\nLOG COM2 GLOEPHEMERISB ONCHANGED\r\n", 0},
        PackCase{"KvsLogOnce", K, [](auto& p) { return p.PackOutput(144, 65534, 2, 0, false); },
                 "\r\nLOG COM2 VERSIONB\r\n", 0},
        PackCase{"KvsLogRateHeld", K, [](auto& p) { return p.PackOutput(92, -10, 2, 2, true); },
                 "\r\nLOG COM2 RANGECMPB ONTIME 0.10 hold\r\n", 2},
        PackCase{"KvsLogRate", K, [](auto& p) { return p.PackOutput(86, -20, 3, 0, false); },
                 "\r\nLOG COM3 BESTXYZB ONTIME 0.05\r\n", 0},
        PackCase{"KvsLogPeriodHeld", K, [](auto& p) { return p.PackOutput(92, 5, 2, 0, true); },
                 "\r\nLOG COM2 RANGECMPB ONTIME 5 hold\r\n", 0},
        PackCase{"KvsLogPortZeroLeavesTwoBlanks", K, [](auto& p) { return p.PackOutput(2, 1, 0, 0, false); },
                 "\r\nLOG  GPGGA ONTIME 1\r\n", 0},
        PackCase{"UnicoreCommandWithoutPortLeavesTwoBlanks", U, [](auto& p) { return Command(p, 136, -1, 2, "ROVER"); },
                 "\r\nMODE  ROVER\r\n", 2},
        PackCase{"UnicoreCommandWithPort", U, [](auto& p) { return p.PackCommand(133, 2, 0, "%d \r\n", 115200); },
                 "\r\nCOM COM2 115200 \r\n\r\n", 0},
        PackCase{"UnicoreNullFormatIsEmpty", U, [](auto& p) { return Command(p, 128, -1, 1, nullptr); },
                 "\r\nSAVECONFIG  \r\n", 1},
        PackCase{"UnicoreOwnKeyword", U, [](auto& p) { return p.PackOutput(143, 65534, 1, 0, false); },
                 "\r\nVERSIONA COM1\r\n", 0},
        PackCase{"UnicoreGpgllUnsupported", U, [](auto& p) { return p.PackOutput(10, 1, 2, 2, false); }, "", 0},
        PackCase{"UnicoreCmrplusUnsupported", U, [](auto& p) { return p.PackOutput(21, 1, 2, 0, false); }, "", 0},
        PackCase{"UnicoreId173HasNoKeyword", U, [](auto& p) { return Command(p, 173, -1, 0, ""); }, "", 0},
        PackCase{"UnicoreLogStop", U, [](auto& p) { return p.PackOutput(94, 0, -1, 0, false); },
                 "\r\nUNLOG  BDSIONB\r\n", 0},
        PackCase{"UnicoreLogOnce", U, [](auto& p) { return p.PackOutput(144, 65534, 2, 0, true); },
                 "\r\nVERSIONB COM2\r\n", 0},
        PackCase{"UnicoreLogOnChanged", U, [](auto& p) { return p.PackOutput(125, 65535, 2, 2, true); },
                 "\r\nRTKDATAB COM2 ONCHANGED\r\n", 2},
        PackCase{"UnicoreLogRateHeld", U, [](auto& p) { return p.PackOutput(92, -10, 2, 2, true); },
                 "\r\nLOG COM2 RANGECMPB ONTIME 0.10 0 hold\r\n", 2},
        PackCase{"UnicoreLogRate", U, [](auto& p) { return p.PackOutput(86, -10, 2, 2, false); },
                 "\r\nBESTXYZB COM2 0.10\r\n", 2},
        PackCase{"UnicoreLogPeriodHeld", U, [](auto& p) { return p.PackOutput(92, 1, 2, 2, true); },
                 "\r\nLOG COM2 RANGECMPB ONTIME 1 0 hold\r\n", 2},
        PackCase{"UnicoreLogPeriod", U, [](auto& p) { return p.PackOutput(2, 1, 2, 2, false); }, "\r\nGPGGA COM2 1\r\n",
                 2},
        PackCase{"UnicoreLogPortZero", U, [](auto& p) { return p.PackOutput(2, 5, 0, 0, false); }, "\r\nGPGGA  5\r\n",
                 0}),
    [](const testing::TestParamInfo<PackCase>& info) { return std::string(info.param.name); });

TEST(CGnssCmdPacker, LongArgumentsAreCutSoThatTheLineEndStays) {
    // Chosen to be longer than the limit, so that the cut really happens.
    const std::string longText(600, 'x');
    for (const int family : {0, 1}) {
        const CGnssCmd cmd =
            CGnssHelper::CreateGnssCmdPackerPtr(family)->PackCommand(133, 2, 0, "%s", longText.c_str());
        // Must hold before the last check, whose size minus 4 would wrap around on a short text.
        // The head takes 11 characters, from the first line break to the blank after COM2, so the
        // 14 compared below include three of the argument's.
        ASSERT_EQ(CGnssCmdPacker::kMaxText, cmd.text.size()) << family;
        EXPECT_EQ("\r\nCOM COM2 xxx", cmd.text.substr(0, 14));
        EXPECT_EQ("xx\r\n", cmd.text.substr(cmd.text.size() - 4));
    }
}

}  // namespace
