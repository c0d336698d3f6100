// The RIL library stand-in scripted and journalled through its environment,
// as a program test drives it.

#include "cellril/ril_standin.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <array>
#include <string>
#include <vector>

#include "testkit/output_capture.h"
#include "testkit/temp_dir.h"

namespace {

using Call = ril_standin::Call;

std::string SendAt(const std::string& command, int& result) {
    std::array<char, 1024> reply{};
    result = QLRIL_SendAT(command.c_str(), reply.data(), static_cast<int>(reply.size()));
    return reply.data();
}

TEST(RilStandin, AnswersFromTheRepliesFileAndJournalsEveryCall) {
    const testkit::TempDir dir;
    const auto journal = dir / "journal";
    const auto replies = dir / "replies";
    // Texts with every escaped character survive both files.
    const std::string awkward = "AT+X=\"a\\tb\"\t\\n";
    ril_standin::WriteAtReplies(replies, {{"AT+QCFG=\"Hotswap\",1,1", -3, ""},
                                          {awkward, 0, "\r\n+X: 1\t2 \\ 3\r\n\r\nOK\r\n"},
                                          {"AT+CFUN?", 0, "\r\n+CFUN: 0\r\n\r\nOK\r\n"}});
    testkit::WriteFile(replies, testkit::ReadFile(replies) + "AT+Y\tnot a number\tOK\nAT+Z\t0\tcut \\");
    setenv(ril_standin::kJournalVariable, journal.c_str(), 1);
    setenv(ril_standin::kAtRepliesVariable, replies.c_str(), 1);

    // Must start before the first SendAt, which loads the replies file and prints the reports.
    testkit::OutputCapture errors(STDERR_FILENO);
    int result = 0;
    EXPECT_EQ("", SendAt("AT+QCFG=\"Hotswap\",1,1\r\n", result));
    EXPECT_EQ(-3, result);
    EXPECT_EQ("\r\n+X: 1\t2 \\ 3\r\n\r\nOK\r\n", SendAt(awkward + "\r\n", result));
    EXPECT_EQ(0, result);
    // The file's answer has replaced the built-in "+CFUN: 1".
    EXPECT_EQ("\r\n+CFUN: 0\r\n\r\nOK\r\n", SendAt("AT+CFUN?\r\n", result));
    // The two bad lines are reported and answer as unscripted commands.
    EXPECT_EQ("\r\nERROR\r\n", SendAt("AT+Y\r\n", result));
    EXPECT_EQ("\r\nERROR\r\n", SendAt("AT+Z\r\n", result));
    const std::string reported = errors.Take();
    EXPECT_NE(std::string::npos, reported.find(replies.string() + ":4 is not an AT answer")) << reported;
    EXPECT_NE(std::string::npos, reported.find(replies.string() + ":5 is not an AT answer")) << reported;

    QLRIL_HANDLE handle = 0;
    ASSERT_EQ(0, QLRIL_Init(&handle));
    QLRIL_SetDNSByInterface("rmnet_data0", nullptr);
    const std::vector<Call> expected{{"QLRIL_SendAT", "AT+QCFG=\"Hotswap\",1,1"},
                                     {"QLRIL_SendAT", awkward},
                                     {"QLRIL_SendAT", "AT+CFUN?"},
                                     {"QLRIL_SendAT", "AT+Y"},
                                     {"QLRIL_SendAT", "AT+Z"},
                                     {"QLRIL_Init"},
                                     {"QLRIL_SetDNSByInterface", "rmnet_data0", "(null)"}};
    // The list in memory and the one parsed from the file must agree, which also proves that the
    // tab, quotes and backslashes in `awkward` survive escaping.
    EXPECT_EQ(expected, ril_standin::Calls());
    EXPECT_EQ(expected, ril_standin::ReadJournal(journal));
}

}  // namespace
