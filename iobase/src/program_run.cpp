#include "iobase/program_run.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

#include "taskkit/unique_fd.h"

extern char** environ;

namespace rx {

namespace {

// Owns a set of spawn file actions.
class SpawnActions {
public:
    SpawnActions() { posix_spawn_file_actions_init(&actions_); }
    ~SpawnActions() { posix_spawn_file_actions_destroy(&actions_); }
    SpawnActions(const SpawnActions&) = delete;
    SpawnActions& operator=(const SpawnActions&) = delete;
    posix_spawn_file_actions_t* get() { return &actions_; }

private:
    posix_spawn_file_actions_t actions_;
};

void ReadAll(int fd, std::string& output) {
    char buffer[4096];
    for (;;) {
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return;
        }
        output.append(buffer, static_cast<size_t>(n));
    }
}

int WaitForExit(pid_t pid) {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) {
            return -1;
        }
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::vector<char*> ArgumentVector(const std::vector<std::string>& argv) {
    std::vector<char*> args;
    for (const std::string& arg : argv) {
        args.push_back(const_cast<char*>(arg.c_str()));
    }
    args.push_back(nullptr);
    return args;
}

// What the processes of StartDetached tell the caller through their pipe.
struct StartReport {
    enum Kind : int { kStarted, kForkFailed, kExecFailed };
    Kind kind;
    int value;  // the program's pid, or an errno
};

// Writes one report; a pipe takes it whole (it is far below PIPE_BUF).
// Only async-signal-safe calls: it runs between fork and exec.
void Report(int fd, StartReport::Kind kind, int value) {
    const StartReport report{kind, value};
    while (write(fd, &report, sizeof report) < 0 && errno == EINTR) {
    }
}

// The forked program: a session of its own, no blocked signals, then exec.
[[noreturn]] void ExecDetached(char* const* args, int reportFd) {
    setsid();
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    execv(args[0], args);
    Report(reportFd, StartReport::kExecFailed, errno);
    _exit(127);
}

// Collects the reports until every writer is gone (the middle process has
// ended and the program has executed or ended).
DetachedStart ReadReports(int fd) {
    DetachedStart start;
    StartReport report{};
    for (;;) {
        const ssize_t n = read(fd, &report, sizeof report);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n != static_cast<ssize_t>(sizeof report)) {
            return start;
        }
        if (report.kind == StartReport::kStarted) {
            start.pid = report.value;
        } else if (report.kind == StartReport::kExecFailed) {
            start.execError = report.value;
        }
    }
}

}  // namespace

DetachedStart StartDetached(const std::vector<std::string>& argv) {
    if (argv.empty()) {
        return {};
    }
    const std::vector<char*> args = ArgumentVector(argv);
    int pipeFds[2] = {-1, -1};
    if (pipe2(pipeFds, O_CLOEXEC) != 0) {
        return {};
    }
    aht::UniqueFd readEnd(pipeFds[0]);
    aht::UniqueFd writeEnd(pipeFds[1]);
    const pid_t middle = fork();
    if (middle < 0) {
        return {};
    }
    if (middle == 0) {
        const pid_t program = fork();
        if (program == 0) {
            ExecDetached(args.data(), writeEnd.get());
        }
        Report(writeEnd.get(), program < 0 ? StartReport::kForkFailed : StartReport::kStarted,
               program < 0 ? errno : program);
        _exit(0);
    }
    writeEnd.Close();
    const DetachedStart start = ReadReports(readEnd.get());
    WaitForExit(middle);
    return start;
}

int RunProgram(const std::vector<std::string>& argv, std::string* output) {
    if (argv.empty()) {
        return -1;
    }
    std::vector<char*> args = ArgumentVector(argv);

    int pipeFds[2] = {-1, -1};
    if (output != nullptr && pipe2(pipeFds, O_CLOEXEC) != 0) {
        return -1;
    }
    aht::UniqueFd readEnd(pipeFds[0]);
    aht::UniqueFd writeEnd(pipeFds[1]);
    SpawnActions actions;
    if (writeEnd) {
        // The duplicate on standard output loses close-on-exec; both pipe
        // ends themselves close at exec.
        posix_spawn_file_actions_adddup2(actions.get(), writeEnd.get(), STDOUT_FILENO);
    }
    pid_t pid = 0;
    if (posix_spawnp(&pid, args[0], actions.get(), nullptr, args.data(), environ) != 0) {
        return -1;
    }
    writeEnd.Close();
    if (readEnd) {
        ReadAll(readEnd.get(), *output);
    }
    return WaitForExit(pid);
}

}  // namespace rx
