#pragma once

#include <string>

namespace testkit {

// Redirects a file descriptor (standard output or error) into a temporary
// file until Take() or destruction restores it.
class OutputCapture {
public:
    explicit OutputCapture(int fd);
    ~OutputCapture();
    OutputCapture(const OutputCapture&) = delete;
    OutputCapture& operator=(const OutputCapture&) = delete;

    // Restores the descriptor and returns everything written meanwhile.
    std::string Take();

private:
    int fd_;
    int savedFd_ = -1;
    int captureFd_ = -1;
};

}  // namespace testkit
