/*
 * Maps a path given by a client to a place below the storage root and deletes entries there. Trim
 * prepares the text, Resolve normalises it and has Examine walk the components on disk, and Delete
 * acts only on a result whose outcome is kInside. Directories are opened relative to an already
 * open parent, and symbolic links met in the walk are refused.
 */
#include "commands/storage_path.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cctype>
#include <vector>

#include "logging/sys_path.h"
#include "taskkit/tree_walk.h"

namespace storage_path {
namespace {

// Drops empty parts and ".", so "a//./b" gives a and b. It keeps "..", which Resolve has to
// reject.
std::vector<std::string> Components(std::string_view path) {
    std::vector<std::string> parts;
    while (!path.empty()) {
        const size_t slash = path.find('/');
        const std::string_view part = path.substr(0, slash);
        path.remove_prefix(slash == path.npos ? path.size() : slash + 1);
        if (!part.empty() && part != ".") {
            parts.emplace_back(part);
        }
    }
    return parts;
}

aht::UniqueFd OpenRoot() {
    return aht::UniqueFd(::open(rx::SysPath(std::string(kRoot)).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

// The components below the root, each examined without following it.
Outcome Examine(const std::vector<std::string>& parts) {
    aht::UniqueFd dir = OpenRoot();
    if (!dir) {
        return Outcome::kMissing;
    }
    // Each pass checks one name in dir and then moves dir down into it. The last component may be
    // of any type but a link, so the loop stops before the directory test. With no components the
    // root itself is kInside.
    for (size_t i = 0; i < parts.size(); ++i) {
        struct stat st {};
        if (::fstatat(dir.get(), parts[i].c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            return Outcome::kMissing;
        }
        if (S_ISLNK(st.st_mode)) {
            return Outcome::kNotSupported;
        }
        if (i + 1 == parts.size()) {
            break;
        }
        if (!S_ISDIR(st.st_mode)) {
            return Outcome::kMissing;
        }
        dir = aht::OpenDirectory(dir.get(), parts[i].c_str());
        if (!dir) {
            return Outcome::kMissing;
        }
    }
    return Outcome::kInside;
}

}  // namespace

std::string Resolved::FsPath() const { return rx::SysPath(logical); }

// Strips slashes and blanks from the end only, in any mix: "a/ /" gives "a", and "/" gives an
// empty text, which Resolve takes as the root.
std::string Trim(std::string_view field) {
    while (!field.empty() && (field.back() == '/' || std::isspace(static_cast<unsigned char>(field.back())))) {
        field.remove_suffix(1);
    }
    return std::string(field);
}

Resolved Resolve(std::string_view trimmed) {
    Resolved resolved;
    // A NUL would end the name the file system sees before the text does.
    if (trimmed.find('\0') != std::string_view::npos) {
        return resolved;
    }
    std::string absolute =
        trimmed.starts_with('/') ? std::string(trimmed) : std::string(kRoot) + "/" + std::string(trimmed);
    const std::string_view text = absolute;
    // The slash after the root matters: without it a sibling whose name merely begins with the
    // root's name would pass.
    if (text != kRoot && !text.starts_with(std::string(kRoot) + "/")) {
        return resolved;
    }
    const std::vector<std::string> parts = Components(text.substr(kRoot.size()));
    for (const std::string& part : parts) {
        if (part == "..") {
            return resolved;
        }
        resolved.relative += (resolved.relative.empty() ? "" : "/") + part;
    }
    resolved.logical = std::string(kRoot) + (resolved.relative.empty() ? "" : "/" + resolved.relative);
    resolved.outcome = Examine(parts);
    return resolved;
}

int Delete(const Resolved& path, unsigned long& freed) {
    // An empty relative path is the root, which resolves as kInside but must not be deleted.
    if (path.outcome != Outcome::kInside || path.relative.empty()) {
        return -1;
    }
    // Splits off the last component: "a/b/c" gives parent "a/b" and name "c". An entry directly
    // below the root has an empty parent.
    const size_t slash = path.relative.rfind('/');
    const std::string parent = slash == std::string::npos ? std::string() : path.relative.substr(0, slash);
    const std::string name = slash == std::string::npos ? path.relative : path.relative.substr(slash + 1);
    const aht::UniqueFd root = OpenRoot();
    const aht::UniqueFd dir = root ? aht::OpenBeneath(root.get(), parent) : aht::UniqueFd();
    struct stat st {};
    if (!dir || ::fstatat(dir.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        return -1;
    }
    uint64_t removed = 0;
    bool complete = true;
    // A directory is emptied first; if that fails, its own entry stays and the result is -1.
    if (S_ISDIR(st.st_mode)) {
        const aht::UniqueFd tree = aht::OpenDirectory(dir.get(), name.c_str());
        complete = tree && aht::RemoveBelow(tree.get(), path.FsPath(), removed);
    }
    if (complete) {
        aht::RemoveEntryAt(dir.get(), name, st, path.FsPath(), removed);
    }
    // Adds to the caller's total, including what was removed before a failure.
    freed += static_cast<unsigned long>(removed);
    return complete ? 0 : -1;
}

}  // namespace storage_path
