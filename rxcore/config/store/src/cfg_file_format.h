#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "config/rtk_cfg.h"

namespace rx::config {

// The text of rtk.conf: one item per line, "KEY=value comment" for a
// setting, the comment alone for a comment line.

// Far more than every key of the table with a long value and a comment: the
// start reads no larger file (it is no configuration this program wrote),
// and the store keeps its items within it.
inline constexpr size_t kCfgFileMax = 1 << 20;

struct ParsedCfg {
    std::vector<CfgItem_t> items;
    bool corrupt = false;  // a byte from 0x80 up outside a comment
};

// Reads the items of a configuration text. Blanks, tabs and CRs before a
// comment are dropped; a comment runs from a ';' or '#' at the line start or
// after a blank or tab to the line end (elsewhere both are value text); lines
// without "=", with an empty key or an empty value are skipped. A corrupt
// byte stops the reading: the items before its line are kept.
ParsedCfg ParseCfgText(std::string_view text);

// The file text of an item list; items without key or value are written as
// their comment alone, or not at all.
std::string RenderCfgText(const std::vector<CfgItem_t>& items);
// The bytes RenderCfgText writes for one item, and for the list.
size_t RenderedSize(const CfgItem_t& item);
size_t RenderedSize(const std::vector<CfgItem_t>& items);

// Whether the file gives a key, a value or a comment back as it was stored.
bool KeyFits(std::string_view key);
bool ValueFits(std::string_view value);
bool CommentFits(std::string_view comment);

}  // namespace rx::config
