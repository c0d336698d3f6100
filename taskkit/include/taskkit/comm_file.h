#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "taskkit/file_stat.h"

// File and directory helpers. Sizes are allocated sizes (512-byte blocks of
// the stat record), not byte lengths. Every message goes to the console (the
// empty logger name); nothing throws for missing files or directories.
// Symbolic links are never followed when measuring, listing, deleting or
// copying: trees are measured and deleted through descriptors (tree_walk.h),
// so a directory swapped for a link meanwhile is not followed either.
class CCommFile {
public:
    CCommFile() = delete;

    // Creates the directory (and, with `parents`, every missing level) after
    // dropping leading and trailing blanks and trailing slashes. 0 when the
    // directory exists afterwards, -1 otherwise.
    static int CreateDir(const char* path, bool parents = true, int mode = 0755);

    static uint64_t GetFileSize(const struct stat& st) { return static_cast<uint64_t>(st.st_blocks) * 512; }
    // Allocated size of a file, or of a directory with everything under it
    // (the directories' own blocks included); 0 for a missing path.
    static uint64_t GetTotalSize(const char* path);

    // Deletes a file or a whole tree, adding the allocated sizes removed to
    // `freed`. With removeDir false a directory is emptied and kept. Returns
    // 0 (also for a missing path and for failed removals, which are logged),
    // -1 when the path cannot be examined or a directory in the tree was
    // moved away while it was emptied (the walk then stops).
    static int DeleteFilesInDir(const char* path, bool removeDir, unsigned long& freed);
    // Deletes dir/<entry name> for the entries in list order until at least
    // `count` entries are done and at least `size` bytes are freed. Returns
    // the bytes freed. dir itself must not be a link.
    static unsigned long DeleteFiles(const std::string& dir, const std::vector<CFileStat>& entries,
                                     unsigned long size, int count);
    // The same in the open directory dirFd, whose path `dir` names it in
    // messages.
    static unsigned long DeleteFiles(int dirFd, const std::string& dir, const std::vector<CFileStat>& entries,
                                     unsigned long size, int count);

    // Which blocks count as free when the usage is measured: all free blocks,
    // or only those unprivileged users may take (the blocks reserved for
    // root then count as used).
    enum class FreeBlocks { kAll, kForUsers };
    // Used percentage (0..100) of the file system holding path: 100 minus
    // the free share in whole percent, 100 for a file system without blocks,
    // 0 on error.
    static int GetDiskUsage(const char* path, FreeBlocks free = FreeBlocks::kAll);
    // Available (to unprivileged users) and total bytes; either pointer may
    // be null. 0, or -1 on error.
    static int GetDiskInfo(const char* path, unsigned long long* available, unsigned long long* total);

    // fopen that logs its failure. A mode that writes ("w", "a") opens the
    // file as OpenWriteStream does (file_writer.h), write-only: never through
    // a link or a FIFO left at the path.
    static FILE* OpenFile(const char* path, const char* mode);

    // "<dir>/<name>" of the first regular file (links followed) in directory
    // order whose name ends with the suffix (its first occurrence must be
    // the one at the end) or begins with the prefix; empty when none.
    static std::string GetFileWithSuffix(const char* dir, const char* suffix);
    static std::string GetFileWithPrefix(const char* dir, const char* prefix);

    // One-level listings of every entry, or of the directories only. `out`
    // is cleared first; false when the directory cannot be opened or an
    // entry cannot be examined (the records gathered so far are kept).
    static bool GetFirstAllInfo(const std::string& dir, std::vector<CFileStat>& out);
    static bool GetFirstDirInfo(const std::string& dir, std::vector<CFileStat>& out);
    // Appends every regular file under dir, depth first, and adds their
    // allocated sizes to `total` (through descriptors: a directory swapped
    // for a link meanwhile is not followed). Does not clear `out`.
    static void TraverseFileDir(const std::string& dir, std::vector<CFileStat>& out, unsigned long& total);
    // One-level listing of the entries whose kind is in kindMask (bit 0
    // regular files, bit 1 directories) and whose name contains a match of
    // the ECMAScript pattern (anchor it for whole names); an empty pattern
    // lists nothing. Throws std::regex_error for an invalid pattern.
    static bool GetFirstLevelFilesInDir(const std::string& dir, int kindMask, const std::string& pattern,
                                        std::vector<CFileStat>& out);

    // Copies source over destination with the source's permission bits: a
    // new file beside the destination (never a link followed) replaces it
    // whole. false, the destination untouched, when the source is not a
    // regular file (a link is refused), the destination exists and is not a
    // regular file, or a step fails.
    static bool CopyFile(const std::string& source, const std::string& destination);
};
