// The suite's entry. Outside, each run (one scenario, as ctest starts it)
// takes the host's state, runs itself again inside fresh namespaces and
// fails when the host changed; when the namespaces are refused the
// scenarios run here and skip, naming the refusal. Listing the tests needs
// no namespaces.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <iostream>
#include <vector>

#include "host_guard.h"
#include "sandbox_namespaces.h"

namespace {

// Each scenario ends within this, or is killed with its namespaces.
constexpr std::chrono::seconds kScenarioLimit{150};

int RunTests(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}

bool Listing(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (std::string_view(argv[i]) == "--gtest_list_tests") {
            return true;
        }
    }
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    if (std::getenv(e2e::kInsideVariable) != nullptr || Listing(argc, argv)) {
        return RunTests(argc, argv);
    }
    const e2e::HostState before = e2e::HostState::Take();
    const e2e::NamespaceRun run = e2e::RunInFreshNamespaces(argv, kScenarioLimit);
    if (!run.refusal.empty()) {
        setenv(e2e::kRefusedVariable, run.refusal.c_str(), 1);
        return RunTests(argc, argv);
    }
    int status = run.status;
    if (run.timedOut) {
        std::cerr << "e2e: the scenario ran longer than " << kScenarioLimit.count() << " s and was killed\n";
        status = 1;
    }
    const std::vector<std::string> changed = e2e::Differences(before, e2e::HostState::Take());
    for (const std::string& line : changed) {
        std::cerr << "e2e: host guard: " << line << "\n";
    }
    return changed.empty() ? status : 1;
}
