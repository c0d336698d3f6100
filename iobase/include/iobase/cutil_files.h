#pragma once

#include <string>

// Files, directories and disks. Paths are file-system paths as the caller
// has them (already mapped into the sandbox root where they name system
// places); messages go to "RTK_LOG" at debug level.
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
};
