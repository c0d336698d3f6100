#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>

namespace rx::config {

// Replaces the file with the content as the task kit's ReplaceFile does
// (file_writer.h): a synced new file path + ".tmp" renamed over it, never
// written through a link. False (and a warning in the log) when the new
// file could not be put in place; the old file is then untouched.
bool ReplaceFileDurably(const std::string& path, std::string_view content, mode_t mode);

}  // namespace rx::config
