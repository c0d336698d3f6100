#pragma once

#include <string>
#include <vector>

namespace iobase_detail {

// Runs a program found on PATH with its argument vector (argv[0] is the
// program name), without a shell, and waits for it. With output not null,
// what the program writes to its standard output is collected there.
// Returns its exit status, or -1 when it could not be started or did not
// exit normally.
int RunProgram(const std::vector<std::string>& argv, std::string* output = nullptr);

}  // namespace iobase_detail
