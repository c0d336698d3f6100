#pragma once

#include <functional>
#include <string>
#include <string_view>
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
    // CfgTextMark of the file whose items were read; empty when neither read
    // cleanly with a setting.
    std::string mark;
};

// What tells one saved text from another: its length and CRC-32. A save
// that writes this text leaves files whose mark this is.
std::string CfgTextMark(std::string_view text);

// Reads the files; never changes either.
CfgLoad LoadCfgFiles(const std::string& mainPath);

// Runs before a save touches either file, with the mark of the text it
// writes; false: nothing is saved.
using BeforeCfgSave = std::function<bool(const std::string& mark)>;

// Writes the items to the mirror, then to the main file, each replaced
// durably and readable by the owner only (the file holds passwords). Each
// file of `unreadable` is first renamed to <file>.bad, and the list emptied.
// True, with `mark` (when given) the text's mark, when both files were
// written. Items whose text is larger than the load reads change nothing
// (logged); so does a `before` that fails. When the main file, which the
// start reads, cannot be written, the mirror gets back what it held (or
// goes, when it held nothing readable), so that neither holds what was not
// saved, even where the main file was missing or unreadable.
bool SaveCfgFiles(const std::string& mainPath, const std::vector<CfgItem_t>& items,
                  std::vector<std::string>& unreadable, const BeforeCfgSave& before = {},
                  std::string* mark = nullptr);

}  // namespace rx::config
