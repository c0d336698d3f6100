#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>

namespace rx::config {

// Replaces the file with the content so that a crash or power cut at any
// moment leaves either the old or the new file, complete: the content goes
// to a new file path + ".tmp" (created O_EXCL | O_NOFOLLOW, so a link planted
// there is never written through), is synced, and is renamed over the file,
// whose directory is then synced. The file gets the mode, whatever the umask. False (and a
// warning in the log) when any step fails; the old file is then untouched.
bool ReplaceFileDurably(const std::string& path, std::string_view content, mode_t mode);

}  // namespace rx::config
