#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace testkit {

// Runs a program found on PATH (or by path) with the arguments argv[1..]
// and waits for it; its standard output and error go to `output`. The exit
// status, 128 + the signal when a signal ended it, or -1 when it could not
// be started.
int RunProgram(const std::vector<std::string>& argv, const std::filesystem::path& output = "/dev/null");

}  // namespace testkit
