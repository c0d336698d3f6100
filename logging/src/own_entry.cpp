#include "logging/own_entry.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace rx {

bool ClearForeignEntry(const std::string& path) {
    struct stat entry {};
    if (::lstat(path.c_str(), &entry) != 0) {
        return errno == ENOENT;
    }
    if (S_ISREG(entry.st_mode) && entry.st_nlink <= 1) {
        return true;
    }
    if (S_ISDIR(entry.st_mode)) {
        errno = EISDIR;
        return false;
    }
    return ::unlink(path.c_str()) == 0 || errno == ENOENT;
}

}  // namespace rx
