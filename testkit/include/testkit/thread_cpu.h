#pragma once

// The processor time of a process's thread, as the kernel accounts it.

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

#include "testkit/process_tree.h"
#include "testkit/wait_until.h"

namespace testkit {

// The processor time, in seconds, that the thread of the given name in
// the process has used, as the kernel accounts it; nothing when there is
// no such thread, or no longer: a thread or process that ends while it is
// read is none.
inline std::optional<double> ThreadCpuSeconds(pid_t pid, const std::string& name) {
    const std::filesystem::path tasks = "/proc/" + std::to_string(pid) + "/task";
    std::error_code gone;
    std::optional<double> seconds;
    for (std::filesystem::directory_iterator task(tasks, gone), end; !gone && task != end; task.increment(gone)) {
        if (TaskName(task->path()) != name) {
            continue;
        }
        // utime and stime, fields 14 and 15 (the state is field 3).
        const auto fields = StatFields(task->path() / "stat");
        if (fields && fields->size() > 12) {
            seconds = static_cast<double>(std::stoll(fields->at(11)) + std::stoll(fields->at(12))) /
                      static_cast<double>(sysconf(_SC_CLK_TCK));
        }
    }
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
