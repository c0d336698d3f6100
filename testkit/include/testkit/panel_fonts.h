#pragma once

#include <filesystem>

#include "testkit/temp_dir.h"

namespace testkit {

// Debian's font files the front-panel tests draw with (fonts-roboto-unhinted,
// fonts-wqy-zenhei).
inline constexpr const char* kRobotoLightFont = "/usr/share/fonts/truetype/roboto/unhinted/RobotoTTF/Roboto-Light.ttf";
inline constexpr const char* kWqyZenHeiFont = "/usr/share/fonts/truetype/wqy/wqy-zenhei.ttc";

// Writes an HZK16 bitmap font: 94 x 94 cells of 32 bytes for the GB2312
// codes 0xA1A1..0xFEFE (16 rows of two bytes, leftmost pixel in the most
// significant bit), each character drawn by FreeType from fontFile at 16
// pixels in monochrome; codes that are no character, or that the font lacks,
// stay blank. False when the font cannot be used or the file not written.
bool MakeHzk16(const std::filesystem::path& out, const std::filesystem::path& fontFile);

// The sandbox's /data/misc/korvan/font as the panel expects it:
// Roboto-Light.ttf, simsun.ttc (WenQuanYi Zen Hei) and hzk16s made from
// WenQuanYi Zen Hei by MakeHzk16.
void InstallPanelFonts(const SysRoot& root);

}  // namespace testkit
