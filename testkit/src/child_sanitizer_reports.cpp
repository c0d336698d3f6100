// Linked into every test program: each process a test program starts
// writes its sanitizer reports into a directory of that program's own run,
// and the program fails once its tests are done when any report is there,
// the report's text in its output. So a report of rxcore, the launcher, a
// peer or a tool fails the test that started it even when the process's
// own standard error goes to a file nobody reads.
//
// The directory goes under RX_SANITIZER_REPORT_DIR, which the scripts that
// run the suite set (they also look there for reports written after a
// program ended); without it, children report on their standard error as
// before. The program's own reports still go to its standard error: its
// sanitizer read its options before this runs.

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "testkit/sanitizer_report.h"
#include "testkit/temp_dir.h"

namespace {

constexpr const char* kReportRootVariable = "RX_SANITIZER_REPORT_DIR";
constexpr const char* kOptionVariables[] = {"ASAN_OPTIONS", "UBSAN_OPTIONS", "TSAN_OPTIONS"};

// The tests the program runs (ctest runs one per program run), or the
// program's name when it runs them all; usable as a file name.
std::string RunName() {
    std::string name = GTEST_FLAG_GET(filter);
    if (name.empty() || name == "*") {
        name = program_invocation_short_name;
    }
    std::ranges::replace_if(
        name, [](char c) { return c == '/' || c == '*' || c == ':' || c == '?'; }, '_');
    return name;
}

class ChildSanitizerReports : public testing::Environment {
public:
    void SetUp() override {
        const char* root = std::getenv(kReportRootVariable);
        if (root == nullptr) {
            return;
        }
        std::string directory = std::string(root) + "/" + RunName() + ".XXXXXX";
        if (mkdtemp(directory.data()) == nullptr) {
            // Not fatal: gtest would skip the tests, and ctest count that a pass.
            const int error = errno;
            ADD_FAILURE() << "no report directory " << directory << ": " << std::strerror(error);
            return;
        }
        directory_ = directory;
        // Each process writes report.<its name>.<its pid> there, at its first report.
        const std::string logTo = ":log_path=" + (directory_ / "report").string() + ":log_exe_name=1";
        for (const char* variable : kOptionVariables) {
            const char* options = std::getenv(variable);
            setenv(variable, (std::string(options != nullptr ? options : "") + logTo).c_str(), 1);
        }
    }

    // The directory stays: a process that outlives the program still
    // writes there, and the scripts find it.
    void TearDown() override {
        if (directory_.empty()) {
            return;
        }
        std::vector<std::filesystem::path> reports;
        for (const auto& entry : std::filesystem::directory_iterator(directory_)) {
            reports.push_back(entry.path());
        }
        std::ranges::sort(reports);
        for (const auto& report : reports) {
            const std::string text = testkit::ReadFile(report);
            if (testkit::HoldsSanitizerReport(text)) {
                ADD_FAILURE() << "a process this test started wrote a sanitizer report, " << report.filename() << ":\n"
                              << text;
            }
        }
    }

private:
    std::filesystem::path directory_;
};

[[maybe_unused]] testing::Environment* const kRegistered = testing::AddGlobalTestEnvironment(new ChildSanitizerReports);

}  // namespace
