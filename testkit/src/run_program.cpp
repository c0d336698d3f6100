/*
 * Runs a program found through PATH, waits for it and returns its exit status, with its output and
 * error streams in one file.
 */
#include "testkit/run_program.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>

#include "spawn_args.h"

extern char** environ;

namespace testkit {

int RunProgram(const std::vector<std::string>& argv, const std::filesystem::path& output) {
    const SpawnArgs args(argv);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // Follows the open, so that stderr shares the file and its write position.
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    pid_t pid = 0;
    const int spawned = args.program() == nullptr
                            ? ENOENT
                            : posix_spawnp(&pid, args.program(), &actions, nullptr, args.argv(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        return -1;
    }
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) {
        return -1;
    }
    // As in a shell, death by signal 9 gives 137.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace testkit
