#pragma once

#include <dirent.h>
#include <sys/stat.h>

#include <memory>
#include <string>
#include <string_view>

#include "common/vc_log.h"

namespace vc {

// Calls visit(name) for every entry of the directory but "." and "..", in
// the order the file system yields them, until visit returns false. False
// when the directory cannot be opened (logged).
template <class Visit>
bool VisitEntries(const std::string& directory, Visit&& visit) {
    const std::unique_ptr<DIR, int (*)(DIR*)> dir(opendir(directory.c_str()), closedir);
    if (!dir) {
        VC_LOGE("Cannot open directory: %s", directory.c_str());
        return false;
    }
    while (const dirent* entry = readdir(dir.get())) {
        const std::string_view name = entry->d_name;
        if (name != "." && name != ".." && !visit(name)) {
            break;
        }
    }
    return true;
}

// The same with each entry's own status (links not followed), as
// visit(name, status); entries that cannot be examined are logged and
// skipped.
template <class Visit>
bool VisitEntryStats(const std::string& directory, Visit&& visit) {
    return VisitEntries(directory, [&](std::string_view name) {
        const std::string path = directory + "/" + std::string(name);
        struct stat status {};
        if (lstat(path.c_str(), &status) != 0) {
            VC_LOGE("Cannot stat file: %s", path.c_str());
            return true;
        }
        return visit(name, status);
    });
}

}  // namespace vc
