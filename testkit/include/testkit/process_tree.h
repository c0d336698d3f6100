#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace testkit {

// Helpers for tests of programs that start programs of their own, or turn
// into daemons: the test process adopts every orphaned descendant, finds
// them through /proc and stops them by pid.

// Makes this process the reaper of its orphaned descendants, so a daemon
// that a test started (and whatever it starts) stays below the test.
void BecomeChildSubreaper();

// What a file under /proc of a process or a thread holds, read whole;
// nothing once the process or thread has gone, whenever it went: before the
// open (ENOENT), between the open and the read (ESRCH), or so that the read
// failed or came back empty (the files of one still there are never
// empty). A test reads /proc of processes and threads that may end at any
// moment, and their end is no failure of the test.
std::optional<std::string> ReadProcFile(const std::filesystem::path& file);
// As ReadProcFile, of such a file opened earlier (what it belongs to may
// have gone since); the descriptor stays open.
std::optional<std::string> ReadProcFile(int fd);

// The fields of a process's or a thread's stat file ("/proc/<pid>/stat",
// "/proc/<pid>/task/<tid>/stat") after its name, which may hold blanks and
// parentheses: the state first, the parent next, as proc(5) numbers them
// from 3 on; nothing once it has gone.
std::optional<std::vector<std::string>> StatFields(const std::filesystem::path& stat);

// The name of the process or thread whose /proc directory this is
// ("/proc/<pid>", "/proc/<pid>/task/<tid>"), its "comm" without the line
// end; nothing once it has gone.
std::optional<std::string> TaskName(const std::filesystem::path& task);

// The parent of a process, or 0 when there is no such process.
pid_t ParentOf(pid_t pid);

// The processes whose parent is `parent`, in no particular order.
std::vector<pid_t> ChildrenOf(pid_t parent);

// The state letter of a process as /proc shows it ('S' sleeping, 'Z' zombie
// ...), or 0 when there is no such process.
char ProcessState(pid_t pid);

// Kills every descendant of this process (SIGKILL, each by its pid) and
// reaps them, until none is left or five seconds have passed; false then.
bool KillDescendants();

}  // namespace testkit
