#include "taskkit/tree_walk.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <vector>

#include "logging/logger_helper.h"

// File helpers always print on the console, whatever loggers are registered.
#define FILE_LOG(level, ...) RX_LOG("", logger_helper::level, __VA_ARGS__)

namespace aht {
namespace {

constexpr int kDirectoryFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

bool SameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

uint64_t AllocatedSize(const struct stat& st) { return static_cast<uint64_t>(st.st_blocks) * 512; }

// The names in a directory but "." and "..", read through a descriptor of
// its own so that the caller's stays untouched.
std::vector<std::string> EntryNames(int dirFd) {
    std::vector<std::string> names;
    const int own = ::openat(dirFd, ".", kDirectoryFlags);
    if (own < 0) {
        return names;
    }
    const std::unique_ptr<DIR, int (*)(DIR*)> dir(::fdopendir(own), ::closedir);
    if (!dir) {
        ::close(own);
        return names;
    }
    while (const dirent* entry = ::readdir(dir.get())) {
        const std::string_view name = entry->d_name;
        if (name != "." && name != "..") {
            names.emplace_back(name);
        }
    }
    return names;
}

// One directory of the path from the walk's start down to where it is.
struct Level {
    std::string name;  // in its parent
    struct stat st {};
    std::vector<std::string> names;
    size_t next = 0;
    size_t pathLength = 0;  // of the walk's path string up to this directory
};

class Walk {
public:
    Walk(const WalkVisitor& visitor, std::string path) : visitor_(visitor), path_(std::move(path)) {}

    bool Run(int dirFd) {
        UniqueFd start(::openat(dirFd, ".", kDirectoryFlags));
        struct stat st {};
        if (!start || ::fstat(start.get(), &st) != 0) {
            return true;  // an unreadable directory has no entries
        }
        current_ = std::move(start);
        levels_.push_back(Level{{}, st, EntryNames(current_.get()), 0, path_.size()});
        while (!levels_.empty()) {
            Level& level = levels_.back();
            if (level.next < level.names.size()) {
                Visit(level.names[level.next++]);
            } else if (!Climb()) {
                return false;
            }
        }
        return true;
    }

private:
    void Visit(const std::string& name) {
        struct stat st {};
        if (::fstatat(current_.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            return;  // gone meanwhile
        }
        const std::string path = path_ + "/" + name;
        const WalkEntry entry{current_.get(), name, st, path};
        const bool walk = !visitor_.enter || visitor_.enter(entry);
        if (walk && S_ISDIR(st.st_mode) && Descend(name, st)) {
            return;  // left when the walk climbs out of it
        }
        if (visitor_.leave) {
            visitor_.leave(entry);
        }
    }

    // Enters the directory when it is still the one examined; false when it
    // was swapped (for a link or another directory) meanwhile.
    bool Descend(const std::string& name, const struct stat& st) {
        UniqueFd child(::openat(current_.get(), name.c_str(), kDirectoryFlags));
        struct stat opened {};
        if (!child || ::fstat(child.get(), &opened) != 0 || !SameFile(opened, st)) {
            return false;
        }
        const size_t parentLength = path_.size();
        path_ += "/" + name;
        current_ = std::move(child);
        levels_.push_back(Level{name, st, EntryNames(current_.get()), 0, parentLength});
        return true;
    }

    // Leaves the directory just walked for its parent, which must be the one
    // the walk came from. False when it is not: the directory was moved.
    bool Climb() {
        Level done = std::move(levels_.back());
        levels_.pop_back();
        if (levels_.empty()) {
            return true;
        }
        UniqueFd parent(::openat(current_.get(), "..", kDirectoryFlags));
        struct stat st {};
        if (!parent || ::fstat(parent.get(), &st) != 0 || !SameFile(st, levels_.back().st)) {
            FILE_LOG(OUT_ERROR, "walk stopped: %s was moved", path_.c_str());
            return false;
        }
        current_ = std::move(parent);
        const std::string path = std::move(path_);
        path_ = path.substr(0, done.pathLength);
        if (visitor_.leave) {
            visitor_.leave(WalkEntry{current_.get(), done.name, done.st, path});
        }
        return true;
    }

    const WalkVisitor& visitor_;
    std::string path_;  // of the directory the walk is in
    UniqueFd current_;  // that directory
    std::vector<Level> levels_;
};

}  // namespace

bool WalkTree(int dirFd, const std::string& path, const WalkVisitor& visitor) { return Walk(visitor, path).Run(dirFd); }

UniqueFd OpenDirectory(int atFd, const char* name) { return UniqueFd(::openat(atFd, name, kDirectoryFlags)); }

UniqueFd OpenBeneath(int rootFd, std::string_view relative) {
    UniqueFd dir(::openat(rootFd, ".", kDirectoryFlags));
    while (dir && !relative.empty()) {
        const size_t slash = relative.find('/');
        const std::string name(relative.substr(0, slash));
        relative.remove_prefix(slash == relative.npos ? relative.size() : slash + 1);
        if (name.empty()) {
            continue;
        }
        if (name == "." || name == "..") {
            return UniqueFd();
        }
        dir = OpenDirectory(dir.get(), name.c_str());
    }
    return dir;
}

bool RemoveEntryAt(int dirFd, const std::string& name, const struct stat& st, const std::string& path,
                   uint64_t& freed) {
    const bool directory = S_ISDIR(st.st_mode);
    if (::unlinkat(dirFd, name.c_str(), directory ? AT_REMOVEDIR : 0) != 0) {
        FILE_LOG(OUT_ERROR, directory ? "Remove dir fail: %s, errno=%d" : "Remove file fail: %s, errno=%d",
                 path.c_str(), errno);
        return false;
    }
    freed += AllocatedSize(st);
    return true;
}

bool RemoveBelow(int dirFd, const std::string& path, uint64_t& freed) {
    const WalkVisitor remove{
        {}, [&freed](const WalkEntry& entry) { RemoveEntryAt(entry.dirFd, entry.name, entry.st, entry.path, freed); }};
    return WalkTree(dirFd, path, remove);
}

bool RemoveTreeAt(int dirFd, const std::string& name, const std::string& path, uint64_t& freed) {
    struct stat st {};
    if (::fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        return true;
    }
    if (S_ISDIR(st.st_mode)) {
        const UniqueFd dir = OpenDirectory(dirFd, name.c_str());
        if (dir && !RemoveBelow(dir.get(), path, freed)) {
            return false;
        }
    }
    RemoveEntryAt(dirFd, name, st, path, freed);
    return true;
}

uint64_t SizeBelow(int dirFd, const std::string& path) {
    uint64_t total = 0;
    WalkTree(dirFd, path,
             {[&total](const WalkEntry& entry) {
                  total += AllocatedSize(entry.st);
                  return true;
              },
              {}});
    return total;
}

}  // namespace aht
