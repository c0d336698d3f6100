/*
 * Runs a program as a child process with its standard input, output and error on pipes. The
 * constructor spawns the child and keeps the parent's pipe ends, and Pump moves whatever arrives
 * into output_ and errors_. Both waiting methods call Pump while they wait, so a child that prints
 * a lot does not block on a full pipe. Reap stores the exit status in status_, which ends Wait and
 * tells the destructor that there is nothing left to kill.
 */
#include "testkit/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <thread>

#include "spawn_args.h"

extern char** environ;

namespace testkit {

namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

struct Pipe {
    int read = -1;
    int write = -1;
};

// Both ends are close-on-exec, so the child gets only the dup2 copies. Otherwise it would inherit
// the write end of its own input and never see it end. On failure both ends are -1.
Pipe MakePipe() {
    int fds[2] = {-1, -1};
    if (pipe2(fds, O_CLOEXEC) != 0) {
        return {};
    }
    return {fds[0], fds[1]};
}

void CloseFd(int& fd) {
    if (fd >= 0) {
        close(fd);
        fd = -1;
    }
}

// Spawns with every signal at its default and none blocked, whatever this
// test process set up for itself.
pid_t Spawn(const std::vector<std::string>& argv, const Pipe& in, const Pipe& out, const Pipe& err) {
    const SpawnArgs args(argv);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in.read, STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out.write, STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err.write, STDERR_FILENO);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t all;
    sigset_t none;
    sigfillset(&all);
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    pid_t pid = -1;
    // posix_spawnp returns its error instead of setting errno, and pid has no reliable value after
    // a failure, hence the reset to -1.
    if (args.program() == nullptr ||
        posix_spawnp(&pid, args.program(), &actions, &attributes, args.argv(), environ) != 0) {
        pid = -1;
    }
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

// An exit with code 3 gives 3; a death by SIGKILL, signal 9, gives 137, as a shell reports it.
int StatusOf(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status); }

// Never negative, because poll takes a negative time-out as "wait for ever".
milliseconds Remaining(steady_clock::time_point deadline) {
    return std::max(milliseconds(0), std::chrono::duration_cast<milliseconds>(deadline - steady_clock::now()));
}

}  // namespace

ChildProcess::ChildProcess(const std::vector<std::string>& argv) {
    // A write to a program that stopped reading reports failure instead of
    // ending the test.
    signal(SIGPIPE, SIG_IGN);
    Pipe in = MakePipe();
    Pipe out = MakePipe();
    Pipe err = MakePipe();
    if (in.read >= 0 && out.read >= 0 && err.read >= 0) {
        pid_ = Spawn(argv, in, out, err);
    }
    // The parent must drop the child's ends: while it held a write end itself, reading the output
    // would never reach end of file.
    CloseFd(in.read);
    CloseFd(out.write);
    CloseFd(err.write);
    input_ = in.write;
    outputPipe_ = out.read;
    errorPipe_ = err.read;
}

ChildProcess::~ChildProcess() {
    // Only a child not yet reaped is killed, since a reaped pid may already belong to another
    // process. Reap(0) then blocks until the child is collected, so no zombie stays behind.
    if (pid_ > 0 && !status_) {
        kill(pid_, SIGKILL);
        Reap(0);
    }
    CloseFd(input_);
    CloseFd(outputPipe_);
    CloseFd(errorPipe_);
}

// Continues after partial writes and interruptions. It blocks while the pipe is full and does not
// pump output meanwhile. With the input closed, only an empty text succeeds.
bool ChildProcess::Write(std::string_view text) {
    while (!text.empty() && input_ >= 0) {
        const ssize_t n = write(input_, text.data(), text.size());
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        text.remove_prefix(static_cast<size_t>(n));
    }
    return text.empty();
}

void ChildProcess::CloseInput() { CloseFd(input_); }

// One poll and at most 4096 bytes from each stream. True means that a stream had an event, which
// may be its end and not new text. A closed pipe is -1 here, an entry that poll skips.
bool ChildProcess::Pump(milliseconds timeout) {
    pollfd fds[2] = {{outputPipe_, POLLIN, 0}, {errorPipe_, POLLIN, 0}};
    std::string* sinks[2] = {&output_, &errors_};
    int* pipes[2] = {&outputPipe_, &errorPipe_};
    if (!OutputOpen()) {
        // The short sleep keeps a waiting loop from spinning when there is nothing left to poll.
        std::this_thread::sleep_for(std::min(timeout, milliseconds(2)));
        return false;
    }
    if (poll(fds, 2, static_cast<int>(timeout.count())) <= 0) {
        return false;
    }
    for (int i = 0; i < 2; ++i) {
        // A hang-up sets revents even without POLLIN; the read then returns 0 and the pipe is
        // closed. An interrupted read leaves it open for the next call.
        if (fds[i].revents == 0) {
            continue;
        }
        char buffer[4096];
        const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
        if (n > 0) {
            sinks[i]->append(buffer, static_cast<size_t>(n));
        } else if (n == 0 || errno != EINTR) {
            CloseFd(*pipes[i]);
        }
    }
    return true;
}

// With WNOHANG, waitpid returns 0 for a running child and status_ stays empty; with 0 the call
// blocks until the child ends.
bool ChildProcess::Reap(int options) {
    int status = 0;
    const pid_t reaped = waitpid(pid_, &status, options);
    if (reaped == pid_) {
        status_ = StatusOf(status);
    } else if (reaped < 0 && errno == ECHILD) {
        status_ = -1;  // somebody else reaped it
    }
    return status_.has_value();
}

// Searches all output so far, so text that came before the call counts too. The search precedes
// the checks for closed pipes and deadline, so text from the last read is still found.
bool ChildProcess::WaitForOutput(std::string_view text, milliseconds timeout) {
    const auto deadline = steady_clock::now() + timeout;
    while (output_.find(text) == std::string::npos) {
        if (!OutputOpen() || steady_clock::now() >= deadline) {
            return false;
        }
        Pump(std::min(Remaining(deadline), milliseconds(50)));
    }
    return true;
}

// An empty result means either that no child was started or that it still runs at the deadline.
// Once status_ is set, later calls return it without asking the system again.
std::optional<int> ChildProcess::Wait(milliseconds timeout) {
    if (pid_ <= 0) {
        return std::nullopt;
    }
    const auto deadline = steady_clock::now() + timeout;
    while (!status_ && !Reap(WNOHANG)) {
        if (steady_clock::now() >= deadline) {
            return std::nullopt;
        }
        Pump(std::min(Remaining(deadline), milliseconds(10)));
    }
    // Collect what is already in the pipes; a descendant that keeps them open
    // does not hold the wait up.
    while (steady_clock::now() < deadline && Pump(milliseconds(0))) {
    }
    return status_;
}

}  // namespace testkit
