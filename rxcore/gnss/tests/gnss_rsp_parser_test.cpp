// Both families' answer parsers and firmware build readers.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>

#include "gnss/kvs_rsp_parser.h"
#include "gnss/unicore_rsp_parser.h"
#include "testkit/gnss_board_sim.h"

namespace {

using Results = std::map<std::string, OemCmdRet_t>;
using testkit::GnssBoardSim;

// One family of boards as the shared tests need it: how to make its parser and how the simulated
// board words an answer. A test feeds the worded answer to the parser and looks the command up in
// the results, so a family passes only if both agree on the format.
struct Family {
    const char* name;
    // Makes a new parser on each call, so text kept by one parser cannot reach another test or
    // split.
    std::function<std::unique_ptr<CGnssRspParser>()> make;
    std::function<std::string(std::string_view, bool)> answer;
};

// googletest finds this by argument-dependent lookup, so it has to stand in the namespace of
// Family.
void PrintTo(const Family& f, std::ostream* os) { *os << f.name; }

class AnswerParsing : public testing::TestWithParam<Family> {
protected:
    void Feed(const std::string& text) { parser->parseRets(text.data(), static_cast<int>(text.size()), results); }
    // Uses find because operator[] would add an entry and spoil the checks on the size of the
    // results. 0 means no answer for the command is in the map.
    int Result(const std::string& command) const {
        const auto found = results.find(command);
        return found == results.end() ? 0 : found->second.ret;
    }
    std::string Answer(std::string_view command, bool ok) const { return GetParam().answer(command, ok); }

    std::unique_ptr<CGnssRspParser> parser = GetParam().make();
    Results results;
};

TEST_P(AnswerParsing, OkIsOneAndAnyOtherAnswerTwo) {
    Feed(Answer("UNLOGALL COM2", true) + Answer("FIX NONE", false));
    EXPECT_EQ(OemCmdRet_t::kOk, Result("UNLOGALL COM2"));
    EXPECT_EQ(OemCmdRet_t::kRefused, Result("FIX NONE"));
    EXPECT_EQ(2u, results.size());
    EXPECT_EQ("", parser->Kept());
}

// Split 0 hands over no bytes at first and the last split leaves out just the final byte, so
// nothing may be reported before the answer is whole.
TEST_P(AnswerParsing, AnAnswerSplitAnywhereIsParsedWhenItsTailArrives) {
    const std::string text = Answer("LOG COM2 GPGGA ONTIME 1", true);
    for (size_t split = 0; split < text.size(); ++split) {
        std::unique_ptr<CGnssRspParser> fresh = GetParam().make();
        Results found;
        fresh->parseRets(text.data(), static_cast<int>(split), found);
        EXPECT_TRUE(found.empty()) << split;
        fresh->parseRets(text.data() + split, static_cast<int>(text.size() - split), found);
        EXPECT_EQ(OemCmdRet_t::kOk, found["LOG COM2 GPGGA ONTIME 1"].ret) << split;
        EXPECT_EQ("", fresh->Kept()) << split;
    }
}

// The refusal stays in the map between the two calls, and the later OK does not overwrite it.
TEST_P(AnswerParsing, TheFirstAnswerForACommandWins) {
    Feed(Answer("RTKRESET", false));
    Feed(Answer("RTKRESET", true));
    EXPECT_EQ(OemCmdRet_t::kRefused, Result("RTKRESET"));
}

// Text that may still become an answer has to survive until the next call, here all but the last
// byte; the NMEA line before it is dropped.
TEST_P(AnswerParsing, IncompleteTextIsKeptAndNoiseBeforeAnAnswerIsNot) {
    const std::string text = Answer("SAVECONFIG", true);
    Feed("$GPGGA,noise\r\n" + text.substr(0, text.size() - 1));
    EXPECT_TRUE(results.empty());
    EXPECT_EQ(text.substr(0, text.size() - 1), parser->Kept());
    Feed(text.substr(text.size() - 1));
    EXPECT_EQ(OemCmdRet_t::kOk, Result("SAVECONFIG"));
}

TEST_P(AnswerParsing, NullOrEmptyInputAddsNothing) {
    parser->parseRets(nullptr, 5, results);
    parser->parseRets("x", 0, results);
    parser->parseRets("x", -1, results);
    EXPECT_TRUE(results.empty());
    EXPECT_EQ("", parser->Kept());
}

INSTANTIATE_TEST_SUITE_P(BothFamilies, AnswerParsing,
                         testing::Values(Family{"Kvs", [] { return std::make_unique<CKvsRspParser>(); },
                                                &GnssBoardSim::MakerAnswer},
                                         Family{"Unicore", [] { return std::make_unique<CUnicoreRspParser>(); },
                                                &GnssBoardSim::UnicoreAnswer}),
                         [](const testing::TestParamInfo<Family>& info) { return std::string(info.param.name); });

TEST(CKvsRspParser, ReadsTheMarkersOfTheMakersAnswers) {
    CKvsRspParser parser;
    Results results;
    const std::string text = "Input:UNLOGALL COM2\r\n<OK\r\n";
    parser.parseRets(text.data(), static_cast<int>(text.size()), results);
    EXPECT_EQ(OemCmdRet_t::kOk, results["UNLOGALL COM2"].ret);
}

TEST(CUnicoreRspParser, ReadsTheMarkersOfUnicoreAnswers) {
    CUnicoreRspParser parser;
    Results results;
    const std::string text = "$command,MODE  ROVER,response: OK*7C\r\n";
    parser.parseRets(text.data(), static_cast<int>(text.size()), results);
    EXPECT_EQ(OemCmdRet_t::kOk, results["MODE  ROVER"].ret);
}

// With a header, the sixth field after the semicolon counts: "v1.0.7" gives 7 and "V2.4.123_beta"
// gives 123, whatever the letter case. A header without a semicolon, a version ending in a dot or
// a number too large for the result gives 0. Without a header the version is searched in the text,
// and "v1.2" is too short to have a build.
TEST(GetBuildVersion, MakerBoardsTakeTheLastNumberOfTheVersionField) {
    const std::pair<std::string, int> texts[] = {
        {"#VERSIONA,COM1,0;1,K8,SN,HW,2024,v1.0.7,x\r\n", 7},
        {"#VERSIONA,COM1,0;1,K8,SN,HW,2024,v,x", 0},
        {"#versiona;a,b,c,d,e,V2.4.123_beta", 123},
        {"#VERSIONA;a,b,c,d,e,v2.4.", 0},
        {"#VERSIONA;a,b,c,d,e,17", 17},
        {"#VERSIONA;a,b,c,d,e,", 0},
        {"#VERSIONA,no header end", 0},
        {"board fw v3.1.88 ready", 88},
        {"FW 12", 0},  // no "v": the number must start the text
        {"firmware v1.2", 0},
        {"", 0},
        {"#VERSIONA;a,b,c,d,e,v1.99999999999999999999", 0},
        {GnssBoardSim::VersionLine(), GnssBoardSim::kVersionLineKvsBuild},
    };
    for (const auto& [text, build] : texts) {
        EXPECT_EQ(build, CKvsRspParser::GetBuildVersion(text)) << text;
    }
}

// "build" goes before "gsp" even when it stands later in the text, so "gsp123 and build7" gives 7.
// Once "build" is found without a number there is no falling back: "build and gsp9" gives 0.
TEST(GetBuildVersion, UnicoreBoardsTakeTheNumberAfterBuildOrGsp) {
    const std::pair<std::string, int> texts[] = {
        {"R4.10Build21212", 21212},
        {"gsp123 and build7", 7},
        {"GSP55x", 55},
        {"build and gsp9", 0},
        {"version 1.2.3", 0},
        {"", 0},
        {GnssBoardSim::VersionLine(), GnssBoardSim::kVersionLineUnicoreBuild},
    };
    for (const auto& [text, build] : texts) {
        EXPECT_EQ(build, CUnicoreRspParser::GetBuildVersion(text)) << text;
    }
}

}  // namespace
