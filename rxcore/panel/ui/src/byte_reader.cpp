/*
 * Two forward-only readers with the same Read and Skip pair, one over a file descriptor and one
 * over a span of memory. Read returns fewer bytes than asked when the data ends, and Skip refuses
 * to pass the end.
 */
#include "panelui/byte_reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

CFileByteReader::CFileByteReader(const std::string& path) : fd_(open(path.c_str(), O_RDONLY | O_CLOEXEC)) {
    struct stat info {};
    if (fd_ && fstat(fd_.get(), &info) == 0) {
        size_ = static_cast<uint64_t>(info.st_size);
    }
}

size_t CFileByteReader::Read(void* out, size_t n) {
    size_t done = 0;
    while (fd_ && done < n) {
        const ssize_t got = read(fd_.get(), static_cast<char*>(out) + done, n - done);
        // A signal can interrupt read before it delivers data, so that case is retried. Other
        // errors and end of file stop the loop with the bytes gathered so far.
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            break;
        }
        done += static_cast<size_t>(got);
    }
    position_ += done;
    return done;
}

bool CFileByteReader::Skip(uint64_t n) {
    // The min keeps the subtraction from wrapping if position_ has passed size_. With size 100 and
    // position 90, 10 is accepted and 11 refused.
    if (!fd_ || n > size_ - std::min(position_, size_)) {
        position_ = size_;
        return false;
    }
    position_ += n;
    return lseek(fd_.get(), static_cast<off_t>(position_), SEEK_SET) >= 0;
}

size_t CMemoryByteReader::Read(void* out, size_t n) {
    const size_t count = std::min(n, bytes_.size());
    if (count > 0) {
        std::memcpy(out, bytes_.data(), count);
    }
    bytes_ = bytes_.subspan(count);
    return count;
}

bool CMemoryByteReader::Skip(uint64_t n) {
    if (n > bytes_.size()) {
        bytes_ = {};
        return false;
    }
    bytes_ = bytes_.subspan(static_cast<size_t>(n));
    return true;
}
