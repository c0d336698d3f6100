#pragma once

#include <string>

// Files, directories and disks. Paths are file-system paths as the caller
// has them (already mapped into the sandbox root where they name system
// places); messages go to "RTK_LOG" at debug level. Symbolic links are never
// followed when searching or deleting.
class CUtilFiles {
public:
    // ---- Path names ("/" and "\" both separate) ----

    // The working directory; empty on failure.
    static std::string GetCurDir();
    // Text before the last separator ("" when that is the first character),
    // "." when there is none.
    static std::string GetFilePath(const std::string& path);
    // Text after the last separator, or the whole path.
    static std::string GetFileName(const std::string& path);
    // GetFileName without its last "." and what follows ("archive.tar.gz" ->
    // "archive.tar", ".profile" -> "").
    static std::string GetFileBaseName(const std::string& path);
    // Current UTC time as "YYYYMMDD", "HHMMSS" or "YYYYMMDD<sep>HHMMSS".
    static std::string GetTimeTag(bool date, bool time, const std::string& sep);
    // The first USB disk mount that exists, "/run/media/sd<a..y><1..32>"
    // mapped into the sandbox root (so usable as it is); empty when none.
    static std::string GetUsbDiskPath();

    // ---- Directories and sizes ----

    // mkdir of the path (at most its first 255 characters, outer blanks and
    // trailing "/" dropped) and, with recursive, of every level above it.
    // An existing directory is success. 0 or -1.
    static int CreateDir(const char* path, bool recursive, int mode);
    // Available and total bytes of the file system; either pointer may be
    // null. 0, or -1 on a null path or failure.
    static int GetDiskInfo(const char* path, unsigned long long* avail, unsigned long long* total);
    // Used share in whole percent, counting what unprivileged users cannot
    // use as used; 0 on failure.
    static int GetDiskUsage(const char* path);
    // Allocated bytes of a file or tree (512-byte blocks, directories'
    // own blocks included), as du counts; 0 when missing.
    static unsigned long long GetTotalSize(const char* path);
    // Length of a file; 0 when it cannot be opened.
    static long GetFileSize(const char* path);

    // ---- Searching ----

    // The regular file under path (the file itself, or anywhere below a
    // directory) with the oldest / newest modification time in whole
    // seconds; ties keep the first found (oldest) or the last (newest).
    // Without reset the search goes on from the previous call's pick. The
    // result lives in a process-wide buffer per function until the next
    // call, so calls must not overlap; it is empty when no file was found
    // and null when path cannot be examined.
    static const char* GetFileOldest(const char* path, bool reset);
    static const char* GetFileNewest(const char* path, bool reset);
    // "<dir>/<name>" of the first regular file in directory order whose
    // name ends with the suffix (its only place in the name) or begins with
    // the prefix; empty when none.
    static std::string GetFileWithSuffix(const char* dir, const char* suffix);
    static std::string GetFileWithPrefix(const char* dir, const char* prefix);

    // ---- Copying, deleting, archiving ----

    // Copies a regular file to dst (a new file whose directory exists, an
    // existing file, or a directory to copy into) and gives it the source's
    // times. A target of the source's size is taken as the same file and
    // left alone. Returns the bytes written or the size of the target left
    // alone; 0 for an empty source or on failure, when a partial target is
    // removed.
    static int CopyFile(const char* src, const char* dst);
    // By mode: 0 removes the file or the whole tree; 1 removes the files
    // whose modification time is more than `days` days from now (either
    // way), 2 the newest file under path, 3 the oldest; modes 0, 1 and the
    // unknown ones also remove the directories they leave empty. 0, or -1
    // when the path exists but cannot be examined.
    static int DeleteFile(const char* path, int mode, int days);
    // Copies the raw-data files (".kvn") of srcDir into dstDir, newest
    // first by boot and part number, until the bytes copied or found there
    // already reach maxBytes (the newest file always goes). 0, or -1 when
    // either is not a directory.
    static int SyncKvnFile(const char* srcDir, const char* dstDir, unsigned int maxBytes);
    // Packs the named files of srcDir that exist (the names after `name`
    // end with a null pointer) into "<dstDir>/KorvanLOG/<prefix>_<date>-
    // <time>.bin", a gzip-compressed tar archive ("KorvanLOG" is also the
    // default prefix), then syncs. 0; -2 when dstDir does not exist, -1 when
    // none of the files exists or tar fails.
    static int DownloadLogFile(const char* dstDir, const char* prefix, const char* srcDir, const char* name, ...)
        __attribute__((sentinel));
};
