#pragma once

#include <utility>

namespace rx {

// Owns one file descriptor and closes it on every path out.
class UniqueFd {
public:
    explicit UniqueFd(int fd = -1) : fd_(fd) {}
    ~UniqueFd() { Close(); }
    UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept {
        if (this != &other) {
            Close();
            fd_ = other.release();
        }
        return *this;
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;

    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    // Hands the descriptor to the caller.
    int release() { return std::exchange(fd_, -1); }
    // Closes now; a failed close can report a write the file system could
    // not complete, so callers that wrote check it.
    bool Close();

private:
    int fd_;
};

}  // namespace rx
