/*
 * Opens files for reading after checking on the open descriptor itself that they are regular, and
 * reads them whole, in part or as a stream. Every opening goes through OpenAt, whose fstat result
 * stays with the object and later serves as size limit check and buffer hint. Failures come back
 * as an empty object, nullopt or null.
 */
#include "taskkit/regular_file.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace aht {
namespace {

// Up to `count` bytes from the start; nothing when a read fails.
std::optional<std::string> ReadFrom(int fd, size_t count, size_t expected) {
    std::string text;
    // The expected size merely saves reallocations; the loop reads on to the end of the file or to
    // count.
    text.reserve(std::min(count, expected));
    char chunk[16384];
    while (text.size() < count) {
        const ssize_t got =
            ::pread(fd, chunk, std::min(sizeof chunk, count - text.size()), static_cast<off_t>(text.size()));
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            return std::nullopt;
        }
        if (got == 0) {
            break;
        }
        text.append(chunk, static_cast<size_t>(got));
    }
    return text;
}

}  // namespace

RegularFile RegularFile::Open(const std::string& path, int flags) { return OpenAt(AT_FDCWD, path, flags); }

RegularFile RegularFile::OpenAt(int dirFd, const std::string& name, int flags) {
    // Not blocking: opening a FIFO for reading would wait for a writer.
    UniqueFd fd(::openat(dirFd, name.c_str(), flags | O_NONBLOCK | O_CLOEXEC));
    struct stat status {};
    if (!fd || ::fstat(fd.get(), &status) != 0) {
        return RegularFile(UniqueFd(), status);
    }
    if (!S_ISREG(status.st_mode)) {
        // fstat succeeded, so errno would otherwise say nothing about why the file was refused.
        errno = EINVAL;
        return RegularFile(UniqueFd(), status);
    }
    return RegularFile(std::move(fd), status);
}

std::optional<std::string> RegularFile::ReadAll(size_t maxSize) const {
    if (static_cast<unsigned long long>(status_.st_size) > maxSize) {
        errno = EFBIG;
        return std::nullopt;
    }
    // One byte more than allowed tells a file that grew past the limit.
    std::optional<std::string> text = ReadFrom(fd_.get(), maxSize + 1, static_cast<size_t>(status_.st_size));
    // With maxSize 10, a file that had 10 bytes when opened and has 15 now yields 11 here and is
    // refused rather than cut short.
    if (text && text->size() > maxSize) {
        errno = EFBIG;
        return std::nullopt;
    }
    return text;
}

std::optional<std::string> RegularFile::ReadHead(size_t count) const {
    return ReadFrom(fd_.get(), count, static_cast<size_t>(status_.st_size));
}

std::optional<std::string> ReadRegularFile(const std::string& path, size_t maxSize, int flags) {
    const RegularFile file = RegularFile::Open(path, flags);
    return file ? file.ReadAll(maxSize) : std::nullopt;
}

FILE* OpenRegularStream(const std::string& path) {
    UniqueFd fd = RegularFile::Open(path).Release();
    FILE* stream = fd ? ::fdopen(fd.get(), "rb") : nullptr;
    if (stream != nullptr) {
        // The stream owns the descriptor from here and fclose closes it; when fdopen fails, the
        // UniqueFd still closes it.
        fd.release();
    }
    return stream;
}

}  // namespace aht
