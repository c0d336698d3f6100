#pragma once

// The pieces of the program entry of rxcore: the single-instance pid file,
// the command line, the stack limit and the power action after the stop.
namespace rxentry {

// The pid file of the running instance: its pid in decimal and a line feed.
inline constexpr char kPidFile[] = "/var/run/rxcore.pid";
// The stack size limit the program wants at least.
inline constexpr unsigned long kStackLimitBytes = 32UL * 1024 * 1024;

// True when the pid file names another live process (logged as "Instance
// already exists, exit..."); a missing, empty or stale file is no instance.
bool OtherInstanceRuns();

// Takes the pid file over under an exclusive lock and writes the own pid:
// the open file, kept for the life of the program, or -1 when the file
// cannot be opened or names another live process (logged as "Unable to lock
// instance, exit..."). Anything else left at the path (a link, a FIFO, a
// second name of another file) is replaced by a new file, never written
// through; a file that is no longer at the path once locked (replaced by
// another start, removed by an instance that stopped) is given up for the
// one there now.
int LockInstance();

// The daemon flag: exactly one argument that begins with "-d".
bool DaemonFlag(int argc, const char* const* argv);

// Raises a soft stack limit below 32 MiB to 32 MiB, keeping the hard limit.
void RaiseStackLimit();

// Run status 1 or 2: stops the watchdog and the web application
// (killall sysguard webpanel), then powers off (1) or reboots (2), each an
// argument vector run from PATH and waited for. Any other status: nothing.
void RunPowerAction(int runStatus);

}  // namespace rxentry
