/*
 * Sets up awkward file system states for tests of code that deletes, reads or writes files, and
 * tells what that code did to them. PathSwapper exchanges two paths on its own thread for as long
 * as it lives, while Plant and PlantTrap put something other than a plain file at a path.
 * TrapsWrittenThrough sets each trap in turn, runs the caller's write and compares snapshots of a
 * folder that the write should not reach. A trap that cannot be set throws, so a test does not go
 * on without it.
 */
#include "testkit/file_attack.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <set>
#include <stdexcept>

#include "testkit/temp_dir.h"

namespace testkit {

namespace fs = std::filesystem;

PathSwapper::PathSwapper(const fs::path& a, const fs::path& b) {
    thread_ = std::thread([this, a, b] {
        while (!stop_) {
            // RENAME_EXCHANGE swaps both names in one step, so neither is missing in between. It
            // fails while either path does not exist, and the loop simply tries again.
            if (::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) == 0) {
                ++swaps_;
            }
        }
    });
    // The attack is under way before the caller's deleter starts.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Gives up after ten seconds, so paths that cannot be exchanged do not hang the test.
    while (swaps_ == 0 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::yield();
    }
}

PathSwapper::~PathSwapper() {
    // Must come before the join, which would otherwise wait for ever. An odd number of swaps
    // leaves the two paths exchanged.
    stop_ = true;
    thread_.join();
}

// Only the sparse file uses size. A failed removal is not reported here: a folder with content
// stays in place, and making the new entry then fails and throws.
void Plant(const fs::path& path, Planted what, off_t size) {
    std::error_code ignored;
    fs::remove(path, ignored);
    bool made = false;
    switch (what) {
        case Planted::kFifo:
            made = ::mkfifo(path.c_str(), 0644) == 0;
            break;
        case Planted::kDevZeroLink:
            made = ::symlink("/dev/zero", path.c_str()) == 0;
            break;
        case Planted::kHugeSparseFile: {
            const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
            // Extending a file by ftruncate allocates no data blocks on file systems with sparse
            // files, so a huge length costs little disk space.
            made = fd >= 0 && ::ftruncate(fd, size) == 0;
            if (fd >= 0) {
                ::close(fd);
            }
            break;
        }
    }
    if (!made) {
        throw std::runtime_error("cannot plant a " + std::string(NameOf(what)) + " at " + path.string());
    }
}

const char* NameOf(Planted what) {
    switch (what) {
        case Planted::kFifo:
            return "FIFO";
        case Planted::kDevZeroLink:
            return "link to /dev/zero";
        case Planted::kHugeSparseFile:
            return "huge sparse file";
    }
    return "?";
}

void PlantTrap(const fs::path& path, WriteTrap what, const fs::path& outside) {
    fs::create_directories(outside / "folder");
    WriteFile(outside / "file", "outside\n");
    std::error_code ignored;
    fs::remove(path, ignored);
    switch (what) {
        case WriteTrap::kDanglingLink:
            // The target does not exist: a write that follows the link creates it, and it shows up
            // as a new name in the snapshot.
            fs::create_symlink(outside / "created", path);
            break;
        case WriteTrap::kLinkToFile:
            fs::create_symlink(outside / "file", path);
            break;
        case WriteTrap::kFifo:
            // Opening a FIFO for writing blocks until a reader comes, unless O_NONBLOCK is given.
            if (::mkfifo(path.c_str(), 0644) != 0) {
                throw std::runtime_error("cannot make a FIFO at " + path.string());
            }
            break;
        case WriteTrap::kLinkToFolder:
            fs::create_directory_symlink(outside / "folder", path);
            break;
        case WriteTrap::kHardLink:
            // A second name for the same file, which no symlink check notices. Both paths must be
            // on one file system.
            fs::create_hard_link(outside / "file", path);
            break;
    }
}

// Names are listed besides contents because TreeSnapshot covers regular files only and would miss
// a new empty folder. A fresh outside folder gives the lines "file" and "folder/", then
// "file=outside". The set makes the order independent of the directory's.
std::string OutsideSnapshot(const fs::path& outside) {
    std::set<std::string> names;
    for (const auto& entry : fs::recursive_directory_iterator(outside)) {
        names.insert(fs::relative(entry.path(), outside).string() + (entry.is_directory() ? "/" : ""));
    }
    std::string snapshot;
    for (const std::string& name : names) {
        snapshot += name + "\n";
    }
    return snapshot + TreeSnapshot(outside);
}

const char* NameOf(WriteTrap what) {
    switch (what) {
        case WriteTrap::kDanglingLink:
            return "dangling link";
        case WriteTrap::kLinkToFile:
            return "link to a file";
        case WriteTrap::kFifo:
            return "FIFO";
        case WriteTrap::kLinkToFolder:
            return "link to a folder";
        case WriteTrap::kHardLink:
            return "hard link";
    }
    return "?";
}

std::vector<std::string> TrapsWrittenThrough(const fs::path& path, const fs::path& outside,
                                             const std::function<void(WriteTrap)>& write) {
    std::vector<std::string> writtenThrough;
    for (const WriteTrap trap : kEveryWriteTrap) {
        // Starts each trap from a fresh folder, so what one write changed does not count against
        // the next.
        fs::remove_all(outside);
        PlantTrap(path, trap, outside);
        // Taken after planting, so the comparison shows only what the write did.
        const std::string before = OutsideSnapshot(outside);
        write(trap);
        if (OutsideSnapshot(outside) != before) {
            writtenThrough.emplace_back(NameOf(trap));
        }
    }
    return writtenThrough;
}

std::string OwnFileText(const fs::path& path) {
    // Does not follow links, so a link to a regular file is reported as no regular file, as is a
    // missing path.
    const fs::file_status status = fs::symlink_status(path);
    if (!fs::is_regular_file(status)) {
        return "(no regular file at " + path.string() + ")";
    }
    if (fs::hard_link_count(path) != 1) {
        return "(a file of several names at " + path.string() + ")";
    }
    return ReadFile(path);
}

// The number of files is the square of width: 3 makes three folders with three files each.
void MakeBusyTree(const fs::path& dir, int width) {
    for (int d = 0; d < width; ++d) {
        const fs::path sub = dir / ("sub" + std::to_string(d));
        fs::create_directories(sub);
        for (int f = 0; f < width; ++f) {
            WriteFile(sub / ("file" + std::to_string(f)), "data");
        }
    }
}

// Works relative to an open folder, so the depth is not bound by the longest path the system
// accepts, and closes each level once the next is open. A depth of 3 makes d/d/d, with an "f" in
// dir, d and d/d and the deepest folder empty.
void MakeDeepTree(const fs::path& dir, int depth) {
    fs::create_directories(dir);
    int current = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    for (int level = 0; level < depth && current >= 0; ++level) {
        const int file = ::openat(current, "f", O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        const bool made =
            file >= 0 && ::write(file, "x", 1) == 1 && ::close(file) == 0 && ::mkdirat(current, "d", 0755) == 0;
        const int next = made ? ::openat(current, "d", O_RDONLY | O_DIRECTORY | O_CLOEXEC) : -1;
        ::close(current);
        current = next;
    }
    // A failed step leaves -1 here and ends the loop early.
    if (current < 0) {
        throw std::runtime_error("cannot make a deep tree in " + dir.string());
    }
    ::close(current);
}

std::string TreeSnapshot(const fs::path& dir) {
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(dir)) {
        // is_regular_file follows links, so links are ruled out first. FIFOs and devices are
        // skipped too, as reading them could block or never end.
        if (!entry.is_symlink() && entry.is_regular_file()) {
            files[fs::relative(entry.path(), dir).string()] = ReadFile(entry.path());
        }
    }
    std::string snapshot;
    for (const auto& [name, content] : files) {
        snapshot += name + "=" + content + "\n";
    }
    return snapshot;
}

}  // namespace testkit
