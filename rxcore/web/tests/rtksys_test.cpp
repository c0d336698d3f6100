/*
 * Calls the functions that turn a numeric code into display text, one table row per call, and
 * expects "N/A" for codes that have none. Many rows sit at the end of a range, such as 18 and 19
 * for the language.
 */
#include "web/rtksys.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(RtkSys, CodesGiveTheirTextsAndOthersNA) {
    struct Row {
        const char* function;
        const char* (*text)(int);
        int code;
        const char* expected;
    };
    // Codes without a text also lie below valid ones: RinexFmtStr knows 8 but not 3, DataConnStr
    // 10 but not 0. An upper bound check alone would not pass.
    const Row rows[] = {
        {"DevModelStr", DevModelStr, 1, "Adanced"},   {"DevModelStr", DevModelStr, -1, "N/A"},
        {"WorkModeStr", WorkModeStr, 3, "Single"},    {"WorkModeStr", WorkModeStr, 4, "N/A"},
        {"RtkFmtStr", RtkFmtStr, 6, "RTD"},           {"RtkFmtStr", RtkFmtStr, 7, "N/A"},
        {"RinexFmtStr", RinexFmtStr, 8, "RINEX3.04"}, {"RinexFmtStr", RinexFmtStr, 3, "N/A"},
        {"SRecdModeStr", SRecdModeStr, 2, "Manual"},  {"AnthTypeStr", AnthTypeStr, 2, "Pole"},
        {"AnthTypeStr", AnthTypeStr, 3, "N/A"},       {"RadioProtStr", RadioProtStr, 12, "16FSKFEC"},
        {"RadioProtStr", RadioProtStr, 13, "N/A"},    {"RadioProtStr", RadioProtStr, 14, "N/A"},
        {"RadioPwrStr", RadioPwrStr, 3, "Max"},       {"RadioPwrStr", RadioPwrStr, 4, "N/A"},
        {"DataConnStr", DataConnStr, 0, "N/A"},       {"DataConnStr", DataConnStr, 10, "BT/UDP"},
        {"DataConnStr", DataConnStr, 11, "N/A"},      {"LanguageStr", LanguageStr, 0, "EN"},
        {"LanguageStr", LanguageStr, 18, "MN"},       {"LanguageStr", LanguageStr, 19, "N/A"},
    };
    for (const Row& row : rows) {
        // The std::string makes this compare characters; two char pointers would compare
        // addresses.
        EXPECT_EQ(std::string(row.expected), row.text(row.code)) << row.function << "(" << row.code << ")";
    }
}

}  // namespace
