#pragma once

// Call-stack dumps for finding a fault by hand: the program calls none of
// them; a developer drops one into the code under suspicion, or installs
// dump_backtrace as the handler of a fatal signal. Frames are symbolised as
// far as the dynamic symbol table allows (link with -rdynamic for names).
namespace rxentry {

// The most frames a dump shows, the innermost first.
inline constexpr int kStackTraceFrames = 16;

// The calling thread's frames on standard output, one a line.
void print_stacktrace1();
// The same frames logged at error level, one log line each.
void print_stacktrace();
// Logs "dump_backtrace on signal:%d" at error level, restores the signal's
// default action (so a second one ends the process as it would have) and
// prints the frames as print_stacktrace1 does. The log call is not
// async-signal-safe (it may allocate and lock): a debugging aid for fatal
// signals, not a handler for signals the program expects to survive.
void dump_backtrace(int signal);

}  // namespace rxentry
