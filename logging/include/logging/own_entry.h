#pragma once

#include <sys/types.h>

#include <functional>
#include <string>

namespace rx {

// What the file the program opens at a path does with what it finds there.
enum class EntryUse {
    // Written from its start (emptied): nothing found there is kept.
    kWrittenAnew,
    // Added to (a log, a journal): a regular file found there keeps its
    // content.
    kAddedTo,
    // The program's data (a database): a regular file found there keeps its
    // content, and nothing else is taken for it.
    kKept,
};

// Makes the path ready for a file this program opens there. Whoever may
// write the directory may leave something at the path: a symbolic link
// would send the writes to its target (and create a missing one anywhere), a
// FIFO would hold the open until a reader comes, a device takes the bytes,
// and a second name of a file elsewhere (a hard link) lets that file be
// changed. Yet what the program itself kept at the path must never go with
// such an entry:
// - A regular file with no other name stays as it is.
// - A regular file with other names (a second name made by hand, or by a
//   backup) keeps its content at the path: the content is copied into a new
//   file of its own, which takes the path's name (ReplaceEntry, its mode the
//   file's permission bits within `mode`), so nothing written later reaches
//   the file the other names keep as it was. For kWrittenAnew the name is
//   only removed: the file would be emptied anyway.
// - A link (the link itself, never its target), a FIFO or a device holds
//   nothing the program wrote: it is removed and the file made anew at the
//   path. For kKept it is refused instead (EINVAL) and left in place: it may
//   be the way to where the data was moved.
// - A directory stays (EISDIR).
// True when the path is then free or holds a regular file of its own; false
// (errno set) when it does not, or the entry cannot be examined, removed or
// copied.
bool PrepareOwnFile(const std::string& path, EntryUse use, mode_t mode);

// Why PrepareOwnFile failed with `error` for the path, as a log line's end:
// "not a regular file", that the file has other names and could not be
// copied into a file of its own (with the reason), or the error's text.
std::string WhyNotOwn(const std::string& path, int error);

// Makes the path ready for a log this program appends to, as PrepareOwnFile
// does for kAddedTo, except that a log with other names that cannot be
// copied into a file of its own (a disk too full for the copy) loses its
// name at the path instead: the log goes on in a new file of its own there,
// and the file of the other names keeps every line it held, never written
// again. `why` then holds the line that tells so, for the top of the new
// log; it is empty otherwise. False (errno set, `why` telling why) when the
// path cannot be made ready: nothing may be opened there.
bool PrepareOwnLog(const std::string& path, mode_t mode, std::string& why);

// What ReplaceEntry did.
enum class Replaced {
    kNo,  // a step before the rename failed (errno set): the old file is untouched
    kInPlace,
    // The new file is in place, but its folder could not be synced (errno
    // set): readers and the next start see it all the same, the rename is
    // left to the system's own write-back.
    kFolderUnsynced,
};

// Puts a new file at the path in one step, so that a crash or power cut at
// any moment leaves either the old or the new file, complete: `fill` writes
// the content into a new file path + ".tmp" in the same folder (created
// O_EXCL | O_NOFOLLOW; a leftover or a link there is removed as an entry,
// never written through), which gets the mode whatever the umask, is synced
// and is renamed over the path, replacing whatever entry is there (a link
// itself, not its target); the folder is then synced. The folder is opened
// once and every step works in it, so the new file lands beside the path
// even if the folder is renamed meanwhile. Logs nothing: the logger's own
// files come through here.
Replaced ReplaceEntry(const std::string& path, mode_t mode, const std::function<bool(int fd)>& fill);

}  // namespace rx
