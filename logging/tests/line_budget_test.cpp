#include "logging/line_budget.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "testkit/output_capture.h"

using namespace std::chrono_literals;
using testkit::OutputCapture;

namespace {

TEST(LineBudget, ClipsALongTextAndTellsItsLength) {
    struct Case {
        size_t length;
        std::string shown;
    };
    const std::vector<Case> cases = {
        {0, ""},
        {7, "abcdefg"},
        {8, "abcdefgh"},
        {9, "abcdefgh... (9 in all)"},
        {70000, "abcdefgh... (70000 in all)"},
    };
    const CLineBudget budget("Test", {8, 1, 1});
    for (const Case& c : cases) {
        std::string text;
        for (size_t i = 0; i < c.length; ++i) {
            text += static_cast<char>('a' + i % 26);
        }
        EXPECT_EQ(c.shown, budget.Clip(text)) << c.length;
    }
}

// A burst of three lines, two more each second: steps in time order, each
// asking for one line. The count is told with a line that passes, a second
// after the budget was made or the count last told at the earliest.
TEST(LineBudget, LeavesOutLinesBeyondTheBudgetThenTellsHowManyOnceItRefilled) {
    struct Step {
        std::chrono::milliseconds at;
        bool admitted;
        std::string toldBefore;  // the line logged before the admitted one
    };
    const std::vector<Step> steps = {
        {0ms, true, ""},
        {0ms, true, ""},
        {0ms, true, ""},
        {0ms, false, ""},  // the burst is spent
        {100ms, false, ""},
        {400ms, false, ""},  // 0.8 of a line gained back
        {500ms, true, ""},   // within a second of the start: the count waits
        {500ms, false, ""},
        {1000ms, true, "Test: 4 lines left out"},
        {1100ms, false, ""},
        {1600ms, true, ""},  // within a second of the last count
        // Idle for long, the budget holds no more than its burst.
        {60s, true, "Test: 1 lines left out"},
        {60s, true, ""},
        {60s, true, ""},
        {60s, false, ""},
    };
    CLineBudget budget("Test", {100, 3, 2});
    const CLineBudget::Clock::time_point start = CLineBudget::Clock::now();
    for (size_t i = 0; i < steps.size(); ++i) {
        OutputCapture out(STDOUT_FILENO);
        EXPECT_EQ(steps[i].admitted, budget.Admit(start + steps[i].at)) << "step " << i;
        const std::string logged = out.Take();
        if (steps[i].toldBefore.empty()) {
            EXPECT_EQ("", logged) << "step " << i;
        } else {
            EXPECT_EQ(1U, testkit::CountOf(logged, "\n")) << logged;
            EXPECT_NE(std::string::npos, logged.find("[W] [line_budget.cpp:"));
            EXPECT_TRUE(logged.ends_with("] " + steps[i].toldBefore + "\n"))
                << "step " << i << ": " << logged;
        }
    }
}

// What was left out since the last count is told when the family ends,
// under the name its owner gave it since.
TEST(LineBudget, TellsWhatWasLeftOutAtTheEnd) {
    CLineBudget budget("Test", {100, 1, 1});
    const CLineBudget::Clock::time_point start = CLineBudget::Clock::now();
    EXPECT_TRUE(budget.Admit(start));
    EXPECT_FALSE(budget.Admit(start));
    EXPECT_FALSE(budget.Admit(start));
    budget.SetFamily("Renamed");
    OutputCapture out(STDOUT_FILENO);
    budget.TellLeftOut();
    budget.TellLeftOut();
    const std::string logged = out.Take();
    EXPECT_EQ(1U, testkit::CountOf(logged, "\n")) << logged;
    EXPECT_TRUE(logged.ends_with("] Renamed: 2 lines left out\n")) << logged;
}

TEST(LineBudget, PassGivesTheClippedTextWhileTheBudgetLasts) {
    CLineBudget budget("Test", {4, 1, 1});
    const CLineBudget::Clock::time_point start = CLineBudget::Clock::now();
    EXPECT_EQ("abcd... (6 in all)", budget.Pass("abcdef", start).value_or("(left out)"));
    EXPECT_FALSE(budget.Pass("abcdef", start));
}

}  // namespace
