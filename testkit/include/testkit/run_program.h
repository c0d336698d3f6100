#pragma once

#include <string>
#include <vector>

namespace testkit {

// Runs a program found on PATH with the argument vector (args[0] is its
// name), its output thrown away, and waits for its end. Returns its wait
// status, or -1 when it could not be started.
int RunQuietly(const std::vector<std::string>& args);

}  // namespace testkit
