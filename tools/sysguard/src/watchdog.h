#pragma once

// The process watchdog's steps: it keeps the main program and the web
// application running by checking each one's pid file and starting the
// program again when the file names no live process.

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace sysguard {

// One program the watchdog keeps running. Paths are system paths.
struct WatchedProgram {
    const char* owner;      // the pid file's owner, in the "not alive" line
    const char* startName;  // in the "start fork" line
    const char* pidFile;
    const char* executable;   // nothing is started unless it may be executed
    const char* startScript;  // run through "sh -c" when set; else the executable with "-d"
};

inline constexpr WatchedProgram kMainProgram{"rxcore", "rxcore", "/var/run/rxcore.pid", "/data/misc/korvan/rxcore",
                                             "/data/misc/korvan/start_rxcore.sh"};
inline constexpr WatchedProgram kWebApplication{"webhostd", "webpanel", "/var/run/webhostd.pid",
                                                "/data/misc/korvan/webpanel", nullptr};

inline constexpr char kWorkDir[] = "/data/misc/korvan";
inline constexpr char kLogDir[] = "/data/misc/korvan/log";
inline constexpr char kLogFile[] = "/data/misc/korvan/log/watchdog.log";

// The programs named on the command line (the words "rxcore" and
// "webpanel"; others are ignored), in checking order; both when neither is
// named.
std::vector<const WatchedProgram*> ProgramsToWatch(const std::vector<std::string>& arguments);

// The program file to execute and its argument vector, with the system
// paths resolved: {path, argv[0], argv[1], ...}.
std::vector<std::string> StartCommand(const WatchedProgram& program);

// Quotes text as one word for "sh -c".
std::string ShellQuote(std::string_view text);

// Starts command (as StartCommand gives it) as a child process that keeps
// none of this process's descriptors but the standard three; the child
// exits with 127 when the program cannot be executed. The child's pid, or
// -1 when fork failed.
pid_t StartProgram(const std::vector<std::string>& command);

// Reaps every child that has ended, without waiting for the others.
void ReapFinishedChildren();

struct WatchdogTimes {
    std::chrono::milliseconds afterCheck{3000};  // after each program's check (and start)
    std::chrono::milliseconds endOfLoop{1000};
};

// The watchdog's loop, one step at a time; it writes its lines with the
// small file logger (dbgPrint).
class Watchdog {
public:
    using Sleep = std::function<void(std::chrono::milliseconds)>;

    explicit Watchdog(std::vector<const WatchedProgram*> programs, WatchdogTimes times = {}, Sleep sleep = {});

    // Reaps finished children, checks every watched program in turn and
    // starts those that do not run, then pauses.
    void Step();

private:
    void Check(const WatchedProgram& program) const;

    std::vector<const WatchedProgram*> programs_;
    WatchdogTimes times_;
    Sleep sleep_;
};

}  // namespace sysguard
