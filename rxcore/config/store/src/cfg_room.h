#pragma once

#include <cstddef>
#include <vector>

#include "config/rtk_cfg.h"

namespace rx::config {

// How the store keeps room in the file the start reads for every setting
// the receiver knows, each at its longest value: values have a bounded
// length (CRtkCfg::kValueMax), and what is not a known setting has a
// bounded share of the file (the sum is checked where the key table is).

// The most that settings of keys the receiver does not know and comments
// (stored by `debugcmd config` or written by hand) may take of the file.
inline constexpr size_t kForeignShareMax = 512 * 1024;

// The bytes of a rendered item that are not a known setting: the whole
// item of an unknown key or a comment line, the comment of a known setting.
size_t ForeignSize(const CfgItem_t& item);
// The same for the whole file.
size_t ForeignShare(const std::vector<CfgItem_t>& items);
// Brings the share back within its bound, the oldest (first in the file)
// first: a comment line or a key the receiver does not know goes whole, a
// known setting keeps its value and loses its comment. Gives the number of
// items dropped or cut; 0, nothing changed, when the share is within it.
size_t TrimForeignShare(std::vector<CfgItem_t>& items);

}  // namespace rx::config
