#pragma once

#include <sys/types.h>

#include <cstdio>
#include <string>
#include <string_view>

#include "taskkit/unique_fd.h"

namespace aht {

// The one way files are written at start and on commands. Whoever may write
// a directory may leave a symbolic link, a FIFO, a device or a second name
// of a file elsewhere at a path the program writes; a plain open for
// writing would create or change the link's target, wait for a FIFO's
// reader, or change the other file. None of the ways below ever writes
// through such an entry, and none loses what the program kept at the path:
// a regular file found there with other names keeps its content in a file
// of its own (rx::PrepareOwnFile, logging/own_entry.h). Where that cannot
// be done (a disk too full for the copy) the file is not opened, and the
// log tells which and why.

// Replaces the file with the content (rx::ReplaceEntry): a crash or power
// cut at any moment leaves either the old or the new file, complete; the
// file gets the mode, whatever the umask. True once the new file is renamed
// in place, also when the folder's sync fails after that (logged as a
// warning). False (errno set) when a step before fails; the old file is then
// untouched.
bool ReplaceFile(const std::string& path, std::string_view content, mode_t mode);

// How a file written piece by piece (a log, a recording) starts: empty, or
// with what it holds, new bytes going to its end.
enum class WriteStart { kEmpty, kAppend };

// Whether what was written is read back through the same descriptor.
enum class ReadBack { kNo, kYes };

// The regular file at the path, opened for writing (O_WRONLY, or O_RDWR to
// read back; O_NOFOLLOW | O_CLOEXEC, O_APPEND to append), created with the
// mode (less the umask) when missing. A link, FIFO or device at the path is
// removed first and the file made anew; a file with other names gets one of
// its own, holding its content when it is appended to. Invalid (errno set)
// when that fails, also for a directory.
UniqueFd OpenWriteFile(const std::string& path, WriteStart start, mode_t mode = 0644,
                       ReadBack readBack = ReadBack::kNo);
// The regular file that holds what the program keeps (a database) at the
// path, opened for reading and writing (O_RDWR | O_NOFOLLOW | O_CLOEXEC),
// created with the mode (less the umask) when missing; a file with other
// names gets one of its own with its content. Anything else at the path (a
// link, a FIFO, a device, a directory) is refused and left in place: it may
// be the way to where the data was moved. Invalid (errno set: EINVAL for
// what is no regular file, EISDIR for a directory) when it cannot be opened
// so.
UniqueFd OpenKeptFile(const std::string& path, mode_t mode);

// The same as a stream ("wb" or "ab", "w+b" or "a+b" to read back); null
// (errno set) when it fails. The caller closes it with fclose.
FILE* OpenWriteStream(const std::string& path, WriteStart start, mode_t mode = 0644, ReadBack readBack = ReadBack::kNo);

}  // namespace aht
