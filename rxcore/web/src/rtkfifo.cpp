/*
 * Wraps a named pipe as a one-way channel whose direction is fixed at rtkfifo_init. Init creates
 * the pipe if needed and opens it for that direction; reads and writes then pass straight to the
 * system call, so short counts and -1 with errno reach the caller. Closing leaves the pipe's name
 * in the file system.
 */
#include "web/rtkfifo.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "web/dbglog.h"

namespace {

constexpr unsigned kFailureLevel = 4;

// Descriptor 0 counts as not open, here and in rtkfifo_close.
bool Usable(const rtkfifo_t* fifo, const void* buffer, int length) {
    return fifo && buffer && length >= 1 && fifo->fd > 0;
}

// The reader opens without waiting for a writer, keeps a write descriptor
// of its own, and then takes the blocking mode asked for.
bool OpenReader(rtkfifo_t* fifo) {
    fifo->fd = open(fifo->path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fifo->fd < 0) {
        return false;
    }
    // The read end is already open, so this open does not wait. Holding a write end keeps reads
    // from reporting end of file when the last real writer leaves.
    fifo->extraFd = open(fifo->path, O_WRONLY | O_CLOEXEC);
    return fifo->extraFd >= 0 && rtkfifo_setnonblock(fifo->fd, static_cast<int>(fifo->nonblock)) == 0;
}

bool OpenWriter(rtkfifo_t* fifo) {
    // In blocking mode this waits until a reader opens the pipe; in non-blocking mode it fails
    // when there is none.
    fifo->fd = open(fifo->path, O_WRONLY | O_CLOEXEC | (fifo->nonblock ? O_NONBLOCK : 0));
    return fifo->fd >= 0;
}

}  // namespace

int rtkfifo_init(rtkfifo_t* fifo, const char* path, int writer, int nonblock) {
    if (!fifo || !path || std::strlen(path) >= sizeof fifo->path) {
        return -1;
    }
    std::snprintf(fifo->path, sizeof fifo->path, "%s", path);
    // Set before anything can fail, so that rtkfifo_close never sees stale descriptors.
    fifo->fd = -1;
    fifo->extraFd = -1;
    fifo->writer = writer ? 1 : 0;
    fifo->nonblock = nonblock ? 1 : 0;
    // Either side may start first, so an existing name is accepted.
    if (mkfifo(fifo->path, 0644) != 0 && errno != EEXIST) {
        dbgPrint(kFailureLevel, nullptr, "fifo create failed.");
        return -1;
    }
    if (!(fifo->writer ? OpenWriter(fifo) : OpenReader(fifo))) {
        dbgPrint(kFailureLevel, nullptr, "fifo open failed.");
        rtkfifo_close(fifo);
        return -1;
    }
    return 0;
}

int rtkfifo_setnonblock(int fd, int on) {
    if (fd <= 0) {
        return -1;
    }
    const int flags = fcntl(fd, F_GETFL);
    if (flags < 0) {
        return -1;
    }
    return fcntl(fd, F_SETFL, on ? flags | O_NONBLOCK : flags & ~O_NONBLOCK) == 0 ? 0 : -1;
}

int rtkfifo_read(rtkfifo_t* fifo, void* buf, int len) {
    if (!Usable(fifo, buf, len)) {
        return -1;
    }
    // Using the wrong direction gives 0 without touching the pipe.
    return fifo->writer ? 0 : static_cast<int>(read(fifo->fd, buf, static_cast<size_t>(len)));
}

int rtkfifo_write(rtkfifo_t* fifo, const void* data, int len) {
    if (!Usable(fifo, data, len)) {
        return -1;
    }
    return fifo->writer ? static_cast<int>(write(fifo->fd, data, static_cast<size_t>(len))) : 0;
}

int rtkfifo_close(rtkfifo_t* fifo) {
    if (!fifo || fifo->fd <= 0) {
        return -1;
    }
    for (int32_t* fd : {&fifo->fd, &fifo->extraFd}) {
        if (*fd > 0) {
            close(*fd);
        }
        *fd = -1;
    }
    return 0;
}
