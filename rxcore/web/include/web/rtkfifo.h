#pragma once

// Named pipes between two processes: a writer end, or a reader end that
// also holds a write descriptor of its own so the pipe stays open while
// writers come and go. Every function returns -1 for a null record or
// buffer, a length below 1 or a descriptor of 0 or below.

#include <cstdint>

struct rtkfifo_t {
    int32_t fd;         // the read descriptor (reader) or the write descriptor (writer); -1 when closed
    int32_t extraFd;    // the reader's own write descriptor; -1 otherwise
    uint32_t writer;    // 1 writer, 0 reader
    uint32_t nonblock;  // 1 non-blocking transfers
    char path[256];
};

// Creates the pipe at `path` (mode 0644; an existing one is used) and opens
// the end. A writer's open waits for a reader unless non-blocking. 0, or -1
// for a null record or path, an overlong path, or when the pipe cannot be
// made or opened.
int rtkfifo_init(rtkfifo_t* fifo, const char* path, int writer, int nonblock);
// Switches O_NONBLOCK of a descriptor on or off; 0, -1 on failure.
int rtkfifo_setnonblock(int fd, int on);
// The read's result on a reader; 0 on a writer.
int rtkfifo_read(rtkfifo_t* fifo, void* buf, int len);
// The write's result on a writer; 0 on a reader.
int rtkfifo_write(rtkfifo_t* fifo, const void* data, int len);
// Closes both descriptors; 0.
int rtkfifo_close(rtkfifo_t* fifo);
