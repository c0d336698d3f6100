#include "testkit/process_tree.h"

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

namespace testkit {

namespace {

struct StatLine {
    char state = 0;
    pid_t parent = 0;
};

// /proc/<pid>/stat: "pid (name) state ppid ..."; the name may hold blanks
// and parentheses, so the fields are read after its last ')'.
StatLine ReadStat(pid_t pid) {
    std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(file, line);
    const size_t nameEnd = line.rfind(')');
    StatLine stat;
    if (nameEnd != std::string::npos) {
        std::istringstream(line.substr(nameEnd + 1)) >> stat.state >> stat.parent;
    }
    return stat;
}

std::vector<pid_t> DescendantsOf(pid_t root) {
    std::vector<pid_t> found = ChildrenOf(root);
    for (size_t i = 0; i < found.size(); ++i) {
        for (pid_t grandchild : ChildrenOf(found[i])) {
            found.push_back(grandchild);
        }
    }
    return found;
}

}  // namespace

void BecomeChildSubreaper() { prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0); }

std::vector<pid_t> ChildrenOf(pid_t parent) {
    std::vector<pid_t> children;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) {
            continue;
        }
        const pid_t pid = std::stoi(name);
        if (ReadStat(pid).parent == parent) {
            children.push_back(pid);
        }
    }
    return children;
}

char ProcessState(pid_t pid) { return ReadStat(pid).state; }

bool KillDescendants() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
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
        while (waitpid(-1, nullptr, WNOHANG) > 0) {
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

}  // namespace testkit
