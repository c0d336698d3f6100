#pragma once

#include <chrono>
#include <string>

// Each scenario of the suite runs as pid 1 of fresh user, mount, network
// and pid namespaces with a /proc of its own: the driver, rxcore, its
// launcher and the peers share them, signals stay inside, and whatever is
// left running ends with the namespace.
namespace e2e {

// In the environment of the program inside the namespaces.
inline constexpr char kInsideVariable[] = "RX_E2E_INSIDE";
// In the environment when the namespaces were refused: the refused call
// and its errno, for the scenarios to skip with.
inline constexpr char kRefusedVariable[] = "RX_E2E_REFUSED";

struct NamespaceRun {
    // The refused call and its errno; empty when the program ran.
    std::string refusal;
    int status = 0;
    bool timedOut = false;
};

// Runs this program again with `argv` inside the namespaces, the user
// mapped to root there. After `limit` the process it started is killed,
// and the namespace with it.
NamespaceRun RunInFreshNamespaces(char** argv, std::chrono::seconds limit);

}  // namespace e2e
