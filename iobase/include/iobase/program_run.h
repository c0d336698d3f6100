#pragma once

#include <string>
#include <vector>

namespace rx {

// Runs a program found on PATH (or by path) with its argument vector (argv[0]
// is the program name), without a shell: every element reaches the program
// as one argument, blanks and shell characters included. Waits for it, so
// the child is always reaped. With output not null, what the program writes
// to its standard output is collected there. Returns its exit status, or -1
// when it could not be started or did not exit normally.
int RunProgram(const std::vector<std::string>& argv, std::string* output = nullptr);

}  // namespace rx
