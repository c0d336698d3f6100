#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <string_view>

namespace testkit {

// The machine refuses what a sandbox test needs (user or network
// namespaces, a mount, a TAP interface): the test is skipped, or fails
// where every sandbox test must run (RX_REQUIRE_SANDBOX set and not "0", as
// CI sets it), since a run that did not run them proves nothing about them.
// Called from the test or its fixture's SetUp, which then returns.
inline void SandboxRefused(const std::string& why) {
    const char* set = std::getenv("RX_REQUIRE_SANDBOX");
    const std::string_view required = set != nullptr ? set : "";
    if (!required.empty() && required != "0") {
        GTEST_FAIL() << why << " (RX_REQUIRE_SANDBOX: the sandbox tests must run here)";
    }
    GTEST_SKIP() << why;
}

}  // namespace testkit
