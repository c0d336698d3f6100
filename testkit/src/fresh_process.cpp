/*
 * Lets a test rerun itself alone in a new process when others have started in this one. It returns
 * true once that run is done, so the caller can skip its own body, and false when the test may go
 * on here.
 */
#include "testkit/fresh_process.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "testkit/run_program.h"
#include "testkit/temp_dir.h"

namespace testkit {

namespace {

bool AnotherTestStarted(const testing::UnitTest& unit) {
    const testing::TestInfo* current = unit.current_test_info();
    for (int suite = 0; suite < unit.total_test_suite_count(); ++suite) {
        const testing::TestSuite& tests = *unit.GetTestSuite(suite);
        for (int test = 0; test < tests.total_test_count(); ++test) {
            const testing::TestInfo* info = tests.GetTestInfo(test);
            // gtest leaves the start timestamp at 0 until a test starts; the current test is left
            // out, as its own is already set.
            if (info != current && info->result()->start_timestamp() != 0) {
                return true;
            }
        }
    }
    return false;
}

}  // namespace

bool RanInFreshProcess() {
    const testing::UnitTest& unit = *testing::UnitTest::GetInstance();
    if (!AnotherTestStarted(unit)) {
        return false;
    }
    const testing::TestInfo& test = *unit.current_test_info();
    const std::string name = std::string(test.test_suite_name()) + "." + test.name();
    const TempDir dir;
    // The link is resolved here, since /proc/self/exe names whichever program looks it up.
    const int status = RunProgram({std::filesystem::read_symlink("/proc/self/exe").string(), "--gtest_filter=" + name},
                                  dir / "run.txt");
    EXPECT_EQ(0, status) << name << " alone in a fresh process:\n" << ReadFile(dir / "run.txt");
    return true;
}

}  // namespace testkit
