#pragma once

#include <sys/types.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace testkit {

// Exchanges two entries of the file system again and again (renameat2 with
// RENAME_EXCHANGE) on a thread of its own, the way an attacker swaps a
// directory and a symbolic link while a deleter walks the directory. The
// constructor returns once the first exchange went through; the exchanges
// go on until the object is destroyed.
class PathSwapper {
public:
    PathSwapper(const std::filesystem::path& a, const std::filesystem::path& b);
    ~PathSwapper();
    PathSwapper(const PathSwapper&) = delete;
    PathSwapper& operator=(const PathSwapper&) = delete;

    // How many exchanges went through so far.
    long Swaps() const { return swaps_; }

private:
    std::atomic<bool> stop_{false};
    std::atomic<long> swaps_{0};
    std::thread thread_;
};

// A tree to be attacked: `dir` with `width` directories of `width` files
// each, so that a walk over it takes long enough for a swap to land.
void MakeBusyTree(const std::filesystem::path& dir, int width = 40);

// `depth` directories nested below dir, each holding a file, made through
// descriptors: the deepest path is longer than any path a system call takes.
void MakeDeepTree(const std::filesystem::path& dir, int depth);

// What an attacker with write access to a directory leaves at a path that
// a program reads: a FIFO that nobody writes (an open or a read waits for
// ever), a symbolic link to /dev/zero (a read never ends) or a sparse file
// far larger than the file may be (cheap to make, costly to read whole).
enum class Planted { kFifo, kDevZeroLink, kHugeSparseFile };
inline constexpr Planted kEveryPlanted[] = {Planted::kFifo, Planted::kDevZeroLink, Planted::kHugeSparseFile};
// Replaces whatever is at the path with that; the sparse file has `size`
// bytes.
void Plant(const std::filesystem::path& path, Planted what, off_t size = off_t{3} << 30);
// "FIFO", "link to /dev/zero" or "huge sparse file", for test messages.
const char* NameOf(Planted what);

// What an attacker with write access to a directory leaves at a path that
// a program writes, aimed at a folder outside that the program must not
// touch: a link to a missing file there (a write would create it), a link
// to a file there (a write would change it), a FIFO (an open waits for a
// reader), a link to a folder there, or a second name of a file there.
enum class WriteTrap { kDanglingLink, kLinkToFile, kFifo, kLinkToFolder, kHardLink };
inline constexpr WriteTrap kEveryWriteTrap[] = {WriteTrap::kDanglingLink, WriteTrap::kLinkToFile, WriteTrap::kFifo,
                                                WriteTrap::kLinkToFolder, WriteTrap::kHardLink};
// Replaces whatever is at the path with the trap; fills `outside` (created
// when missing) with what the traps aim at.
void PlantTrap(const std::filesystem::path& path, WriteTrap what, const std::filesystem::path& outside);
// Everything below `outside` (regular files with content, folders, links),
// as one text: the same before and after a write that kept out of it.
std::string OutsideSnapshot(const std::filesystem::path& outside);
const char* NameOf(WriteTrap what);
// Plants each trap at the path in turn, aimed at `outside` (made afresh
// each time), and runs `write` with it: the names of the traps whose
// outside the write changed, none when it kept out of every one.
std::vector<std::string> TrapsWrittenThrough(const std::filesystem::path& path, const std::filesystem::path& outside,
                                             const std::function<void(WriteTrap)>& write);
// The content of the file at the path when it is a regular file of its own
// (neither a link nor one of several names), else a text that says what is
// there instead: what a write that replaced a trap left, read without ever
// waiting on a FIFO that is still there.
std::string OwnFileText(const std::filesystem::path& path);

// Every regular file below dir, with its content, as one text (for
// comparing a tree before and after an attack).
std::string TreeSnapshot(const std::filesystem::path& dir);

}  // namespace testkit
