#pragma once

#include <sys/types.h>

#include <string>

namespace aht {

// Pid files as the receiver's programs keep them: the owner writes its
// process id as "%ld\n" under an exclusive flock; readers take a shared
// flock, so they never see the file half rewritten.

// The decimal number at the start of the file, as strtol reads it (at most
// 128 bytes are read); 0 when the file cannot be opened or read, is empty or does not
// start with a number.
pid_t ReadPidFile(const std::string& path);

// True while a process with this id exists (its process group can be read).
// A zombie that its parent has not reaped still counts.
bool ProcessExists(pid_t pid);

}  // namespace aht
