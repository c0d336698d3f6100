#pragma once

#include <string>
#include <vector>

namespace testkit {

// An argument vector as posix_spawn and exec take it: pointers into owned
// copies of the strings, ending with a null pointer.
class SpawnArgs {
public:
    explicit SpawnArgs(const std::vector<std::string>& argv) : args_(argv) {
        for (std::string& arg : args_) {
            pointers_.push_back(arg.data());
        }
        pointers_.push_back(nullptr);
    }
    SpawnArgs(const SpawnArgs&) = delete;
    SpawnArgs& operator=(const SpawnArgs&) = delete;

    // The program to start; null for an empty vector.
    const char* program() const { return pointers_.front(); }
    char* const* argv() const { return pointers_.data(); }

private:
    std::vector<std::string> args_;
    std::vector<char*> pointers_;
};

}  // namespace testkit
