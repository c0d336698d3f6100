#pragma once

#include <sys/types.h>

#include <vector>

namespace testkit {

// Helpers for tests of programs that start programs of their own, or turn
// into daemons: the test process adopts every orphaned descendant, finds
// them through /proc and stops them by pid.

// Makes this process the reaper of its orphaned descendants, so a daemon
// that a test started (and whatever it starts) stays below the test.
void BecomeChildSubreaper();

// The processes whose parent is `parent`, in no particular order.
std::vector<pid_t> ChildrenOf(pid_t parent);

// The state letter of a process as /proc shows it ('S' sleeping, 'Z' zombie
// ...), or 0 when there is no such process.
char ProcessState(pid_t pid);

// Kills every descendant of this process (SIGKILL, each by its pid) and
// reaps them, until none is left or five seconds have passed; false then.
bool KillDescendants();

}  // namespace testkit
