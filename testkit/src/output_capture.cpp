#include "testkit/output_capture.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <stdexcept>

#include "testkit/wait_until.h"

namespace testkit {

namespace {

// The whole file; pread leaves the offset the captured descriptor shares.
std::string ReadAll(int fd) {
    std::string content;
    char buffer[4096];
    for (ssize_t n; (n = pread(fd, buffer, sizeof buffer, static_cast<off_t>(content.size()))) > 0;) {
        content.append(buffer, static_cast<size_t>(n));
    }
    return content;
}

}  // namespace

OutputCapture::OutputCapture(int fd) : fd_(fd) {
    char name[] = "/tmp/rxcapture.XXXXXX";
    captureFd_ = mkstemp(name);
    if (captureFd_ < 0) {
        throw std::runtime_error("mkstemp failed");
    }
    unlink(name);
    // Appending: a thread's write that began before Take restored the
    // descriptor lands behind what was captured, never over it.
    fcntl(captureFd_, F_SETFL, O_APPEND);
    std::fflush(nullptr);
    savedFd_ = dup(fd_);
    dup2(captureFd_, fd_);
}

OutputCapture::~OutputCapture() { Take(); }

std::string OutputCapture::Take() {
    if (savedFd_ < 0) {
        return {};
    }
    std::fflush(nullptr);
    dup2(savedFd_, fd_);
    close(savedFd_);
    savedFd_ = -1;

    std::string content = ReadAll(captureFd_);
    close(captureFd_);
    captureFd_ = -1;
    return content;
}

std::string OutputCapture::Peek() const {
    if (captureFd_ < 0) {
        return {};
    }
    std::fflush(nullptr);
    return ReadAll(captureFd_);
}

bool OutputCapture::WaitFor(const std::string& text, std::chrono::milliseconds timeout) const {
    return WaitUntil([&] { return Peek().find(text) != std::string::npos; }, timeout);
}

}  // namespace testkit
