/*
 * Puts the folder named by RX_SYSROOT in front of an absolute path; a relative path, or a root
 * that is unset, empty or "/", leaves the path unchanged.
 */
#include "logging/sys_path.h"

#include <cstdlib>

namespace rx {

std::string SysPath(std::string_view absolutePath) {
    const char* root = std::getenv("RX_SYSROOT");
    if (root == nullptr || *root == '\0' || absolutePath.empty() || absolutePath.front() != '/') {
        return std::string(absolutePath);
    }
    std::string_view prefix(root);
    // With "/tmp/r/", "/etc/x" becomes "/tmp/r/etc/x", without a doubled slash.
    while (prefix.size() > 1 && prefix.back() == '/') {
        prefix.remove_suffix(1);
    }
    if (prefix == "/") {
        return std::string(absolutePath);
    }
    std::string mapped(prefix);
    mapped += absolutePath;
    return mapped;
}

}  // namespace rx
