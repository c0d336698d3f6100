#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace testkit {

// A program run for a test with its standard input, output and error on
// pipes: the test writes lines to it, reads what it printed and waits for
// its exit with a deadline. It starts from an argument vector (found on PATH
// or by path) with this process's environment and every signal at its
// default. Destroying the object kills exactly the process it started
// (SIGKILL, by pid) when it still runs, and reaps it.
class ChildProcess {
public:
    explicit ChildProcess(const std::vector<std::string>& argv);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    bool started() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }

    // Writes every byte to the program's standard input; false when it no
    // longer reads it (or the input was closed).
    bool Write(std::string_view text);
    // Ends the program's input: its next read sees end of file.
    void CloseInput();

    // Waits until the standard output, from its start, holds the text; false
    // when the time runs out or the output ends first.
    bool WaitForOutput(std::string_view text, std::chrono::milliseconds timeout = std::chrono::seconds(10));
    // Waits for the program to end and collects what it printed: its exit
    // status, or 128 + the signal that ended it; nothing when the time runs
    // out first (the program keeps running).
    std::optional<int> Wait(std::chrono::milliseconds timeout = std::chrono::seconds(10));

    // What the program printed so far (as far as read by the waits above).
    const std::string& output() const { return output_; }
    const std::string& errors() const { return errors_; }

private:
    // Reads what arrives on the output pipes within the time; false when
    // nothing did (or both pipes have ended).
    bool Pump(std::chrono::milliseconds timeout);
    bool OutputOpen() const { return outputPipe_ >= 0 || errorPipe_ >= 0; }
    bool Reap(int options);

    pid_t pid_ = -1;
    std::optional<int> status_;
    int input_ = -1;
    int outputPipe_ = -1;
    int errorPipe_ = -1;
    std::string output_;
    std::string errors_;
};

}  // namespace testkit
