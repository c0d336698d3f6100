#pragma once

#include <sys/types.h>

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

// What StartDetached learned of the start.
struct DetachedStart {
    pid_t pid = -1;     // the program's process; -1 when no process could be made
    int execError = 0;  // errno of the failed exec (that process then ended with status 127), else 0
};

// Starts a program by path (argv[0]; no PATH search, no shell) in a session
// of its own and leaves it running, without making it this process's child:
// a middle process forks it and ends at once, and is reaped here. So nothing
// is left to reap later and the process-wide handling of SIGCHLD stays as
// it is (a later system() or waitpid still gets its child's status). Returns
// once the program runs or its start failed; an exec that fails ends the
// forked process with _exit(127).
DetachedStart StartDetached(const std::vector<std::string>& argv);

}  // namespace rx
