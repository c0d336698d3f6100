/*
 * Checks how project records turn into JSON text and back. Sample() supplies a filled record: the
 * write tests compare its text or read it back into a fresh record, while the parameterized parse
 * tests lay each text of kParseCases over it, so that a field the text omits or gets wrong still
 * shows its old value. Missing keys are reported on standard output, so the tests that count those
 * messages start an OutputCapture before calling Parse and take the log afterwards.
 */
#include "project/proj_info.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "testkit/output_capture.h"

namespace {

using testkit::CountOf;
using testkit::OutputCapture;
using vc::CProjInfo;
using vc::CProjManagerInfo;

// The fractions are exact in binary, 0.0625 being 1/16, so they pass through float, double and
// decimal text unchanged and can be compared with EXPECT_EQ. storesize needs more than 32 bits.
// uuid and baseValid are set although Serialize leaves them out, so that tests can tell whether
// Parse touches them.
CProjInfo Sample() {
    CProjInfo info;
    info.alias = "site \"A\"";
    info.quality = 0.75;
    info.starttime = 1700000000;
    info.stoptime = 1700003600;
    info.lastopentime = 1700000100;
    info.imgnum = 42;
    info.storesize = 123456789012;
    info.logname = "debug";
    info.roverlink = 3;
    info.vrson = 1;
    info.baseX = -2850000.125;
    info.baseY = 4650000.5;
    info.baseZ = 3290000.25;
    info.baseAntType = 17;
    info.baseAntHeight = 1.5f;
    info.baseAntPco1 = 0.125f;
    info.baseAntPco2 = -0.25f;
    info.baseAntPco3 = 0.0625f;
    info.uuid = "not written";
    info.baseValid = true;
    return info;
}

// The text is compared as one string, so key order, the tab indent and the tab after each colon
// count as much as the values. The quotes inside the alias must come out escaped, and storesize
// with all its digits rather than in exponent form.
TEST(ProjInfo, SerializeWritesTheEighteenKeysInFileOrderAsCJsonPrintsThem) {
    CProjInfo info = Sample();
    const std::optional<std::string> text = info.Serialize();
    ASSERT_TRUE(text);
    EXPECT_EQ(
        "{\n"
        "\t\"alias\":\t\"site \\\"A\\\"\",\n"
        "\t\"quality\":\t0.75,\n"
        "\t\"starttime\":\t1700000000,\n"
        "\t\"stoptime\":\t1700003600,\n"
        "\t\"lastopentime\":\t1700000100,\n"
        "\t\"imgnum\":\t42,\n"
        "\t\"storesize\":\t123456789012,\n"
        "\t\"logname\":\t\"debug\",\n"
        "\t\"roverlink\":\t3,\n"
        "\t\"vrson\":\t1,\n"
        "\t\"baseX\":\t-2850000.125,\n"
        "\t\"baseY\":\t4650000.5,\n"
        "\t\"baseZ\":\t3290000.25,\n"
        "\t\"baseAntType\":\t17,\n"
        "\t\"baseAntHeight\":\t1.5,\n"
        "\t\"baseAntPco1\":\t0.125,\n"
        "\t\"baseAntPco2\":\t-0.25,\n"
        "\t\"baseAntPco3\":\t0.0625\n"
        "}",
        *text);
    info.Free();
}

TEST(ProjInfo, ManagerInfoHoldsTheOneKey) {
    CProjManagerInfo info;
    info.uuid = "0f1e2d3c-4b5a-11ee-8c90-0242ac120002";
    EXPECT_EQ("{\n\t\"uuid\":\t\"0f1e2d3c-4b5a-11ee-8c90-0242ac120002\"\n}", info.Serialize().value_or("none"));
}

TEST(ProjInfo, RoundTripKeepsEveryStoredField) {
    CProjInfo written = Sample();
    CProjInfo read;
    ASSERT_TRUE(read.Parse(written.Serialize()->c_str()));
    EXPECT_EQ(written.alias, read.alias);
    EXPECT_EQ(written.logname, read.logname);
    EXPECT_EQ(written.quality, read.quality);
    EXPECT_EQ(written.starttime, read.starttime);
    EXPECT_EQ(written.stoptime, read.stoptime);
    EXPECT_EQ(written.lastopentime, read.lastopentime);
    EXPECT_EQ(written.imgnum, read.imgnum);
    EXPECT_EQ(written.storesize, read.storesize);
    EXPECT_EQ(written.roverlink, read.roverlink);
    EXPECT_EQ(written.vrson, read.vrson);
    EXPECT_EQ(written.baseX, read.baseX);
    EXPECT_EQ(written.baseY, read.baseY);
    EXPECT_EQ(written.baseZ, read.baseZ);
    EXPECT_EQ(written.baseAntType, read.baseAntType);
    EXPECT_EQ(written.baseAntHeight, read.baseAntHeight);
    EXPECT_EQ(written.baseAntPco1, read.baseAntPco1);
    EXPECT_EQ(written.baseAntPco2, read.baseAntPco2);
    EXPECT_EQ(written.baseAntPco3, read.baseAntPco3);
    EXPECT_TRUE(read.uuid.empty()) << "the id is the directory's, not the file's";
    EXPECT_FALSE(read.baseValid) << "the base's validity lives in memory only";
}

TEST(ProjInfo, CopiesCarryTheFieldsAndNoTree) {
    CProjInfo original = Sample();
    // Serializing first matters, because original then holds a tree when it is copied. If the
    // copies took over its pointer, Free on original would leave them pointing at released memory.
    ASSERT_TRUE(original.Serialize());
    CProjInfo copy = original;
    CProjInfo assigned;
    assigned = original;
    original.Free();
    EXPECT_EQ("site \"A\"", copy.alias);
    EXPECT_EQ(42u, assigned.imgnum);
    EXPECT_TRUE(copy.Serialize()) << "each copy builds a tree of its own";
}

// What each proj.inf text leaves in a record that held Sample() before.
struct ParseCase {
    const char* name;
    const char* text;
    // The result of Parse: true once the text is valid JSON, even if it is no object or has none
    // of the keys.
    bool parsed;
    int missingLogs;  // "cjson parse error: ..." lines for missing keys
    void (*check)(const CProjInfo& info);
};

// missingLogs counts down from 17: the file has eighteen keys, but a missing lastopentime is
// passed over silently. Each usable key takes one off, so OnlyAlias expects 16 and a text with two
// good keys 15. WrongTypesCountAsMissing names seven keys and still expects 17, because none has a
// usable type.
const ParseCase kParseCases[] = {
    {"OnlyAlias", R"({"alias": "renamed"})", true, 16,
     [](const CProjInfo& info) {
         EXPECT_EQ("renamed", info.alias);
         EXPECT_EQ(42u, info.imgnum);
         EXPECT_EQ(0.75, info.quality);
         EXPECT_EQ(1700000100, info.lastopentime);
     }},
    {"StoresizeRoundsUp", R"({"storesize": 100.2})", true, 16,
     [](const CProjInfo& info) { EXPECT_EQ(101u, info.storesize); }},
    {"NegativeStoresizeIsZero", R"({"storesize": -5, "imgnum": 7})", true, 15,
     [](const CProjInfo& info) {
         EXPECT_EQ(0u, info.storesize);
         EXPECT_EQ(7u, info.imgnum);
     }},
    {"HugeStoresizeStaysInRange", R"({"storesize": 1e300})", true, 16,
     [](const CProjInfo& info) { EXPECT_EQ(UINT64_MAX, info.storesize); }},
    {"RoverlinkKeepsItsLowBits", R"({"roverlink": 65537, "vrson": 65536})", true, 15,
     [](const CProjInfo& info) {
         // 65537 is 65536 + 1, so its low 16 bits are 1; those of 65536 are 0.
         EXPECT_EQ(1, info.roverlink);
         EXPECT_EQ(0, info.vrson);
     }},
    {"FloatFieldsRound", R"({"baseAntHeight": 2.1, "baseAntPco3": -0.5})", true, 15,
     [](const CProjInfo& info) {
         // 2.1 has no exact binary form, so the double read from the text must round to the same
         // float as the literal 2.1f.
         EXPECT_EQ(2.1f, info.baseAntHeight);
         EXPECT_EQ(-0.5f, info.baseAntPco3);
     }},
    {"WrongTypesCountAsMissing",
     R"({"alias": 5, "quality": "high", "imgnum": "3", "logname": null, "baseX": [1], "stoptime": {}, "lastopentime": true})",
     true, 17,
     [](const CProjInfo& info) {
         EXPECT_EQ("site \"A\"", info.alias);
         EXPECT_EQ(0.75, info.quality);
         EXPECT_EQ(42u, info.imgnum);
         EXPECT_EQ("debug", info.logname);
         EXPECT_EQ(-2850000.125, info.baseX);
         EXPECT_EQ(1700003600, info.stoptime);
         EXPECT_EQ(1700000100, info.lastopentime);
     }},
    {"JsonThatIsNoObject", "[1, 2]", true, 17, [](const CProjInfo& info) { EXPECT_EQ("site \"A\"", info.alias); }},
    {"NotJson", "alias=renamed", false, 0, [](const CProjInfo& info) { EXPECT_EQ("site \"A\"", info.alias); }},
    {"Empty", "", false, 0, [](const CProjInfo& info) { EXPECT_EQ(42u, info.imgnum); }},
};

// GoogleTest finds this by argument-dependent lookup. Without it a failing case would be shown as
// the raw bytes of the struct, pointers included.
void PrintTo(const ParseCase& c, std::ostream* out) { *out << c.name; }

class ProjInfoParse : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ProjInfoParse, TakesWhatFitsAndLogsTheRest) {
    const ParseCase& c = GetParam();
    CProjInfo info = Sample();
    OutputCapture capture(STDOUT_FILENO);
    EXPECT_EQ(c.parsed, info.Parse(c.text));
    const std::string log = capture.Take();
    // The colon and space limit the count to the missing-key lines. The message for text that is
    // not JSON lacks them after "error", so the table expects 0 there while the shorter search
    // below finds 1.
    EXPECT_EQ(c.missingLogs, static_cast<int>(CountOf(log, "cjson parse error: "))) << log;
    if (!c.parsed) {
        EXPECT_EQ(1u, CountOf(log, "cjson parse error")) << log;
    }
    c.check(info);
    // This holds for the failed parses too: the two fields that the file does not store keep their
    // values.
    EXPECT_EQ("not written", info.uuid);
    EXPECT_TRUE(info.baseValid);
}

// GoogleTest accepts only letters, digits and underscores in these names, and they must be unique,
// so a new case needs a name of that kind.
INSTANTIATE_TEST_SUITE_P(Texts, ProjInfoParse, ::testing::ValuesIn(kParseCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ProjInfo, MissingKeysAreLoggedWithTheirOwnTexts) {
    CProjInfo info;
    OutputCapture capture(STDOUT_FILENO);
    ASSERT_TRUE(info.Parse("{}"));
    const std::string log = capture.Take();
    for (const char* line : {"cjson parse error: no alias item", "cjson parse error: no storesize item",
                             "cjson parse error: on baseX item", "cjson parse error: on baseAntPco3 item"}) {
        EXPECT_EQ(1u, CountOf(log, line)) << line;
    }
    EXPECT_EQ(0u, CountOf(log, "lastopentime"));
    // Serialize writes starttime before stoptime, whereas Parse looks for stoptime first.
    EXPECT_LT(log.find("no stoptime item"), log.find("no starttime item")) << "keys are read in their own order";
}

// An empty string is still a string and replaces the old id. A missing or numeric id keeps
// "before" and is logged, yet Parse succeeds; text that is not JSON fails without the missing-key
// message.
TEST(ProjManagerInfo, ParseTakesOnlyAStringId) {
    const struct {
        const char* text;
        bool parsed;
        const char* uuid;
        bool logged;
    } cases[] = {
        {R"({"uuid": "0f1e2d3c-4b5a-11ee-8c90-0242ac120002"})", true, "0f1e2d3c-4b5a-11ee-8c90-0242ac120002", false},
        {R"({"uuid": ""})", true, "", false},
        {R"({})", true, "before", true},
        {R"({"uuid": 7})", true, "before", true},
        {"not json", false, "before", false},
    };
    for (const auto& c : cases) {
        CProjManagerInfo info;
        info.uuid = "before";
        OutputCapture capture(STDOUT_FILENO);
        EXPECT_EQ(c.parsed, info.Parse(c.text)) << c.text;
        EXPECT_EQ(c.uuid, info.uuid) << c.text;
        EXPECT_EQ(c.logged, capture.Take().find("cjson parse error: no uuid item") != std::string::npos) << c.text;
    }
}

}  // namespace
