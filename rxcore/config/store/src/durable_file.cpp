/*
 * Replaces a file's content through the task kit's file writer and logs the system's reason when
 * that fails.
 */
#include "config/durable_file.h"

#include <cerrno>
#include <cstring>

#include "logging/logger_helper.h"
#include "taskkit/file_writer.h"

namespace rx::config {

bool ReplaceFileDurably(const std::string& path, std::string_view content, mode_t mode) {
    if (aht::ReplaceFile(path, content, mode)) {
        return true;
    }
    RTK_LOGW("cannot save %s: %s", path.c_str(), std::strerror(errno));
    return false;
}

}  // namespace rx::config
