#include "sandbox_namespaces.h"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <thread>
#include <vector>

extern char** environ;

namespace e2e {

namespace {

constexpr int kRefusedStatus = 125;

// Between fork and exec: reports the refused call and its errno on the
// channel and ends the process.
[[noreturn]] void Refused(int channel, const char* call) {
    const int error = errno;
    char message[256];
    const int length =
        std::snprintf(message, sizeof message, "%s refused: %s (errno %d)", call, std::strerror(error), error);
    if (length > 0 && ::write(channel, message, static_cast<size_t>(length)) < 0) {
        // Nothing else to tell.
    }
    _exit(kRefusedStatus);
}

void WriteOrRefuse(int channel, const char* path, const char* text) {
    const int fd = ::open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0 || ::write(fd, text, std::strlen(text)) < 0) {
        Refused(channel, path);
    }
    ::close(fd);
}

int StatusOf(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status); }

// The first process: enters the user namespace (the caller mapped to
// root), the mount, network and pid namespaces, and starts the program as
// the pid namespace's first process; exits with its status.
[[noreturn]] void EnterAndRun(int channel, uid_t uid, gid_t gid, const char* exe, char** argv, char** env) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::unshare(CLONE_NEWUSER) != 0) {
        Refused(channel, "unshare(CLONE_NEWUSER)");
    }
    char map[64];
    WriteOrRefuse(channel, "/proc/self/setgroups", "deny");
    std::snprintf(map, sizeof map, "0 %u 1", static_cast<unsigned>(uid));
    WriteOrRefuse(channel, "/proc/self/uid_map", map);
    std::snprintf(map, sizeof map, "0 %u 1", static_cast<unsigned>(gid));
    WriteOrRefuse(channel, "/proc/self/gid_map", map);
    if (::unshare(CLONE_NEWNS | CLONE_NEWNET | CLONE_NEWPID) != 0) {
        Refused(channel, "unshare(CLONE_NEWNS|CLONE_NEWNET|CLONE_NEWPID)");
    }
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        Refused(channel, "mount(/, MS_REC|MS_PRIVATE)");
    }
    const pid_t first = ::fork();
    if (first < 0) {
        Refused(channel, "fork");
    }
    if (first == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::mount("proc", "/proc", "proc", MS_NOSUID | MS_NODEV | MS_NOEXEC, nullptr) != 0) {
            Refused(channel, "mount(proc, /proc)");
        }
        ::execve(exe, argv, env);
        Refused(channel, "execve");
    }
    ::close(channel);
    int status = 0;
    while (::waitpid(first, &status, 0) < 0 && errno == EINTR) {
    }
    _exit(StatusOf(status));
}

}  // namespace

NamespaceRun RunInFreshNamespaces(char** argv, std::chrono::seconds limit) {
    const std::string exe = std::filesystem::read_symlink("/proc/self/exe").string();
    std::vector<std::string> variables;
    for (char** variable = environ; *variable != nullptr; ++variable) {
        variables.emplace_back(*variable);
    }
    variables.push_back(std::string(kInsideVariable) + "=1");
    std::vector<char*> env;
    for (std::string& variable : variables) {
        env.push_back(variable.data());
    }
    env.push_back(nullptr);

    int channel[2];
    if (::pipe2(channel, O_CLOEXEC) != 0) {
        return {std::string("pipe2: ") + std::strerror(errno), 0, false};
    }
    const uid_t uid = ::getuid();
    const gid_t gid = ::getgid();
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(channel[0]);
        EnterAndRun(channel[1], uid, gid, exe.c_str(), argv, env.data());
    }
    ::close(channel[1]);
    NamespaceRun run;
    if (child < 0) {
        run.refusal = std::string("fork: ") + std::strerror(errno);
        ::close(channel[0]);
        return run;
    }
    // Ends when the program is started (close on exec) or refused.
    char buffer[256];
    for (ssize_t n; (n = ::read(channel[0], buffer, sizeof buffer)) != 0;) {
        if (n > 0) {
            run.refusal.append(buffer, static_cast<size_t>(n));
        } else if (errno != EINTR) {
            break;
        }
    }
    ::close(channel[0]);

    const auto deadline = std::chrono::steady_clock::now() + limit;
    int status = 0;
    while (::waitpid(child, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            run.timedOut = true;
            ::kill(child, SIGKILL);
            ::waitpid(child, &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    run.status = StatusOf(status);
    return run;
}

}  // namespace e2e
