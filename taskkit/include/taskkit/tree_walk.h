#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "taskkit/unique_fd.h"

namespace aht {

// Directory trees walked through descriptors, never through path names, so
// that a component swapped for a symbolic link while the walk runs is seen
// as the link it now is (and removed as one, or left) but never followed:
// directories are entered with openat(O_NOFOLLOW | O_DIRECTORY) relative to
// their parent, entries examined with fstatat(AT_SYMLINK_NOFOLLOW) and
// removed with unlinkat. However deep the tree, a walk holds at most three
// descriptors: it climbs back up through "..", checking that it arrives in
// the directory it came from, and gives up when that directory was moved.

// One entry met by a walk.
struct WalkEntry {
    int dirFd;                // the open directory that holds it
    const std::string& name;  // its name there
    const struct stat& st;    // as fstatat found it, links not followed
    const std::string& path;  // the walk's path and the names below it, for messages
};

struct WalkVisitor {
    // Called for every entry first; a directory is walked only when it
    // returns true (unset: every directory is walked).
    std::function<bool(const WalkEntry&)> enter;
    // Called for every entry last: for a directory after everything below it.
    std::function<void(const WalkEntry&)> leave;
};

// Walks the tree below the open directory dirFd (left open), depth first.
// False when the walk had to stop because a directory it was in was moved
// away; entries that vanish or change kind meanwhile are passed over.
bool WalkTree(int dirFd, const std::string& path, const WalkVisitor& visitor);

// Opens a directory without following a link in its last component.
UniqueFd OpenDirectory(int atFd, const char* name);

// Opens the directory `relative` below the open directory rootFd, one
// component at a time, none of them followed when it is a link; "." and
// ".." components are refused. An empty relative path opens rootFd again.
UniqueFd OpenBeneath(int rootFd, std::string_view relative);

// Removes everything below the open directory dirFd, files and links as
// themselves; adds the allocated sizes removed to `freed`. A failed removal
// is logged ("Remove file fail" / "Remove dir fail") and the walk goes on.
// False when the walk had to stop (see WalkTree).
bool RemoveBelow(int dirFd, const std::string& path, uint64_t& freed);

// Removes the entry `name` of the open directory dirFd as itself (a link,
// never its target), a directory with everything below it (one that cannot
// be opened is handled as empty); adds the allocated sizes removed to
// `freed`. A failed removal is logged as by RemoveBelow. False when the walk
// below it had to stop (see WalkTree); true otherwise, also when nothing was
// there.
bool RemoveTreeAt(int dirFd, const std::string& name, const std::string& path, uint64_t& freed);

// Removes one entry of the open directory dirFd (a directory only when it
// is empty) and adds its allocated size to `freed`; logs a failure.
bool RemoveEntryAt(int dirFd, const std::string& name, const struct stat& st, const std::string& path, uint64_t& freed);

// The allocated size (512-byte blocks) of everything below the open
// directory dirFd, directories included.
uint64_t SizeBelow(int dirFd, const std::string& path);

}  // namespace aht
