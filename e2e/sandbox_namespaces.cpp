#include "sandbox_namespaces.h"

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>
#include <vector>

#include "testkit/run_program.h"
#include "testkit/sandbox_root.h"
#include "testkit/temp_dir.h"

extern char** environ;

namespace e2e {

namespace {

// The namespaces are entered by the unshare program, not by this process:
// the kernel lets only a single-threaded process make a user namespace,
// and a sanitizer's runtime may run threads in this one (ThreadSanitizer's
// even in every child it forks). unshare maps the user to root, makes the
// mounts private, forks the pid namespace's first process with a /proc of
// its own, and kills it when unshare itself is killed.
const std::vector<std::string> kUnshare = {"unshare", "--user",       "--map-root-user", "--mount", "--net",
                                           "--pid",   "--mount-proc", "--fork",          "--kill-child"};

int StatusOf(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status); }

// Why the namespaces are refused here; empty when unshare can make them.
std::string Refusal() {
    const testkit::TempDir dir;
    const std::filesystem::path said = dir / "unshare.txt";
    std::vector<std::string> probe = kUnshare;
    probe.push_back("true");
    const int status = testkit::RunProgram(probe, said);
    if (status == 0) {
        return {};
    }
    std::string command;
    for (const std::string& word : kUnshare) {
        command += (command.empty() ? "" : " ") + word;
    }
    return command + " refused (status " + std::to_string(status) + "): " + testkit::ReadFile(said);
}

// The unshare command that runs this program with `argv`, inside.
std::vector<std::string> InsideCommand(const std::filesystem::path& unshare, char** argv) {
    std::vector<std::string> command = kUnshare;
    command.front() = unshare.string();
    command.push_back("--");
    command.push_back(std::filesystem::read_symlink("/proc/self/exe").string());
    for (char** argument = argv + 1; *argument != nullptr; ++argument) {
        command.emplace_back(*argument);
    }
    return command;
}

std::vector<char*> Pointers(std::vector<std::string>& strings) {
    std::vector<char*> pointers;
    for (std::string& string : strings) {
        pointers.push_back(string.data());
    }
    pointers.push_back(nullptr);
    return pointers;
}

}  // namespace

NamespaceRun RunInFreshNamespaces(char** argv, std::chrono::seconds limit) {
    NamespaceRun run;
    run.refusal = Refusal();
    if (!run.refusal.empty()) {
        return run;
    }
    const char* path = std::getenv("PATH");
    std::vector<std::string> command =
        InsideCommand(testkit::FindOnPath(kUnshare.front(), path != nullptr ? path : ""), argv);
    std::vector<std::string> variables;
    for (char** variable = environ; *variable != nullptr; ++variable) {
        variables.emplace_back(*variable);
    }
    variables.push_back(std::string(kInsideVariable) + "=1");
    const std::vector<char*> arguments = Pointers(command);
    const std::vector<char*> env = Pointers(variables);

    const pid_t child = ::fork();
    if (child == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);  // this program's end ends the namespaces too
        ::execve(arguments.front(), arguments.data(), env.data());
        _exit(127);
    }
    if (child < 0) {
        run.refusal = std::string("fork: ") + std::strerror(errno);
        return run;
    }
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
