#pragma once

#include <fcntl.h>
#include <sys/stat.h>

#include <cstddef>
#include <cstdio>
#include <optional>
#include <string>

#include "taskkit/unique_fd.h"

namespace aht {

// The one way files are read at start and on commands. Whoever may write a
// directory may leave anything at a path the program reads: a FIFO holds an
// open or a read until a writer comes, a device such as /dev/zero never
// ends, a huge (even sparse) file costs memory and minutes. So the path is
// opened without blocking, the open descriptor must be a regular file, and a
// whole read is bounded by what that file can hold, a limit each caller
// gives. A refusal sets errno: EINVAL for anything but a regular file, EFBIG
// for a file past the limit; the caller treats it as an unreadable file.
class RegularFile {
public:
    // The regular file at the path, opened with `flags` (O_RDONLY or O_RDWR,
    // and O_NOFOLLOW where a link must not be followed) plus O_NONBLOCK and
    // O_CLOEXEC; without one (false) when the path does not open or is no
    // regular file.
    static RegularFile Open(const std::string& path, int flags = O_RDONLY);
    // The same for the entry `name` of the open directory dirFd.
    static RegularFile OpenAt(int dirFd, const std::string& name, int flags = O_RDONLY);

    explicit operator bool() const { return static_cast<bool>(fd_); }
    int fd() const { return fd_.get(); }
    // The status at opening: its size, mode and owner.
    const struct stat& status() const { return status_; }

    // The whole file from its start; nothing when it holds more than
    // maxSize bytes (also when it grew past them meanwhile) or a read fails.
    std::optional<std::string> ReadAll(size_t maxSize) const;
    // Its first `count` bytes (all of a shorter file); nothing when a read
    // fails.
    std::optional<std::string> ReadHead(size_t count) const;
    // The descriptor, for a caller that reads it its own way.
    UniqueFd Release() { return std::move(fd_); }

private:
    RegularFile(UniqueFd fd, const struct stat& status) : fd_(std::move(fd)), status_(status) {}

    UniqueFd fd_;
    struct stat status_ {};
};

// The whole regular file at the path, at most maxSize bytes; nothing (errno
// tells why) when it cannot be read that way.
std::optional<std::string> ReadRegularFile(const std::string& path, size_t maxSize, int flags = O_RDONLY);

// The regular file at the path as a stream for reading ("rb"), for files
// read piece by piece; null (errno tells why) when it cannot be opened so.
// The caller closes it with fclose.
FILE* OpenRegularStream(const std::string& path);

}  // namespace aht
