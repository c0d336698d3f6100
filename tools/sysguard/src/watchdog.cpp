/*
 * Decides which programs to watch and starts again those whose pid file names no live process.
 * Each step first reaps ended children, then takes the programs in turn: pid file, process,
 * executable, start. Nothing is remembered about a started child; the next step relies on the pid
 * file again, so a program has to write its file before its next check or it is started a second
 * time.
 */
#include "watchdog.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <thread>
#include <utility>

#include "logging/sys_path.h"
#include "taskkit/pid_file.h"
#include "web/dbglog.h"

namespace sysguard {

namespace {

constexpr unsigned kLogLevel = 3;
constexpr int kCannotExecute = 127;

}  // namespace

std::vector<const WatchedProgram*> ProgramsToWatch(const std::vector<std::string>& arguments) {
    bool mainProgram = false;
    bool webApplication = false;
    for (const std::string& argument : arguments) {
        mainProgram = mainProgram || argument == "rxcore";
        webApplication = webApplication || argument == "webpanel";
    }
    std::vector<const WatchedProgram*> programs;
    if (mainProgram || !webApplication) {
        programs.push_back(&kMainProgram);
    }
    if (webApplication || !mainProgram) {
        programs.push_back(&kWebApplication);
    }
    return programs;
}

std::string ShellQuote(std::string_view text) {
    // Within single quotes only the quote itself is special, so it closes the word, adds an
    // escaped quote and opens it again: it's becomes 'it'\''s'.
    std::string quoted = "'";
    for (char c : text) {
        if (c == '\'') {
            quoted += "'\\''";
        } else {
            quoted += c;
        }
    }
    return quoted + "'";
}

std::vector<std::string> StartCommand(const WatchedProgram& program) {
    if (program.startScript != nullptr) {
        return {"/bin/sh", "sh", "-c", ShellQuote(rx::SysPath(program.startScript))};
    }
    const std::string executable = rx::SysPath(program.executable);
    return {executable, executable.substr(executable.rfind('/') + 1), "-d"};
}

pid_t StartProgram(const std::vector<std::string>& command) {
    // Everything the child needs is ready before the fork.
    std::vector<char*> argv;
    for (auto it = command.begin() + 1; it != command.end(); ++it) {
        argv.push_back(const_cast<char*>(it->c_str()));
    }
    argv.push_back(nullptr);
    // Buffered output would otherwise be copied into the child.
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        close_range(STDERR_FILENO + 1, ~0U, 0);
        execv(command.front().c_str(), argv.data());
        // _exit skips the exit handlers and buffers inherited from the watchdog.
        _exit(kCannotExecute);
    }
    return pid;
}

void ReapFinishedChildren() {
    // waitpid gives 0 while the remaining children still run and -1 when there are none; both end
    // the loop.
    while (waitpid(-1, nullptr, WNOHANG) > 0) {
    }
}

Watchdog::Watchdog(std::vector<const WatchedProgram*> programs, WatchdogTimes times, Sleep sleep)
    : programs_(std::move(programs)), times_(times), sleep_(std::move(sleep)) {
    if (!sleep_) {
        sleep_ = [](std::chrono::milliseconds pause) { std::this_thread::sleep_for(pause); };
    }
}

void Watchdog::Step() {
    // An ended child keeps its pid until it is reaped, so this comes before the checks.
    ReapFinishedChildren();
    for (const WatchedProgram* program : programs_) {
        Check(*program);
        sleep_(times_.afterCheck);
    }
    sleep_(times_.endOfLoop);
}

void Watchdog::Check(const WatchedProgram& program) const {
    const pid_t pid = aht::ReadPidFile(rx::SysPath(program.pidFile));
    if (aht::ProcessExists(pid)) {
        return;
    }
    if (pid > 0) {
        dbgPrint(kLogLevel, nullptr, "%s with pid %d not alive, restart...\r\n", program.owner, static_cast<int>(pid));
    }
    if (access(rx::SysPath(program.executable).c_str(), X_OK) != 0) {
        return;
    }
    dbgPrint(kLogLevel, nullptr, "start fork %s", program.startName);
    StartProgram(StartCommand(program));
}

}  // namespace sysguard
