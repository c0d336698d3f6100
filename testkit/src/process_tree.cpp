/*
 * Reads facts about processes from /proc and uses them to kill everything that descends from the
 * calling process. StatFields does the parsing for ParentOf and ProcessState, and ChildrenOf finds
 * children by asking for the parent of each process listed. A process can vanish between two
 * steps, so the readers answer with an empty value instead of throwing. BecomeChildSubreaper has
 * to run before processes are orphaned, or those move to another parent where KillDescendants does
 * not find them.
 */
#include "testkit/process_tree.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <iterator>
#include <sstream>
#include <thread>

namespace testkit {

namespace {

std::string StatPath(pid_t pid) { return "/proc/" + std::to_string(pid) + "/stat"; }

std::vector<pid_t> DescendantsOf(pid_t root) {
    std::vector<pid_t> found = ChildrenOf(root);
    // The list grows while it is walked, which takes in deeper levels as well. Going by index is
    // needed because push_back can invalidate iterators.
    for (size_t i = 0; i < found.size(); ++i) {
        for (pid_t grandchild : ChildrenOf(found[i])) {
            found.push_back(grandchild);
        }
    }
    return found;
}

}  // namespace

std::optional<std::string> ReadProcFile(const std::filesystem::path& file) {
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return std::nullopt;
    }
    std::optional<std::string> text = ReadProcFile(fd);
    ::close(fd);
    return text;
}

std::optional<std::string> ReadProcFile(int fd) {
    std::string text;
    char buffer[4096];
    for (ssize_t count; (count = ::read(fd, buffer, sizeof buffer)) != 0;) {
        if (count > 0) {
            text.append(buffer, static_cast<size_t>(count));
        } else if (errno != EINTR) {
            return std::nullopt;
        }
    }
    // An empty file counts as unreadable, so callers get either text or nullopt.
    return text.empty() ? std::nullopt : std::optional(std::move(text));
}

std::optional<std::vector<std::string>> StatFields(const std::filesystem::path& stat) {
    const std::optional<std::string> text = ReadProcFile(stat);
    // The name in parentheses may itself hold spaces and parentheses, so the last one ends it: "12
    // (a) b) S 1" leaves the fields S and 1.
    const size_t nameEnd = text ? text->rfind(')') : std::string::npos;
    if (nameEnd == std::string::npos) {
        return std::nullopt;
    }
    std::istringstream after(text->substr(nameEnd + 1));
    std::vector<std::string> fields{std::istream_iterator<std::string>(after), {}};
    // Two fields are the least that callers rely on: the state comes first and the parent second.
    return fields.size() < 2 ? std::nullopt : std::optional(std::move(fields));
}

std::optional<std::string> TaskName(const std::filesystem::path& task) {
    std::optional<std::string> name = ReadProcFile(task / "comm");
    if (name) {
        // The min turns a missing newline into an erase at the end, which does nothing; erase at
        // npos would throw.
        name->erase(std::min(name->find('\n'), name->size()));
    }
    return name;
}

pid_t ParentOf(pid_t pid) {
    const auto fields = StatFields(StatPath(pid));
    return fields ? static_cast<pid_t>(std::atol(fields->at(1).c_str())) : 0;
}

void BecomeChildSubreaper() { prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0); }

std::vector<pid_t> ChildrenOf(pid_t parent) {
    std::vector<pid_t> children;
    std::error_code error;
    // With the error code, an unreadable /proc yields an empty list and not an exception.
    for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) {
            continue;
        }
        const pid_t pid = std::stoi(name);
        if (ParentOf(pid) == parent) {
            children.push_back(pid);
        }
    }
    return children;
}

// Gives the state letter, such as Z for a zombie, or 0 when the process is gone.
char ProcessState(pid_t pid) {
    const auto fields = StatFields(StatPath(pid));
    return fields ? fields->front().front() : 0;
}

bool KillDescendants() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    // Repeats because a process may fork between the listing and its kill, and because killed ones
    // stay listed until they are reaped.
    for (;;) {
        const std::vector<pid_t> descendants = DescendantsOf(getpid());
        if (descendants.empty()) {
            return true;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        for (pid_t pid : descendants) {
            kill(pid, SIGKILL);
        }
        // Reaps any child of this process, so a status someone else still wants to collect is
        // lost.
        while (waitpid(-1, nullptr, WNOHANG) > 0) {
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

}  // namespace testkit
