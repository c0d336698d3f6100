#pragma once

#include <string>
#include <vector>

#include "config/rtk_cfg.h"

namespace rx::config {

// The configuration file and its mirror (the same path with ".bak").

// The items of the main file; those of the mirror when the main file is
// missing, empty or corrupt. When neither reads cleanly, the items read before
// the first corrupt line, from the main file when it gave any. Never changes
// either file.
std::vector<CfgItem_t> LoadCfgFiles(const std::string& mainPath);

// Writes the items to the mirror, then to the main file, each replaced
// durably and readable by the owner only (the file holds passwords).
void SaveCfgFiles(const std::string& mainPath, const std::vector<CfgItem_t>& items);

}  // namespace rx::config
