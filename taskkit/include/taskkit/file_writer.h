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
// reader, or change the other file. Neither way below ever writes through
// such an entry: the file is made anew at the path instead.

// Replaces the file with the content so that a crash or power cut at any
// moment leaves either the old or the new file, complete: the content goes
// to a new file path + ".tmp" in the same folder (created O_EXCL |
// O_NOFOLLOW; a leftover or a link there is removed as an entry, never
// written through), is synced, and is renamed over the path, which replaces
// whatever entry is there (a link itself, not its target); the folder is
// then synced. The folder is opened once and every step works in it, so
// the new file lands beside the path even if the folder is renamed
// meanwhile. The file gets the mode, whatever the umask. True once the new
// file is renamed in place, also when the folder's sync fails after that
// (logged as a warning). False (errno set) when a step before fails; the old
// file is then untouched.
bool ReplaceFile(const std::string& path, std::string_view content, mode_t mode);

// How a file written piece by piece (a log, a recording) starts: empty, or
// with what it holds, new bytes going to its end.
enum class WriteStart { kEmpty, kAppend };

// Whether what was written is read back through the same descriptor.
enum class ReadBack { kNo, kYes };

// The regular file at the path, opened for writing (O_WRONLY, or O_RDWR to
// read back; O_NOFOLLOW | O_CLOEXEC, O_APPEND to append), created with the
// mode (less the umask) when missing; a foreign entry at the path is
// removed first and the file made anew. Invalid (errno set) when that
// fails, also for a directory.
UniqueFd OpenWriteFile(const std::string& path, WriteStart start, mode_t mode = 0644,
                       ReadBack readBack = ReadBack::kNo);
// The same as a stream ("wb" or "ab", "w+b" or "a+b" to read back); null
// (errno set) when it fails. The caller closes it with fclose.
FILE* OpenWriteStream(const std::string& path, WriteStart start, mode_t mode = 0644, ReadBack readBack = ReadBack::kNo);

}  // namespace aht
