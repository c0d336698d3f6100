#pragma once

#include <chrono>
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
    // Everything written so far; the capture goes on.
    std::string Peek() const;
    // Waits until the output holds the text, for what another thread writes;
    // false when the time-out passes first.
    bool WaitFor(const std::string& text, std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;

private:
    int fd_;
    int savedFd_ = -1;
    int captureFd_ = -1;
};

// How often `part` stands in `text` (overlapping places count).
inline size_t CountOf(const std::string& text, const std::string& part) {
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        ++count;
    }
    return count;
}

}  // namespace testkit
