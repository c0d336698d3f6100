#pragma once

#include <string>

namespace rx {

// Makes the path ready for a file this program writes there. Whoever may
// write the directory may leave something at the path: a symbolic link
// would send the write to its target (and create a missing one anywhere), a
// FIFO would hold the open until a reader comes, a device takes the bytes,
// and a second name of a file elsewhere (a hard link) lets that file be
// changed. Such an entry is removed (the link itself, never its target), so
// the file is then made anew at the path. True when the path is free or
// holds a regular file with no other name; false (errno set) when the entry
// cannot be examined or removed, EISDIR for a directory, which stays.
bool ClearForeignEntry(const std::string& path);

}  // namespace rx
