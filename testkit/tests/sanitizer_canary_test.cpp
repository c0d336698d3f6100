// The sanitizer runs' canaries (scripts/lib/ctest-run.sh runs them through
// ctest before the suite): a process started through the sandbox launcher,
// inside its namespaces as rxcore and its peers are, makes a deliberate
// sanitizer report (sanitizer_canary), while its test runs or once its test
// has ended. Each test passes whatever that process does, so only the report
// collector every rx_add_gtest program links can fail the first, and only
// the run's sweep of the report directory can catch the second.
//
// They make their report only when the self-check asks for it
// (RX_SANITIZER_CANARY); in the suite's own run they pass doing nothing.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "testkit/run_program.h"
#include "testkit/sandbox_root.h"
#include "testkit/sandbox_run.h"
#include "testkit/temp_dir.h"

namespace {

// Runs the program under the launcher in fresh namespaces (without the
// sandbox network: the namespaces are what counts) and prints what the
// two said, for a self-check that fails.
void RunInSandbox(const std::vector<std::string>& program) {
    if (std::getenv("RX_SANITIZER_CANARY") == nullptr) {
        return;
    }
    const testkit::SysRoot root;
    testkit::BuildSandboxRoot(root.path());
    const testkit::TempDir said;
    const int status =
        testkit::RunProgram(testkit::SandboxCommand(RXSANDBOX_PATH, root.path(), program, false), said / "said.txt");
    std::cout << "the launcher ended with status " << status << ":\n" << testkit::ReadFile(said / "said.txt");
}

TEST(SanitizerCanary, ReportsWhileItsTestRuns) { RunInSandbox({SANITIZER_CANARY_PATH}); }

// setsid --fork leaves the canary running on its own once the launcher has
// ended, as a daemon rxcore started would.
TEST(SanitizerCanary, ReportsAfterItsTestEnded) {
    RunInSandbox({"setsid", "--fork", SANITIZER_CANARY_PATH, "--after", std::to_string(getpid())});
}

}  // namespace
