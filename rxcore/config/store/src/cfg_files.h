#pragma once

#include <optional>
#include <string>
#include <vector>

#include "config/rtk_cfg.h"

namespace rx::config {

// The configuration file and its mirror (the same path with ".bak").

// What loading the two files found.
struct CfgLoad {
    // The items of the main file; those of the mirror when the main file is
    // missing, corrupt or yields no setting (empty, or NUL bytes only). When
    // neither reads cleanly with a setting, the items read before the first
    // corrupt line, from the main file when it gave any.
    std::vector<CfgItem_t> items;
    // A file was there, but neither read cleanly with a setting: the save at
    // process exit leaves both files as they are.
    bool keepAtExit = false;
    // Files there, not empty, that read with no setting or corrupt: each is
    // kept as <file>.bad before a save replaces it.
    std::vector<std::string> unreadable;
};

// Reads the files; never changes either.
CfgLoad LoadCfgFiles(const std::string& mainPath);

// What the two files held before a save: each one's text, or none where
// the file was missing or could not be read.
struct CfgFilesBefore {
    std::optional<std::string> main;
    std::optional<std::string> mirror;
};

// Writes the items to the mirror, then to the main file, each replaced
// durably and readable by the owner only (the file holds passwords). Each
// file of `unreadable` is first renamed to <file>.bad, and the list emptied.
// True when both files were written; `before` (when given) then holds what
// they held, for RestoreCfgFiles. Items whose text is larger than the load
// reads change nothing (logged). When the main file, which the start reads,
// cannot be written, the mirror gets back what it held (or goes, when it
// held nothing readable), so that neither holds what was not saved, even
// where the main file was missing or unreadable.
bool SaveCfgFiles(const std::string& mainPath, const std::vector<CfgItem_t>& items,
                  std::vector<std::string>& unreadable, CfgFilesBefore* before = nullptr);

// Puts back what the files held before a save whose commit failed at a
// later step: the main file first, which the start reads, then the mirror;
// a file that held nothing readable is removed. False (logged) when one
// could not be put back.
bool RestoreCfgFiles(const std::string& mainPath, const CfgFilesBefore& before);

}  // namespace rx::config
