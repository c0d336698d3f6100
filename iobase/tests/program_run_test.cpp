#include "iobase/program_run.h"

#include <gtest/gtest.h>

#include <string>

#include "testkit/temp_dir.h"

namespace {

TEST(ProgramRunTest, EveryElementIsOneArgumentAndNoShellReadsIt) {
    testkit::TempDir dir;
    const std::string odd = (dir / "a b;touch injected").string();
    std::string output;
    EXPECT_EQ(0, rx::RunProgram({"printf", "[%s]", odd, "$HOME", "*"}, &output));
    EXPECT_EQ("[" + odd + "][$HOME][*]", output);
    EXPECT_FALSE(std::filesystem::exists(dir / "injected"));
}

TEST(ProgramRunTest, TheExitStatusComesBackAndAMissingProgramGivesMinusOne) {
    EXPECT_EQ(3, rx::RunProgram({"sh", "-c", "exit 3"}));
    EXPECT_EQ(-1, rx::RunProgram({"sh", "-c", "kill -TERM $$"}));
    EXPECT_EQ(-1, rx::RunProgram({"no-such-program-here"}));
    EXPECT_EQ(-1, rx::RunProgram({}));
}

}  // namespace
