#pragma once

// The processor time of a process's thread, as the kernel accounts it.

#include <dirent.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "testkit/wait_until.h"

namespace testkit {

// The processor time, in seconds, that the thread of the given name in
// the process has used, as the kernel accounts it; nothing when there is
// no such thread.
inline std::optional<double> ThreadCpuSeconds(pid_t pid, const std::string& name) {
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    DIR* dir = opendir(tasks.c_str());
    if (dir == nullptr) {
        return std::nullopt;
    }
    std::optional<double> seconds;
    while (const dirent* task = readdir(dir)) {
        std::string comm;
        std::getline(std::ifstream(tasks + "/" + task->d_name + "/comm"), comm);
        if (comm != name) {
            continue;
        }
        std::ifstream stat(tasks + "/" + task->d_name + "/stat");
        const std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
        // Past the name in parentheses: state is field 3, utime 14, stime 15.
        std::istringstream fields(text.substr(text.rfind(')') + 2));
        std::vector<std::string> field{std::istream_iterator<std::string>(fields), {}};
        if (field.size() > 12) {
            seconds = static_cast<double>(std::stoll(field[11]) + std::stoll(field[12])) /
                      static_cast<double>(sysconf(_SC_CLK_TCK));
        }
    }
    closedir(dir);
    return seconds;
}

// As ThreadCpuSeconds, once the process has a thread of the name (within
// `within`): a thread that names itself does so once it runs, which may be
// after the code that started it has gone on.
inline std::optional<double> ThreadCpuSecondsOnceNamed(pid_t pid, const std::string& name,
                                                       std::chrono::milliseconds within = std::chrono::seconds(10)) {
    std::optional<double> seconds;
    WaitUntil(
        [&] {
            seconds = ThreadCpuSeconds(pid, name);
            return seconds.has_value();
        },
        within);
    return seconds;
}

}  // namespace testkit
