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
        {0, ""}, {7, "abcdefg"}, {8, "abcdefgh"}, {9, "abcdefgh... (9 in all)"}, {70000, "abcdefgh... (70000 in all)"},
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
            EXPECT_TRUE(logged.ends_with("] " + steps[i].toldBefore + "\n")) << "step " << i << ": " << logged;
        }
    }
}

// A burst of three lines, two more each second, one a second while
// flooded: steps in time order, each asking for a number of lines at once.
// Once a line was left out the budget refills at the trickle for as long
// as more than two lines a second are asked for; a second with no more
// than that ends the flood.
TEST(LineBudget, AFloodGetsItsTrickleUntilItEases) {
    struct Step {
        std::chrono::milliseconds at;
        int asked;
        int admitted;
    };
    const std::vector<Step> steps = {
        {0ms, 4, 3},                      // the burst, then the flood begins
        {1000ms, 5, 1},                   // a second at the trickle
        {2000ms, 5, 1},                   // five asked in the last second: still flooded
        {3000ms, 2, 1},                   // the last second asked five: a line gained back
        {4000ms, 2, 2},                   // two in the last second: over, two lines a second again
        {5000ms, 2, 2}, {10000ms, 4, 3},  // refilled to its burst
    };
    CLineBudget budget("Test", {100, 3, 2, 1});
    const CLineBudget::Clock::time_point start = CLineBudget::Clock::now();
    OutputCapture out(STDOUT_FILENO);
    for (size_t i = 0; i < steps.size(); ++i) {
        int admitted = 0;
        for (int n = 0; n < steps[i].asked; ++n) {
            admitted += budget.Admit(start + steps[i].at) ? 1 : 0;
        }
        EXPECT_EQ(steps[i].admitted, admitted) << "step " << i;
    }
}

// A line charged to a decision already made takes its share, below nothing
// if need be: the next decision waits until it is paid back. One left out
// by a decision is counted.
TEST(LineBudget, ChargedLinesAreRepaidAndLeftOutLinesCounted) {
    CLineBudget budget("Test", {100, 1, 1});
    const CLineBudget::Clock::time_point start = CLineBudget::Clock::now();
    OutputCapture out(STDOUT_FILENO);
    EXPECT_TRUE(budget.Admit(start));
    budget.Charge(start);
    EXPECT_FALSE(budget.Admit(start + 1500ms)) << "one and a half lines gained back, two owed";
    EXPECT_TRUE(budget.Admit(start + 2000ms));  // told: the one left out above
    budget.LeaveOut();
    budget.TellLeftOut();  // told: the one left out by a decision
    EXPECT_EQ(2U, testkit::CountOf(out.Take(), "] Test: 1 lines left out\n"));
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
